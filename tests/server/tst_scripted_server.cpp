// The scripted central server that the session tests stand on: if it misreads a frame or sends other
// bytes than asked, every test built on it proves nothing. Driven here by a plain socket.
#include "FrameAssembler.h"
#include "FrameReader.h"
#include "MessageBuilder.h"
#include "ScriptedServer.h"
#include "ServerMessages.h"
#include "TestMain.h"

#include <QTcpSocket>

namespace
{
// A bare client: connects, writes what it is told and keeps every chunk it reads separately.
class PlainClient : public QObject
{
public:
    // The handler is connected before connectToHost, so no chunk can arrive unseen. The
    // constructor only starts the connection. It completes while events are processed, so call
    // WaitConnected before writing or checking Closed.
    explicit PlainClient(quint16 i_port)
    {
        // Each readyRead appends one entry, so the list shows how the bytes were grouped on
        // arrival as well as what they were. The split and merge checks depend on that grouping.
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_chunks.append(m_socket.readAll()); });
        m_socket.connectToHost(QHostAddress::LocalHost, i_port);
    }

    bool WaitConnected()
    {
        return ScriptedServer::SpinUntil(
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void Write(const QByteArray& i_bytes)
    {
        m_socket.write(i_bytes);
        // Without the flush the bytes would wait for the event loop, and two Write calls could go
        // out as one.
        m_socket.flush();
    }
    QByteArray Received() const { return m_chunks.join(); }
    QList<WireFrame> ReceivedFrames() const
    {
        // A fresh assembler runs over everything received since m_chunks was last cleared, so
        // repeated calls consume nothing and can be polled. An unfinished frame at the end is left
        // out.
        FrameAssembler l_assembler;
        return l_assembler.Append(Received());
    }
    // This is also true after a refused connection, so a test that has to tell the two apart looks
    // at m_socket.error() as well.
    bool Closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket m_socket;
    // Tests clear this list directly to start counting from the next send.
    QList<QByteArray> m_chunks;
};
} // namespace

// The slots run in the order declared, from the builder, reader and assembler up to the server
// itself, because the server tests use those three to build input and to read replies. Each server
// test makes its own ScriptedServer, so no connection, recorded frame or login setting carries
// over from one slot to the next.
class TestScriptedServer : public QObject
{
    Q_OBJECT

private slots:
    void builderEncodesLittleEndian();
    void readerFailsForGoodAfterABadField();
    void assemblerBoundsLengthsAndDropsShortFrames();
    void recordsFramesByteForByte();
    void answersLogin_data();
    void answersLogin();
    void sendsSplitManyAndRaw();
    void stopsAndResumesListening();
};

void TestScriptedServer::builderEncodesLittleEndian()
{
    // A join of the public room "abc": length 15, code 14, the name, the private flag 0.
    QCOMPARE(MessageBuilder().Str("abc").U32(0).Frame(14),
             QByteArray::fromHex("0f0000000e00000003000000616263"
                                 "00000000"));
    // Every byte of the wider fields differs, so a swapped byte order cannot go unnoticed. The
    // signed -2 travels as two's complement, feffffff, and the fields follow each other with no
    // padding: 1 + 2 + 4 + 8 + 1 = 16 bytes.
    QCOMPARE(MessageBuilder().U8(0xAB).U16(0x0102).I32(-2).U64(0x0102030405060708ull).Bool(true).Body(),
             QByteArray::fromHex("ab0201feffffff"
                                 "0807060504030201"
                                 "01"));
    // Text is UTF-8 with a byte count, not a character count.
    QCOMPARE(MessageBuilder().Str(QStringLiteral("\u00e9t\u00e9")).Body(),
             QByteArray::fromHex("05000000c3a974c3a9"));
    // The first octet is the highest: 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 = 16909060.
    QCOMPARE(MessageBuilder::Ipv4(QStringLiteral("1.2.3.4")), 16909060u);
    // An octet of 256 makes the whole address 0 instead of carrying over into the octet before it.
    QCOMPARE(MessageBuilder::Ipv4(QStringLiteral("1.2.3.256")), 0u);
    QCOMPARE(MessageBuilder().Address(16909060u, 2234).Body(), QByteArray::fromHex("04030201ba080000"));
}

