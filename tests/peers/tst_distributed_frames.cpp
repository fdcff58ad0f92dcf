// Distributed-network frames: the messages this client builds against hand-computed bytes and the scripted
// peer's encoder, the frame reader on partial, empty, negative and oversized frames, and the fields of
// each message.
#include "PeerWire.h"
#include "TestMain.h"
#include "WireHex.h"
#include "peers/DistributedMessages.h"

#include <QtTest>

namespace
{
// The bytes go in through WriteBuffer and stay pending for reading, so a parser given the returned
// stream starts at the first byte of i_bytes.
MemStream Stream(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}

// Copies the bytes still pending for reading. The copy matters because the tests reuse one
// MemStream for successive frames, and a kept message must survive the next read into it.
QByteArray Message(const MemStream& i_buffer)
{
    return QByteArray(i_buffer.GetReadBuffer(), static_cast<int>(i_buffer.GetPendingReadLength()));
}
} // namespace

// Builders are checked through whole frames, the reader through a GrowingDevice that holds only
// the bytes added so far, and the parsers through streams that begin after the code byte.
class DistributedFramesTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds one frame made three ways, so a mistake shared by the client's builder and
    // the test encoder still shows against the literal bytes.
    void golden_data()
    {
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<QByteArray>("independent");
        QTest::addColumn<QByteArray>("expected");
        // The length is little-endian and counts the code byte and the fields but not itself: 1 +
        // 4 = 5.
        QTest::newRow("level 8") << BuildDistributedFrame(BuildDistributedLevel(8))
                                 << PeerWire::DistributedFrame(4, MessageBuilder().I32(8).Body())
                                 << Hex("05000000 04 08000000");
        QTest::newRow("level -1") << BuildDistributedFrame(BuildDistributedLevel(-1))
                                  << PeerWire::DistributedFrame(4, MessageBuilder().I32(-1).Body())
                                  << Hex("05000000 04 ffffffff");
        QTest::newRow("leader bob") << BuildDistributedFrame(
                                           BuildDistributedGroupLeader(QStringLiteral("bob")))
                                    << PeerWire::DistributedFrame(5, MessageBuilder().Str("bob").Body())
                                    << Hex("08000000 05 03000000 626f62");
        // A null QString still sends a string field, a zero length with no bytes after it, so the
        // frame is 1 + 4 = 5 long.
        QTest::newRow("no leader") << BuildDistributedFrame(BuildDistributedGroupLeader(QString()))
                                   << PeerWire::DistributedFrame(5, MessageBuilder().Str("").Body())
                                   << Hex("05000000 05 00000000");
        QTest::newRow("child depth 2")
            << BuildDistributedFrame(BuildDistributedChildDepth(2))
            << PeerWire::DistributedFrame(7, MessageBuilder().I32(2).Body()) << Hex("05000000 07 02000000");
        // The caller passes user, ticket and text; the builder puts the kind 49 (31 hex) in front.
        // Length: 1 + 4 + (4 + 2) + 4 + (4 + 4) = 23, or 17 hex.
        QTest::newRow("search")
            << BuildDistributedFrame(BuildDistributedSearch(QStringLiteral("al"), 5, QStringLiteral("jazz")))
            << PeerWire::DistributedFrame(3, MessageBuilder().U32(49).Str("al").U32(5).Str("jazz").Body())
            << Hex("17000000 03 31000000 02000000 616c 05000000 04000000 6a617a7a");
    }
    void golden()
    {
        QFETCH(QByteArray, client);
        QFETCH(QByteArray, independent);
        QFETCH(QByteArray, expected);
        QCOMPARE(Spaced(client), Spaced(expected));
        QCOMPARE(Spaced(independent), Spaced(expected));
    }

    // A relayed message keeps its bytes whatever was read of it.
    void relayIsWhole()
    {
        // A message as the reader leaves it, code first and no length. The last two bytes lie
        // beyond the level field.
        MemStream l_message = Stream(Hex("04 07000000 aabb"));
        quint8 l_code = 0;
        qint32 l_level = 0;
        // The code has to be read first, since the level parser starts where the stream stands.
        // Both reads advance the stream, yet the frame built from it below must start at the code
        // again, with length 1 + 4 + 2 = 7.
        QVERIFY(ReadDistributedCode(l_message, l_code) && ParseDistributedLevel(l_message, l_level));
        QCOMPARE(l_level, 7);
        QCOMPARE(Spaced(BuildDistributedFrame(l_message)), Spaced(Hex("07000000 04 07000000 aabb")));
    }

    void wholeFramesInOrder()
    {
        GrowingDevice l_device;
        const QByteArray l_third = PeerWire::DistributedFrame(5, MessageBuilder().Str("bob").Body());
        // The third frame is 4 + 1 + 4 + 3 = 12 bytes. Its first six cover the length, the code
        // and one byte of the name's length, so the reader knows the size but lacks the body.
        l_device.Add(PeerWire::DistributedFrame(4, MessageBuilder().I32(7).Body()) +
                     PeerWire::DistributedFrame(7, MessageBuilder().I32(1).Body()) + l_third.left(6));
        MemStream l_buffer;
        QList<QByteArray> l_messages;
        DistributedFrameStep l_step;
        while ((l_step = ReadDistributedFrame(l_device, l_buffer)) == DistributedFrameStep::Frame)
            l_messages << Message(l_buffer);
        QVERIFY(l_step == DistributedFrameStep::NeedMore);
        QCOMPARE(l_messages, (QList<QByteArray>{Hex("04 07000000"), Hex("07 01000000")}));
        // The length of the third stays unread until its last byte is there.
        QCOMPARE(Spaced(l_device.Unread()), Spaced(l_third.left(6)));
        l_device.Add(l_third.mid(6));
        QVERIFY(ReadDistributedFrame(l_device, l_buffer) == DistributedFrameStep::Frame);
        QCOMPARE(Spaced(Message(l_buffer)), Spaced(Hex("05 03000000 626f62")));
    }

    // A zero length is a complete frame with an empty message, not a refusal or a wait; the
    // failure comes only when the code is read.
    void emptyFrameHasNoCode()
    {
        GrowingDevice l_device;
        l_device.Add(Hex("00000000"));
        MemStream l_buffer;
        QVERIFY(ReadDistributedFrame(l_device, l_buffer) == DistributedFrameStep::Frame);
        quint8 l_code = 0;
        QVERIFY(!ReadDistributedCode(l_buffer, l_code));
    }

    // Lengths that can never be honoured are refused at once, before any wait or allocation, and without
    // consuming the length, so the stream cannot be read out of step.
    void hostileLengths_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("-1") << Hex("ffffffff 04 07000000");
        // Little-endian 0x80000000, the most negative value when read as a signed 32-bit number.
        QTest::newRow("high bit set") << Hex("00000080");
        // Little-endian 0x00a00001 is 10485761, one more than 10 MiB.
        QTest::newRow("one over the limit") << Hex("0100a000");
    }
    void hostileLengths()
    {
        QFETCH(QByteArray, bytes);
        GrowingDevice l_device;
        l_device.Add(bytes);
        MemStream l_buffer;
        QVERIFY(ReadDistributedFrame(l_device, l_buffer) == DistributedFrameStep::Refused);
        // A capacity still at its initial value shows that the announced length never reached an
        // allocation.
        QCOMPARE(l_buffer.GetBufferCapacity(), MemStream::c_initialCapacity);
        QCOMPARE(l_device.bytesAvailable(), qint64(bytes.size()));
    }

    void bufferGrowsToLargestFrame()
    {
        GrowingDevice l_device;
        l_device.Add(PeerWire::DistributedFrame(5, MessageBuilder().Str(QByteArray(1000, 'x')).Body()) +
                     PeerWire::DistributedFrame(4, MessageBuilder().I32(1).Body()));
        MemStream l_buffer;
        QVERIFY(ReadDistributedFrame(l_device, l_buffer) == DistributedFrameStep::Frame);
        QVERIFY(ReadDistributedFrame(l_device, l_buffer) == DistributedFrameStep::Frame);
        QCOMPARE(Spaced(Message(l_buffer)), Spaced(Hex("04 01000000")));
        // The first message needs 1 + 4 + 1000 = 1005 bytes, without the frame length. The buffer
        // grows to exactly that, and the 5-byte message after it does not shrink it.
        QCOMPARE(l_buffer.GetBufferCapacity(), size_t(1005));
    }

    void search_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kind 49") << MessageBuilder().U32(49).Str("al").U32(5).Str("jazz").Body() << true
                                 << "49|al|5|jazz";
        QTest::newRow("kind 49, bytes after it")
            << MessageBuilder().U32(49).Str("al").U32(5).Str("jazz").U8(9).Body() << true << "49|al|5|jazz";
        // The single byte after kind 48 could not hold a user string, so success here proves that
        // parsing stops at the kind.
        QTest::newRow("other kind, read no further")
            << MessageBuilder().U32(48).U8(1).Body() << true << "48||0|";
        QTest::newRow("no kind") << Hex("310000") << false << "";
        // The text announces four bytes and only three follow.
        QTest::newRow("kind 49, text cut")
            << MessageBuilder().U32(49).Str("al").U32(5).Str("jazz").Body().chopped(1) << false << "";
        QTest::newRow("kind 49, no ticket") << MessageBuilder().U32(49).Str("al").Body() << false << "";
        // All 131073 bytes, one more than 128 KiB, are present, so the refusal comes from the
        // string's size and not from missing data.
        QTest::newRow("kind 49, user of 131073 bytes")
            << MessageBuilder().U32(49).Str(QByteArray(131073, 'u')).U32(5).Str("jazz").Body() << false << "";
    }
    void search()
    {
        QFETCH(QByteArray, fields);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        MemStream l_body = Stream(fields);
        DistributedSearch l_search;
        // A preset value tells the outcomes apart: a failed parse must leave it alone, while a
        // successful one must replace it, even for kind 48, where the expected user is empty.
        l_search.m_user = QStringLiteral("before");
        QCOMPARE(ParseDistributedSearch(l_body, l_search), ok);
        if (ok)
            QCOMPARE(QStringLiteral("%1|%2|%3|%4")
                         .arg(l_search.m_kind)
                         .arg(l_search.m_user)
                         .arg(l_search.m_ticket)
                         .arg(l_search.m_text),
                     expected);
        else
            QCOMPARE(l_search.m_user, QStringLiteral("before"));
    }

    void levelLeaderDepth()
    {
        // Little-endian 0xfffffff9 is -7: the parser hands on a negative level and leaves judging
        // it to the caller.
        MemStream l_level = Stream(Hex("f9ffffff"));
        qint32 l_value = 0;
        QVERIFY(ParseDistributedLevel(l_level, l_value));
        QCOMPARE(l_value, -7);
        // Three bytes cannot fill a 32-bit field. The second parser gets the same stream, which
        // holds too little whether or not the first consumed anything.
        MemStream l_cut = Stream(Hex("070000"));
        QVERIFY(!ParseDistributedLevel(l_cut, l_value));
        QVERIFY(!ParseDistributedChildDepth(l_cut, l_value));
        MemStream l_leader = Stream(MessageBuilder().Str("bob").Body());
        QString l_name;
        QVERIFY(ParseDistributedGroupLeader(l_leader, l_name));
        QCOMPARE(l_name, QStringLiteral("bob"));
        MemStream l_longLeader = Stream(MessageBuilder().Str(QByteArray(131073, 'b')).Body());
        // Set afresh because the successful parse left "bob" here; the refused one must not write
        // to it.
        l_name = QStringLiteral("kept");
        QVERIFY(!ParseDistributedGroupLeader(l_longLeader, l_name));
        QCOMPARE(l_name, QStringLiteral("kept"));
    }
};

QUORVANE_TEST_MAIN(DistributedFramesTest)
#include "tst_distributed_frames.moc"
