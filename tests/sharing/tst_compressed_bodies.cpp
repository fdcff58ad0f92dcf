// Compressed bodies: packing matches zlib's own, and the capped unpack takes every real body, refuses a
// body past its cap, a corrupt or empty stream, and a ten-megabyte bomb without the process growing past a
// few hundred megabytes; held whole or read as it unpacks, a body is taken or refused alike.
#include "PeerWire.h"
#include "TestMain.h"
#include "sharing/CompressedBody.h"
#include "store/MemStream.h"

#include <QRandomGenerator>
#include <QtTest>

#include <sys/resource.h>

Q_DECLARE_METATYPE(InflateResult)

namespace
{

QByteArray Unpacked(const MemStream& i_body)
{
    return QByteArray(i_body.GetReadBuffer(), static_cast<int>(i_body.GetPendingReadLength()));
}

QByteArray Mixed(int i_length)
{
    // Half noise, half text: some pieces compress well, some not at all.
    QByteArray l_bytes(i_length, Qt::Uninitialized);
    QRandomGenerator l_random(42);
    for (int l_i = 0; l_i < i_length; ++l_i)
        l_bytes[l_i] = (l_i / 4096) % 2 ? static_cast<char>(l_random.generate()) : "Music\\Jazz\\"[l_i % 11];
    return l_bytes;
}

// The same bytes read the way a reader that keeps little takes them, one byte at a time, then checked to
// the end: what the stream hands out, and why it stopped when it did not end soundly.
InflateResult Streamed(const QByteArray& i_packed, size_t i_cap, QByteArray& o_bytes)
{
    InflatingStream l_stream(i_packed.constData(), size_t(i_packed.size()), i_cap);
    char l_byte = 0;
    while (l_stream.ReadBuffer(&l_byte, 1))
        o_bytes.append(l_byte);
    return l_stream.Finish();
}

long PeakResidentMiB()
{
    rusage l_usage{};
    getrusage(RUSAGE_SELF, &l_usage);
    return l_usage.ru_maxrss / 1024;
}

} // namespace

class CompressedBodiesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs first, so that the peak it measures is the bomb's and not that of an earlier case.
    void tenMegabyteBomb()
    {
        const long l_before = PeakResidentMiB();
        const QByteArray l_bomb = PeerWire::ZlibBomb(10 * 1000 * 1000);
        QVERIFY(l_bomb.size() > 9 * 1000 * 1000);
        MemStream l_body;
        QCOMPARE(InflateCapped(l_bomb.constData(), size_t(l_bomb.size()), l_body), InflateResult::TooLarge);
        const long l_peak = PeakResidentMiB();
        qInfo("peak resident size %ld MiB, %ld MiB before the bomb", l_peak, l_before);
        // The cap is 256 MiB of output; the bomb unpacks to about 10 GB.
        QVERIFY2(l_peak < 480, qPrintable(QStringLiteral("peak resident size %1 MiB").arg(l_peak)));
    }
    void packingIsZlibAtLevel9()
    {
        const QByteArray l_body = Mixed(100000);
        QByteArray l_packed;
        QVERIFY(CompressBody(l_body.constData(), size_t(l_body.size()), l_packed));
        QVERIFY(l_packed == PeerWire::Compress(l_body));
    }

    void unpack_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty body") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("64 KiB of text, one piece exactly") << QByteArray(65536, 'a');
        QTest::newRow("3 MB mixed") << Mixed(3000000);
        QTest::newRow("20 MB of zeros, ratio far above the first guess") << QByteArray(20000000, '\0');
    }
    void unpack()
    {
        QFETCH(QByteArray, body);
        const QByteArray l_packed = PeerWire::Compress(body);
        MemStream l_body;
        QCOMPARE(InflateCapped(l_packed.constData(), size_t(l_packed.size()), l_body), InflateResult::Ok);
        QVERIFY(Unpacked(l_body) == body);
        // Bytes after the end of the stream are not part of it.
        const QByteArray l_trailing = l_packed + QByteArray("junk");
        MemStream l_again;
        QCOMPARE(InflateCapped(l_trailing.constData(), size_t(l_trailing.size()), l_again),
                 InflateResult::Ok);
        QVERIFY(Unpacked(l_again) == body);
        QByteArray l_streamed;
        QCOMPARE(Streamed(l_trailing, Limits::shareListUnpackedBudget, l_streamed), InflateResult::Ok);
        QVERIFY(l_streamed == body);
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<int>("cap");
        QTest::addColumn<InflateResult>("result");
        const QByteArray l_thousand = PeerWire::Compress(QByteArray(1000, 'q'));
        QTest::newRow("exactly the cap") << l_thousand << 1000 << InflateResult::Ok;
        QTest::newRow("one byte over the cap") << l_thousand << 999 << InflateResult::TooLarge;
        QTest::newRow("far over the cap")
            << PeerWire::Compress(Mixed(1 << 20)) << 70000 << InflateResult::TooLarge;
        QTest::newRow("empty input") << QByteArray() << 1000 << InflateResult::Corrupt;
        QTest::newRow("not zlib") << QByteArray("\x01\x02\x03\x04\x05", 5) << 1000 << InflateResult::Corrupt;
        QTest::newRow("cut short") << l_thousand.left(l_thousand.size() / 2) << 1000
                                   << InflateResult::Corrupt;
        QTest::newRow("header only") << l_thousand.left(2) << 1000 << InflateResult::Corrupt;
        QTest::newRow("bomb without its end")
            << PeerWire::ZlibBomb(100000) << 1000000 << InflateResult::TooLarge;
    }
    void refusals()
    {
        QFETCH(QByteArray, packed);
        QFETCH(int, cap);
        QFETCH(InflateResult, result);
        MemStream l_body;
        l_body.Write(quint32(7));
        QCOMPARE(InflateCapped(packed.constData(), size_t(packed.size()), l_body, size_t(cap)), result);
        if (result != InflateResult::Ok)
            QCOMPARE(l_body.GetWriteIndex(), size_t(4));
        // Read as it unpacks, the body is refused for the same reason, and never past the cap.
        QByteArray l_streamed;
        QCOMPARE(Streamed(packed, size_t(cap), l_streamed), result);
        QVERIFY(l_streamed.size() <= cap);
    }
};

QUORVANE_TEST_MAIN(CompressedBodiesTest)
#include "tst_compressed_bodies.moc"
