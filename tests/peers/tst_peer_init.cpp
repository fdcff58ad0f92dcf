// Connection init messages: the direct and indirect forms against hand-computed bytes and the scripted
// peer's encoder, and decoding of every form a first frame may take.
#include "PeerWire.h"
#include "TestMain.h"
#include "WireHex.h"
#include "peers/PeerFraming.h"
#include "peers/PeerInit.h"

#include <QtTest>

// Checks connection init messages in both directions. The golden pair frames each message twice,
// once with the client's builders and once with the scripted peer's, and compares both with bytes
// written out by hand, so a mistake shared by the two encoders still shows. The decode pair feeds
// raw bodies, without the frame length, to DecodePeerInit and checks the result code together with
// the record it fills or leaves alone. Declaring PeerInitResult as a metatype lets the decode
// table carry it as a column.
Q_DECLARE_METATYPE(PeerInitResult)

class PeerInitTest : public QObject
{
    Q_OBJECT

private slots:
    void golden_data()
    {
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<QByteArray>("independent");
        QTest::addColumn<QByteArray>("expected");
        // The length prefix counts the body alone: 1 direction byte, 4+5 for the name, 4+1 for the
        // type and 4 reserved bytes make 19, which is 0x13.
        QTest::newRow("direct, alice, P")
            << BuildPeerFrame(BuildDirectInit(QStringLiteral("alice"), QStringLiteral("P")), false)
            << PeerWire::PlainFrame(PeerWire::DirectInit("alice", "P"))
            << Hex("13000000 01 05000000 616c696365 01000000 50 00000000");
        QTest::newRow("indirect, token 7")
            << BuildPeerFrame(BuildIndirectInit(7), false) << PeerWire::PlainFrame(PeerWire::IndirectInit(7))
            << Hex("05000000 00 07000000");
        // The user name ends at its first NUL, and the count says so.
        QTest::newRow("direct, name with NUL")
            << BuildPeerFrame(BuildDirectInit(QString::fromUtf8("al\0ice", 6), QStringLiteral("D")), false)
            << PeerWire::PlainFrame(PeerWire::DirectInit("al", "D"))
            << Hex("10000000 01 02000000 616c 01000000 44 00000000");
        // The string count is in UTF-8 bytes, not characters: this one-letter name is sent as c3
        // a9 with a count of 2.
        QTest::newRow("direct, non-ASCII name")
            << BuildPeerFrame(BuildDirectInit(QString::fromUtf8("\xc3\xa9"), QStringLiteral("F")), false)
            << PeerWire::PlainFrame(PeerWire::DirectInit("\xc3\xa9", "F"))
            << Hex("10000000 01 02000000 c3a9 01000000 46 00000000");
    }
    void golden()
    {
        QFETCH(QByteArray, client);
        QFETCH(QByteArray, independent);
        QFETCH(QByteArray, expected);
        QCOMPARE(Spaced(client), Spaced(expected));
        QCOMPARE(Spaced(independent), Spaced(expected));
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<PeerInitResult>("result");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("type");
        QTest::addColumn<quint32>("token");
        // The two names sit on either side of the longest string the decoder takes: 131072 bytes
        // is read, 131073 is refused.
        const QByteArray l_long(131073, 'u');
        const QByteArray l_longest(131072, 'u');
        QTest::newRow("direct P") << PeerWire::DirectInit("alice", "P") << PeerInitResult::Ok << "alice"
                                  << "P" << 0u;
        QTest::newRow("direct F, bytes after it ignored")
            << PeerWire::DirectInit("bob", "F") + Hex("ffff") << PeerInitResult::Ok << "bob"
            << "F" << 0u;
        // The last field is 9 here, yet the expected token stays 0: a direct message's reserved
        // field is neither checked nor taken for a token.
        QTest::newRow("direction 2 is direct")
            << MessageBuilder().U8(2).Str("carol").Str("D").U32(9).Body() << PeerInitResult::Ok << "carol"
            << "D" << 0u;
        // The large value shows that the token is read as a full unsigned 32-bit number.
        QTest::newRow("indirect") << PeerWire::IndirectInit(0xfffffffe) << PeerInitResult::Ok << ""
                                  << "" << 0xfffffffeu;
        // Unlike the refused forms, an unknown type still fills the record, so the caller can see
        // who connected and which type was named.
        QTest::newRow("unknown type X")
            << PeerWire::DirectInit("alice", "X") << PeerInitResult::UnknownType << "alice"
            << "X" << 0u;
        QTest::newRow("name of 131072 bytes") << PeerWire::DirectInit(l_longest, "P") << PeerInitResult::Ok
                                              << QString::fromLatin1(l_longest) << "P" << 0u;
        QTest::newRow("empty") << QByteArray() << PeerInitResult::MissingDirection << ""
                               << "" << 0u;
        QTest::newRow("no reserved field")
            << PeerWire::DirectInit("alice", "P").chopped(4) << PeerInitResult::MissingDirectField << ""
            << "" << 0u;
        // Three of the reserved field's four bytes remain; a partly present field counts as
        // missing.
        QTest::newRow("reserved field cut")
            << PeerWire::DirectInit("alice", "P").chopped(1) << PeerInitResult::MissingDirectField << ""
            << "" << 0u;
        QTest::newRow("no type") << MessageBuilder().U8(1).Str("alice").Body()
                                 << PeerInitResult::MissingDirectField << ""
                                 << "" << 0u;
        // Seven bytes hold the direction, the count of 5 and just "al", so the name runs past the
        // end of the body.
        QTest::newRow("name cut") << PeerWire::DirectInit("alice", "P").left(7)
                                  << PeerInitResult::MissingDirectField << ""
                                  << "" << 0u;
        // The body is complete; the name's length alone makes it fail, and it is reported like a
        // missing field.
        QTest::newRow("name of 131073 bytes")
            << PeerWire::DirectInit(l_long, "P") << PeerInitResult::MissingDirectField << ""
            << "" << 0u;
        QTest::newRow("indirect, token cut") << Hex("00 070000") << PeerInitResult::MissingToken << ""
                                             << "" << 0u;
    }
    void decode()
    {
        QFETCH(QByteArray, body);
        QFETCH(PeerInitResult, result);
        QFETCH(QString, user);
        QFETCH(QString, type);
        QFETCH(quint32, token);
        MemStream l_stream;
        l_stream.WriteBuffer(body.constData(), static_cast<unsigned long>(body.size()));
        PeerInit l_init;
        // Start values that no row expects. They show that a refusal writes nothing, and that a
        // decoded message overwrites the fields its form lacks: a direct one sets the token to 0,
        // an indirect one empties the user.
        l_init.m_user = QStringLiteral("untouched");
        l_init.m_token = 12345;
        QCOMPARE(DecodePeerInit(l_stream, l_init), result);
        if (result == PeerInitResult::Ok || result == PeerInitResult::UnknownType)
        {
            QCOMPARE(l_init.m_user, user);
            QCOMPARE(l_init.m_type, type);
            QCOMPARE(l_init.m_token, token);
        }
        else
        {
            // A refused message leaves the caller's record as it was.
            QCOMPARE(l_init.m_user, QStringLiteral("untouched"));
            QCOMPARE(l_init.m_token, 12345u);
        }
    }
};

QUORVANE_TEST_MAIN(PeerInitTest)
#include "tst_peer_init.moc"