void TestScriptedServer::readerFailsForGoodAfterABadField()
{
    const QByteArray l_body = MessageBuilder().Str("user").U32(157).Str("pass").Body();
    FrameReader l_good(l_body);
    QCOMPARE(l_good.ReadText(), QStringLiteral("user"));
    QCOMPARE(l_good.ReadU32(), 157u);
    QCOMPARE(l_good.ReadString(), QByteArray("pass"));
    // The three reads must use up exactly 20 bytes: 4 + 4 for the name, 4 for the number, 4 + 4
    // for the password.
    QVERIFY(l_good.AtEnd());

    // A count that runs past the end fails, and the bytes after it are not taken for the next field.
    FrameReader l_bad(MessageBuilder().U32(0xFFFFFFFFu).U32(7).Body());
    QCOMPARE(l_bad.ReadString(), QByteArray());
    QVERIFY(l_bad.Failed());
    // The 7 behind the bad count is intact, yet it reads as 0, because one failure makes the later
    // reads fail too.
    QCOMPARE(l_bad.ReadU32(), 0u);
    QVERIFY(!l_bad.AtEnd());

    FrameReader l_short(QByteArray::fromHex("010203"));
    QCOMPARE(l_short.ReadU32(), 0u);
    QVERIFY(l_short.Failed());
    // Three bytes are too few for a U32, and the failed read does not leave them for a smaller
    // one: this gives 0, not the 1 that stands first.
    QCOMPARE(l_short.ReadU8(), quint8(0));
}

void TestScriptedServer::assemblerBoundsLengthsAndDropsShortFrames()
{
    const QByteArray l_a = MessageBuilder().Str("x").Frame(5);
    const QByteArray l_b = MessageBuilder().Frame(32);
    FrameAssembler l_assembler;
    // A frame of length 2 (no room for a code) between two good ones, fed a byte at a time.
    const QByteArray l_stream = l_a + QByteArray::fromHex("020000009999") + l_b;
    QList<WireFrame> l_frames;
    // Single bytes cut through each length and code field, so the assembler has to keep partial
    // headers between calls. The stream is 13 + 6 + 8 = 27 bytes.
    for (char l_byte : l_stream)
        l_frames += l_assembler.Append(QByteArray(1, l_byte));
    // The short frame has to be skipped together with its two payload bytes. If the 9999 stayed
    // behind, it would be read as the start of the next length and l_b would be lost.
    QCOMPARE(l_frames.size(), 2);
    QCOMPARE(l_frames[0].code, 5u);
    QCOMPARE(l_frames[0].body, QByteArray::fromHex("0100000078"));
    QCOMPARE(l_frames[1].Bytes(), l_b);
    QCOMPARE(l_assembler.ShortFrames(), 1);
    QCOMPARE(l_assembler.Pending(), 0);

    // The bytes 01000004 announce 0x04000001, one more than 64 MiB. The assembler gives up on the
    // stream and drops the 20 bytes it was given instead of waiting for the rest.
    FrameAssembler l_huge;
    QVERIFY(l_huge.Append(QByteArray::fromHex("01000004") + QByteArray(16, 'x')).isEmpty());
    QVERIFY(l_huge.Broken());
    QCOMPARE(l_huge.Pending(), 0);
}

void TestScriptedServer::recordsFramesByteForByte()
{
    ScriptedServer l_server;
    l_server.SetLoginReply(ScriptedServer::LoginReply::Silent);
    QVERIFY(l_server.Listen());
    QVERIFY(l_server.Port() != 0);
    PlainClient l_client(l_server.Port());
    QVERIFY(l_client.WaitConnected());
    // The client can see itself connected before the server has taken the connection, so both
    // sides are waited for.
    QVERIFY(l_server.WaitForClient(5000));

    const QByteArray l_first = MessageBuilder().Str("abc").U32(0).Frame(14);
    const QByteArray l_second = MessageBuilder().Frame(32);
    const QByteArray l_third = MessageBuilder().Str("bob").Str("hi").Frame(22);
    // The cut after two bytes falls inside the third frame's length field. The server must report
    // the first two frames and hold the rest until the remainder arrives.
    l_client.Write(l_first + l_second + l_third.left(2));
    QVERIFY(l_server.WaitForFrame(32, 5000));
    QCOMPARE(l_server.FrameCount(22), 0);
    l_client.Write(l_third.mid(2));
    QVERIFY(l_server.WaitForFrame(22, 5000));

    const QList<ScriptedServer::Frame> l_frames = l_server.Frames();
    QCOMPARE(l_server.Codes(), (QList<quint32>{14, 32, 22}));
    QCOMPARE(l_frames[0].Bytes(), l_first);
    QCOMPARE(l_frames[1].body, QByteArray());
    QCOMPARE(l_frames[2].Bytes(), l_third);
    QCOMPARE(l_frames[2].connection, 0);

    l_server.ClearFrames();
    QCOMPARE(l_server.Frames().size(), 0);
    // A length no real message comes near ends that connection instead of allocating for it.
    l_client.Write(QByteArray::fromHex("ffffffff01000000"));
    QVERIFY(l_server.WaitForClientClosed(5000));
    QVERIFY(l_server.SawOversizedFrame());
    // The list was cleared above, so an empty one shows that the oversized header was not recorded
    // as a frame.
    QVERIFY(l_server.Frames().isEmpty());
}

