// The frames fed to sockets as they drain: each socket gets exactly the bytes a whole frame would have given
// it, plain or obfuscated, whatever the slices, and a frame shared by many sockets is held once.
#include "PeerWire.h"
#include "TestMain.h"
#include "peers/PeerFraming.h"
#include "peers/PeerSendFeeds.h"

#include <QtTest>

namespace
{

// A plain frame of `i_body` as the messenger builds it: the 32-bit length, then the body.
QByteArray PlainFrameOf(const QByteArray& i_body)
{
    return BuildPeerFrame(i_body.constData(), size_t(i_body.size()), false);
}

QByteArray Body(int i_size, char i_seed)
{
    QByteArray l_body(i_size, Qt::Uninitialized);
    for (int l_i = 0; l_i < i_size; ++l_i)
        l_body[l_i] = char(l_i * 31 + i_seed);
    return l_body;
}

// Everything the feed hands out for one socket, `i_slice` bytes at most at a time.
QByteArray TakeAll(PeerSendFeeds& io_feeds, const void* ip_socket, qint64 i_slice)
{
    QByteArray l_all;
    while (io_feeds.IsWaiting(ip_socket))
    {
        const qint64 l_waiting = io_feeds.WaitingBytes(ip_socket);
        const QByteArray l_slice = io_feeds.Take(ip_socket, i_slice);
        if (l_slice.isEmpty() || io_feeds.WaitingBytes(ip_socket) != l_waiting - l_slice.size())
            return QByteArray();
        l_all += l_slice;
    }
    return l_all;
}

} // namespace