void TestScriptedServer::answersLogin_data()
{
    // The reply goes in as an int, which QTest can store without registering the enum as a
    // metatype. The other columns are independent: a reply may accept and still close, or refuse
    // and stay open.
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<bool>("closes");

    using R = ScriptedServer::LoginReply;
    QTest::newRow("accept") << int(R::Accept) << true << true << false;
    QTest::newRow("refuse") << int(R::Refuse) << false << true << false;
    QTest::newRow("refuse and close") << int(R::RefuseAndClose) << false << true << true;
    QTest::newRow("accept then close") << int(R::AcceptThenClose) << true << true << true;
    // With no answer the accepted column is never compared, since the test returns before reading
    // a reply.
    QTest::newRow("silent") << int(R::Silent) << false << false << false;
}

void TestScriptedServer::answersLogin()
{
    QFETCH(int, reply);
    QFETCH(bool, accepted);
    QFETCH(bool, answers);
    QFETCH(bool, closes);

    ScriptedServer l_server;
    // The refusal text is set for every row, so the accepting rows also show that it does not leak
    // into their reply.
    l_server.SetLoginReply(ScriptedServer::LoginReply(reply), QStringLiteral("INVALIDPASS"));
    l_server.SetAcceptFields(QStringLiteral("hello"), 0x7F000001, QStringLiteral("third"));
    QVERIFY(l_server.Listen());
    PlainClient l_client(l_server.Port());
    QVERIFY(l_client.WaitConnected());

    const QByteArray l_login =
        MessageBuilder().Str("QuorvaneQT").Str("pw").U32(157).Str(QByteArray(32, 'a')).U32(100).Frame(1);
    l_client.Write(l_login);
    QVERIFY(l_server.WaitForFrame(1, 5000));
    QCOMPARE(l_server.LoginCount(), 1);
    QCOMPARE(l_server.Frames(1).first().Bytes(), l_login);

    // An answer can be waited for, its absence cannot, so the silent row gives an unwanted reply
    // 50 ms to turn up.
    if (answers)
        QVERIFY(ScriptedServer::SpinUntil([&] { return !l_client.ReceivedFrames().isEmpty(); }, 5000));
    else
        ScriptedServer::Spin(50);
    if (closes)
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_client.Closed(); }, 5000));
    else
        QVERIFY(!l_client.Closed() && l_server.HasClient());

    const QList<WireFrame> l_replies = l_client.ReceivedFrames();
    QCOMPARE(l_replies.size(), answers ? 1 : 0);
    if (!answers)
        return;
    QCOMPARE(l_replies[0].code, 1u);
    FrameReader l_reader(l_replies[0].body);
    // The first field decides the layout of the rest: text, number and text after true, a single
    // reason text after false.
    QCOMPARE(l_reader.ReadBool(), accepted);
    if (accepted)
    {
        QCOMPARE(l_reader.ReadText(), QStringLiteral("hello"));
        QCOMPARE(l_reader.ReadU32(), 0x7F000001u);
        QCOMPARE(l_reader.ReadText(), QStringLiteral("third"));
    }
    else
        QCOMPARE(l_reader.ReadText(), QStringLiteral("INVALIDPASS"));
    QVERIFY(l_reader.AtEnd());
}

void TestScriptedServer::sendsSplitManyAndRaw()
{
    ScriptedServer l_server;
    QVERIFY(l_server.Listen());
    QVERIFY(!l_server.Send(7, MessageBuilder())); // no client yet
    PlainClient l_client(l_server.Port());
    QVERIFY(l_client.WaitConnected());
    QVERIFY(l_server.WaitForClient(5000));

    const QByteArray l_status = ServerMessages::UserStatus(QStringLiteral("bob"), 1, true);
    QCOMPARE(l_status, MessageBuilder().Str("bob").I32(1).U8(1).Frame(ServerCode::UserStatus));
    // The pause keeps TCP from merging the pieces on their way, which would spoil the chunk count
    // below.
    l_server.SetSplitPause(20);
    // The frame is 20 bytes long, so the cuts that count give pieces of 2, 7 and 11 bytes.
    QVERIFY(l_server.SendSplit(l_status, {2, 9, 9, 0, 500}));
    QVERIFY(ScriptedServer::SpinUntil([&] { return l_client.Received().size() == l_status.size(); }, 5000));
    // Each piece reached the client on its own: cut at 2 and 9, the duplicate and out-of-range cuts ignored.
    QCOMPARE(l_client.m_chunks.size(), 3);
    QCOMPARE(l_client.m_chunks[0], l_status.left(2));
    QCOMPARE(l_client.m_chunks[1], l_status.mid(2, 7));
    QCOMPARE(l_client.Received(), l_status);

    l_client.m_chunks.clear();
    const QList<QByteArray> l_many = {ServerMessages::LeftRoom(QStringLiteral("r")),
                                      ServerMessages::DNetReset(), ServerMessages::WishListWait(720)};
    QVERIFY(l_server.SendMany(l_many));
    QVERIFY(l_server.Send(ServerCode::CantConnect, MessageBuilder().U32(9)));
    QVERIFY(ScriptedServer::SpinUntil([&] { return l_client.ReceivedFrames().size() == 4; }, 5000));
    // All three frames must lie in the first chunk, which shows that SendMany wrote them together.
    // Only the front is compared, because the separately sent fourth frame may have been merged
    // into the same chunk.
    QCOMPARE(l_client.m_chunks.first().left(l_many.join().size()), l_many.join());
    QCOMPARE(l_client.ReceivedFrames().last().body, QByteArray::fromHex("09000000"));

    l_client.m_chunks.clear();
    QVERIFY(l_server.SendRaw(QByteArray::fromHex("ffffffffdead")));
    QVERIFY(ScriptedServer::SpinUntil([&] { return l_client.Received().size() == 6; }, 5000));
    QCOMPARE(l_client.Received(), QByteArray::fromHex("ffffffffdead"));

    // Truncation keeps the frame well formed: only the body is shorter.
    const QByteArray l_cut = ServerMessages::Truncated(l_status, 1);
    // Dropping one byte removes the privilege flag, and the length field shrinks with the body,
    // from 16 to 15.
    QCOMPARE(l_cut, MessageBuilder().Str("bob").I32(1).Frame(ServerCode::UserStatus));
}

void TestScriptedServer::stopsAndResumesListening()
{
    ScriptedServer l_server;
    l_server.SetLoginReply(ScriptedServer::LoginReply::AcceptThenClose);
    QVERIFY(l_server.Listen());
    const quint16 l_port = l_server.Port();
    {
        PlainClient l_client(l_port);
        QVERIFY(l_client.WaitConnected());
        l_client.Write(MessageBuilder().Str("u").Frame(1));
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_client.Closed(); }, 5000));
        QVERIFY(l_server.WaitForClientClosed(5000));
    }
    // This count includes connections that have ended, while OpenConnectionCount below covers only
    // live ones.
    QCOMPARE(l_server.ConnectionCount(), 1);

    l_server.StopListening();
    QVERIFY(!l_server.IsListening());
    {
        PlainClient l_refused(l_port);
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_refused.Closed(); }, 5000));
        // Closed alone would also fit a connection that was accepted and then dropped. The error
        // shows that nobody was listening.
        QCOMPARE(l_refused.m_socket.error(), QAbstractSocket::ConnectionRefusedError);
    }

    // The same port again, so a client with a fixed endpoint finds the server back.
    QVERIFY(l_server.Listen());
    QCOMPARE(l_server.Port(), l_port);
    PlainClient l_again(l_port);
    QVERIFY(l_again.WaitConnected());
    // The total is 2, not 3: the refused attempt never reached the server.
    QVERIFY(l_server.WaitForConnectionCount(2, 5000));
    QVERIFY(l_server.HasClient());
    QCOMPARE(l_server.OpenConnectionCount(), 1);
    // This client sent no login, so AcceptThenClose has not acted on it and the server has to
    // close it explicitly.
    l_server.CloseClient();
    QVERIFY(ScriptedServer::SpinUntil([&] { return l_again.Closed(); }, 5000));
    QVERIFY(!l_server.HasClient());
}

QUORVANE_TEST_MAIN(TestScriptedServer)
#include "tst_scripted_server.moc"