class PeerSendFeedsTest : public QObject
{
    Q_OBJECT

private slots:
    // Two frames back to back, the slices cutting through keys, lengths and bodies at every kind of offset.
    void slicesGiveTheWholeFramesBytes_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<qint64>("slice");
        for (const bool l_obfuscated : {false, true})
            for (const qint64 l_slice : {1, 3, 4, 5, 127, 128, 129, 4096, 1 << 20})
                QTest::addRow("%s, slices of %lld", l_obfuscated ? "obfuscated" : "plain",
                              static_cast<long long>(l_slice))
                    << l_obfuscated << l_slice;
    }
    void slicesGiveTheWholeFramesBytes()
    {
        QFETCH(bool, obfuscated);
        QFETCH(qint64, slice);
        const QByteArray l_first = Body(5000, 1);
        const QByteArray l_second = Body(777, 2);
        PeerSendFeeds l_feeds;
        const int l_socket = 0;
        l_feeds.Queue(&l_socket, PlainFrameOf(l_first), obfuscated, 0x89abcdef);
        l_feeds.Queue(&l_socket, PlainFrameOf(l_second), obfuscated, 0x13572468);
        const QByteArray l_expected =
            obfuscated ? BuildObfuscatedPeerFrame(l_first.constData(), size_t(l_first.size()), 0x89abcdef) +
                             BuildObfuscatedPeerFrame(l_second.constData(), size_t(l_second.size()), 0x13572468)
                       : PlainFrameOf(l_first) + PlainFrameOf(l_second);
        QCOMPARE(l_feeds.WaitingBytes(&l_socket), qint64(l_expected.size()));
        QCOMPARE(TakeAll(l_feeds, &l_socket, slice), l_expected);
        QCOMPARE(l_feeds.HeldBytes(), qint64(0));
        QCOMPARE(l_feeds.FrameUnderWay(&l_socket), qint64(0));
        QCOMPARE(l_feeds.WaitingBehind(&l_socket), qint64(0));
        // What the scripted peer reads back is the two bodies.
        PeerWire::FrameCutter l_cutter(obfuscated);
        QCOMPARE(l_cutter.Append(l_expected), (QList<QByteArray>{l_first, l_second}));
    }

    // One frame queued for many sockets is held once, until the last of them has taken its last byte or has
    // been dropped; a frame of its own is held beside it.
    void aSharedFrameIsHeldOnce()
    {
        const QByteArray l_frame = PlainFrameOf(Body(10000, 3));
        const QByteArray l_own = PlainFrameOf(Body(300, 4));
        PeerSendFeeds l_feeds;
        int l_sockets[3] = {};
        for (const int& l_socket : l_sockets)
            l_feeds.Queue(&l_socket, l_frame, &l_socket == &l_sockets[1], 7);
        l_feeds.Queue(&l_sockets[2], l_own, false, 0);
        QCOMPARE(l_feeds.HeldBytes(), qint64(l_frame.size() + l_own.size()));
        QCOMPARE(l_feeds.FrameUnderWay(&l_sockets[2]), qint64(l_frame.size()));
        QCOMPARE(l_feeds.WaitingBehind(&l_sockets[2]), qint64(l_own.size()));
        QCOMPARE(l_feeds.WaitingBehind(&l_sockets[0]), qint64(0));

        // Partly taken, the frame is still held whole.
        QCOMPARE(l_feeds.Take(&l_sockets[0], 100).size(), 100);
        QCOMPARE(l_feeds.HeldBytes(), qint64(l_frame.size() + l_own.size()));
        QCOMPARE(l_feeds.FrameUnderWay(&l_sockets[0]), qint64(l_frame.size()));
        QCOMPARE(TakeAll(l_feeds, &l_sockets[0], 4096), l_frame.mid(100));
        QCOMPARE(l_feeds.HeldBytes(), qint64(l_frame.size() + l_own.size()));
        l_feeds.Drop(&l_sockets[1]);
        QVERIFY(!l_feeds.IsWaiting(&l_sockets[1]));
        QCOMPARE(l_feeds.HeldBytes(), qint64(l_frame.size() + l_own.size()));
        QCOMPARE(l_feeds.Take(&l_sockets[2], l_frame.size()), l_frame);
        QCOMPARE(l_feeds.FrameUnderWay(&l_sockets[2]), qint64(l_own.size()));
        QCOMPARE(l_feeds.WaitingBehind(&l_sockets[2]), qint64(0));
        QCOMPARE(TakeAll(l_feeds, &l_sockets[2], 1000), l_own);
        QCOMPARE(l_feeds.HeldBytes(), qint64(0));
        // Dropping what waits for nothing is harmless.
        l_feeds.Drop(&l_sockets[2]);
        QCOMPARE(l_feeds.HeldBytes(), qint64(0));
    }

    // The paced frames behind the one under way are told apart from the rest, each whole until its last byte
    // is handed out; the one under way is not among them, paced or not.
    void pacedFramesBehindAreToldApart()
    {
        const QByteArray l_message = PlainFrameOf(Body(500, 5));
        const QByteArray l_list = PlainFrameOf(Body(9000, 6));
        const QByteArray l_other = PlainFrameOf(Body(300, 7));
        const QByteArray l_secondList = PlainFrameOf(Body(7000, 8));
        PeerSendFeeds l_feeds;
        const int l_socket = 0;
        l_feeds.Queue(&l_socket, l_message, false, 0);
        l_feeds.Queue(&l_socket, l_list, true, 9, PeerSendFeeds::Pace::Paced);
        l_feeds.Queue(&l_socket, l_other, false, 0);
        l_feeds.Queue(&l_socket, l_secondList, false, 0, PeerSendFeeds::Pace::Paced);
        QCOMPARE(l_feeds.PacedBehind(&l_socket), qint64(l_list.size() + 4 + l_secondList.size()));
        QCOMPARE(l_feeds.WaitingBehind(&l_socket),
                 qint64(l_list.size() + 4 + l_other.size() + l_secondList.size()));

        QCOMPARE(l_feeds.Take(&l_socket, l_message.size()).size(), l_message.size());
        QCOMPARE(l_feeds.FrameUnderWay(&l_socket), qint64(l_list.size() + 4));
        QCOMPARE(l_feeds.PacedBehind(&l_socket), qint64(l_secondList.size()));
        QCOMPARE(l_feeds.Take(&l_socket, 100).size(), 100);
        QCOMPARE(l_feeds.PacedBehind(&l_socket), qint64(l_secondList.size()));
        QCOMPARE(l_feeds.Take(&l_socket, l_list.size()).size(), l_list.size() + 4 - 100);
        QCOMPARE(l_feeds.PacedBehind(&l_socket), qint64(l_secondList.size()));
        QCOMPARE(l_feeds.Take(&l_socket, l_other.size()), l_other);
        QCOMPARE(l_feeds.FrameUnderWay(&l_socket), qint64(l_secondList.size()));
        QCOMPARE(l_feeds.PacedBehind(&l_socket), qint64(0));
        QCOMPARE(l_feeds.Take(&l_socket, 10).size(), 10);
        l_feeds.Queue(&l_socket, l_list, false, 0, PeerSendFeeds::Pace::Paced);
        QCOMPARE(l_feeds.PacedBehind(&l_socket), qint64(l_list.size()));
        l_feeds.Drop(&l_socket);
        QCOMPARE(l_feeds.PacedBehind(&l_socket), qint64(0));
        QCOMPARE(l_feeds.HeldBytes(), qint64(0));
    }
};

QUORVANE_TEST_MAIN(PeerSendFeedsTest)
#include "tst_peer_send_feeds.moc"
