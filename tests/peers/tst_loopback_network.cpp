// The loopback central server that end-to-end tests run several clients against: first with bare protocol
// clients, so its own answers are checked apart from the client's code, then with this process's real
// session and messenger reaching a stand-in user on either road.
#include "FrameReader.h"
#include "FreePort.h"
#include "LoopbackServer.h"
#include "PeerConnectionItems.h"
#include "ScriptedPeer.h"
#include "ServerFixture.h"
#include "ServerMessages.h"
#include "TestMain.h"
#include "peers/PeerMessenger.h"
#include "store/Data.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace
{

constexpr quint32 c_loopback = 0x7F000001;

// A client that speaks the server protocol by hand, from this test alone.
class BareClient
{
public:
    // False when the connection or the answer takes over five seconds, or when the answer does not
    // begin with the byte 1; what follows that byte is not looked at.
    bool LogIn(quint16 i_serverPort, const QString& i_user)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, i_serverPort);
        if (!m_socket.waitForConnected(5000))
            return false;
        Send(MessageBuilder().Str(i_user).Str("pw").U32(160).Str("digest").U32(1).Frame(1));
        return WaitFor(1) && Last(1).startsWith(MessageBuilder().U8(1).Body());
    }
    // Nothing is waited for here. A test that relies on the ports has to call the server's
    // WaitForPorts before it goes on.
    void AnnouncePorts(quint16 i_port, quint16 i_obfuscatedPort)
    {
        Send(MessageBuilder().U32(i_port).U32(1).U32(i_obfuscatedPort).Frame(2));
    }
    void Send(const QByteArray& i_frame) { m_socket.write(i_frame); }
    // Spins until a frame with this code arrived (counting those already here) and takes it.
    bool WaitFor(quint32 i_code, int i_count = 1)
    {
        // Frames stay in the list and are counted from the start of the connection, so a second
        // answer with the same code needs a count of 2: asking for 1 again would return at once on
        // the old frame.
        return ScriptedServer::SpinUntil(
            [&]
            {
                // A read may bring half a frame or several at once, so the bytes go through the
                // one assembler kept for the whole connection.
                for (const WireFrame& l_frame : m_assembler.Append(m_socket.readAll()))
                    m_frames << l_frame;
                return Count(i_code) >= i_count;
            },
            5000);
    }
    int Count(quint32 i_code) const
    {
        return static_cast<int>(std::count_if(m_frames.cbegin(), m_frames.cend(),
                                              [&](const WireFrame& i_frame)
                                              { return i_frame.code == i_code; }));
    }
    // Searches from the newest frame back. An empty result means either no such frame or one with
    // an empty body, so tests call WaitFor first.
    QByteArray Last(quint32 i_code) const
    {
        for (auto l_it = m_frames.crbegin(); l_it != m_frames.crend(); ++l_it)
            if (l_it->code == i_code)
                return l_it->body;
        return QByteArray();
    }
    // Drops the connection at once, without waiting for unsent bytes.
    void Close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    FrameAssembler m_assembler;
    QList<WireFrame> m_frames;
};

// A message of a code and no body. The four bytes are copied as they lie in memory, so their order
// is the machine's own.
MemStream MessageWithCode(quint32 i_code)
{
    MemStream l_message;
    l_message.WriteBuffer(&i_code, 4);
    return l_message;
}

} // namespace

class LoopbackNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    // Runs after every test and every data row, failed ones too, so that what one row stored about
    // bob does not reach the next.
    void cleanup()
    {
        RemovePeerConnectionItems();
        RemoveItemsOfTypes({"user_address", "user_port", "user_obfuscated_port"});
    }

    void answersAddressesWithAnnouncedOrWrongPorts();
    void relaysConnectionRequestsAndTheirFailures();
    void tellsWatchersWhenUsersComeAndGo();
    void portsAnnouncedAgainAfterADrop();
    void messengerReachesAUserOnEitherRoad_data();
    void messengerReachesAUserOnEitherRoad();
};

void LoopbackNetworkTest::answersAddressesWithAnnouncedOrWrongPorts()
{
    LoopbackServer l_server;
    QVERIFY(l_server.Listen());
    BareClient l_alice;
    BareClient l_bob;
    QVERIFY(l_alice.LogIn(l_server.Port(), "alice"));
    QVERIFY(l_bob.LogIn(l_server.Port(), "bob"));
    l_bob.AnnouncePorts(40001, 40002);
    // Alice and bob use separate connections, with no order between them: without this wait her
    // request could be handled before his announcement.
    QVERIFY(l_server.WaitForPorts("bob"));
    QCOMPARE(l_server.ObfuscatedListeningPort("bob"), quint16(40002));
    QCOMPARE(l_server.OnlineUsers(), QStringList({"alice", "bob"}));

    l_alice.Send(MessageBuilder().Str("bob").Frame(3));
    QVERIFY(l_alice.WaitFor(3));
    QCOMPARE(l_alice.Last(3),
             MessageBuilder().Str("bob").Address(c_loopback, 40001).I32(1).U16(40002).Body());

    l_server.SetOfferObfuscatedPorts(false);
    l_alice.Send(MessageBuilder().Str("bob").Frame(3));
    QVERIFY(l_alice.WaitFor(3, 2));
    QCOMPARE(l_alice.Last(3), MessageBuilder().Str("bob").Address(c_loopback, 40001).I32(0).U16(0).Body());

    l_server.SetOfferObfuscatedPorts(true);
    l_server.SetWrongPort("bob", 40009);
    l_alice.Send(MessageBuilder().Str("bob").Frame(3));
    QVERIFY(l_alice.WaitFor(3, 3));
    QCOMPARE(l_alice.Last(3), MessageBuilder().Str("bob").Address(c_loopback, 40009).I32(0).U16(0).Body());

    // Nobody of that name is online: no address at all.
    l_alice.Send(MessageBuilder().Str("nobody").Frame(3));
    QVERIFY(l_alice.WaitFor(3, 4));
    QCOMPARE(l_alice.Last(3), MessageBuilder().Str("nobody").Address(0, 0).I32(0).U16(0).Body());
    // Bodies lists what the server received from alice: her four requests, one for each answer
    // above.
    QCOMPARE(l_server.Bodies("alice", 3).size(), 4);
}

void LoopbackNetworkTest::relaysConnectionRequestsAndTheirFailures()
{
    LoopbackServer l_server;
    QVERIFY(l_server.Listen());
    BareClient l_alice;
    BareClient l_bob;
    QVERIFY(l_alice.LogIn(l_server.Port(), "alice"));
    QVERIFY(l_bob.LogIn(l_server.Port(), "bob"));
    l_alice.AnnouncePorts(40011, 40012);
    QVERIFY(l_server.WaitForPorts("alice"));

    l_alice.Send(MessageBuilder().U32(501).Str("bob").Str("P").Frame(18));
    QVERIFY(l_bob.WaitFor(18));
    QCOMPARE(l_bob.Last(18), MessageBuilder()
                                 .Str("alice")
                                 .Str("P")
                                 .Address(c_loopback, 40011)
                                 .U32(501)
                                 .Bool(false)
                                 .I32(1)
                                 .I32(40012)
                                 .Body());
    // Bob cannot reach alice: she hears of it by her token.
    l_bob.Send(MessageBuilder().U32(501).Str("alice").Frame(1001));
    QVERIFY(l_alice.WaitFor(1001));
    QCOMPARE(l_alice.Last(1001), MessageBuilder().U32(501).Body());

    // A request to someone offline fails at once.
    l_alice.Send(MessageBuilder().U32(502).Str("carol").Str("P").Frame(18));
    QVERIFY(l_alice.WaitFor(1001, 2));
    QCOMPARE(l_alice.Last(1001), MessageBuilder().U32(502).Body());
    // Still only the request with token 501: the one meant for carol was not passed to bob.
    QCOMPARE(l_bob.Count(18), 1);

    // A wrong port of the requester travels in the relayed request as well.
    l_server.SetWrongPort("alice", 40019);
    l_alice.Send(MessageBuilder().U32(503).Str("bob").Str("F").Frame(18));
    QVERIFY(l_bob.WaitFor(18, 2));
    QCOMPARE(
        l_bob.Last(18),
        MessageBuilder().Str("alice").Str("F").Address(c_loopback, 40019).U32(503).Bool(false).I32(0).Body());
}

void LoopbackNetworkTest::tellsWatchersWhenUsersComeAndGo()
{
    LoopbackServer l_server;
    QVERIFY(l_server.Listen());
    BareClient l_alice;
    QVERIFY(l_alice.LogIn(l_server.Port(), "alice"));
    l_alice.Send(MessageBuilder().Str("bob").Frame(5));
    QVERIFY(l_alice.WaitFor(5));
    // Bob has not logged in yet: the number behind the 1 is 0, and the text that ends the later
    // answer is left out.
    QCOMPARE(l_alice.Last(5), MessageBuilder().Str("bob").U8(1).I32(0).Stats(0, 0, 0, 0).Body());

    {
        BareClient l_bob;
        QVERIFY(l_bob.LogIn(l_server.Port(), "bob"));
        // Alice did not ask for this notice now: it comes because her earlier request for bob's
        // status made her a watcher.
        QVERIFY(l_alice.WaitFor(7));
        QCOMPARE(l_alice.Last(7), MessageBuilder().Str("bob").I32(2).Bool(false).Body());
        l_alice.Send(MessageBuilder().Str("bob").Frame(5));
        QVERIFY(l_alice.WaitFor(5, 2));
        QCOMPARE(l_alice.Last(5),
                 MessageBuilder().Str("bob").U8(1).I32(2).Stats(0, 0, 0, 0).Str("NL").Body());
        // Private chat goes through to the named user with its sender.
        l_alice.Send(MessageBuilder().Str("bob").Str("hello").Frame(22));
        QVERIFY(l_bob.WaitFor(22));
        FrameReader l_chat(l_bob.Last(22));
        // Fields are read in order, so the first two are read past, unchecked, to reach the sender
        // and the text.
        l_chat.ReadU32();
        l_chat.ReadI32();
        QCOMPARE(l_chat.ReadText(), QStringLiteral("alice"));
        QCOMPARE(l_chat.ReadText(), QStringLiteral("hello"));
        l_bob.Close();
    }
    QVERIFY(l_alice.WaitFor(7, 2));
    QCOMPARE(l_alice.Last(7), MessageBuilder().Str("bob").I32(0).Bool(false).Body());
    QVERIFY(!l_server.IsOnline("bob"));
}

void LoopbackNetworkTest::portsAnnouncedAgainAfterADrop()
{
    LoopbackServer l_server;
    QVERIFY(l_server.Listen());
    // Declared before the session, which is given its address: locals are destroyed in reverse
    // order, so the mapper outlives the session.
    RecordingPortMapper l_mapper;
    Server l_session(QStringLiteral("127.0.0.1"), l_server.Port());
    l_session.SetPortMapper(&l_mapper);
    SetSetting("username", Value("alice"));
    SetSetting("password", Value("pw"));
    SetSetting("listening_port", Value(int(FreePort())));
    SetSetting("obfuscated_listening_port", Value(int(FreePort())));
    PeerMessenger l_messenger;
    l_messenger.DataLoaded();
    l_session.Connect();
    QVERIFY(l_server.WaitForPorts("alice"));
    l_server.Drop("alice");
    // The session has to notice the drop first, or the next Connect would find it still connected.
    QVERIFY(ScriptedServer::SpinUntil([&] { return !l_session.IsConnected(); }, 5000));
    QVERIFY(!l_server.IsOnline("alice"));
    l_session.Connect();
    // The first 2 is the message code, the second the count. The count runs on across the drop, so
    // it takes in the announcement made before it.
    QVERIFY(l_server.WaitForFrameCount("alice", 2, 2));
    const QByteArray l_ports = MessageBuilder()
                                   .U32(l_messenger.ListeningPort())
                                   .U32(1)
                                   .U32(l_messenger.ObfuscatedListeningPort())
                                   .Body();
    QCOMPARE(l_server.Bodies("alice", 2), QList<QByteArray>({l_ports, l_ports}));
    QCOMPARE(l_server.ListeningPort("alice"), l_messenger.ListeningPort());
}

void LoopbackNetworkTest::messengerReachesAUserOnEitherRoad_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("direct") << true;
    QTest::newRow("brokered") << false;
}

void LoopbackNetworkTest::messengerReachesAUserOnEitherRoad()
{
    QFETCH(bool, direct);
    LoopbackServer l_server;
    QVERIFY(l_server.Listen());
    RecordingPortMapper l_mapper;
    Server l_session(QStringLiteral("127.0.0.1"), l_server.Port());
    l_session.SetPortMapper(&l_mapper);
    SetSetting("username", Value("alice"));
    SetSetting("password", Value("pw"));
    SetSetting("listening_port", Value(int(FreePort())));
    SetSetting("obfuscated_listening_port", Value(int(FreePort())));
    PeerMessenger l_messenger;
    l_messenger.DataLoaded();
    l_session.Connect();
    QVERIFY(l_server.WaitForPorts("alice"));
    QCOMPARE(l_server.ListeningPort("alice"), l_messenger.ListeningPort());
    QCOMPARE(l_server.ObfuscatedListeningPort("alice"), l_messenger.ObfuscatedListeningPort());

    // Bob is a bare client with a plain listener; on the brokered road the network gives a port of nobody's.
    BareClient l_bob;
    ScriptedPeer l_bobPeer;
    QVERIFY(l_bobPeer.Listen());
    QVERIFY(l_bob.LogIn(l_server.Port(), "bob"));
    l_bob.AnnouncePorts(l_bobPeer.Port(), 0);
    QVERIFY(l_server.WaitForPorts("bob"));
    // Set before the first message is sent, so the address the messenger is given for bob is
    // already the wrong one.
    if (!direct)
        l_server.SetWrongPort("bob", FreePort());

    // Both messages are handed over before any connection to bob exists, so they have to be kept
    // and then delivered in this order.
    for (quint32 l_code : {40u, 41u})
    {
        MemStream l_message = MessageWithCode(l_code);
        l_messenger.SendMessage(QStringLiteral("bob"), l_message);
    }
    // Awaited on both roads: the messenger asks the server to relay a request even when bob can be
    // reached directly. In the direct row bob leaves it unanswered.
    QVERIFY(l_bob.WaitFor(18));
    if (direct)
    {
        QVERIFY(l_bobPeer.WaitForInit());
        QCOMPARE(l_bobPeer.InitBody(), PeerWire::DirectInit("alice", "P"));
    }
    else
    {
        // Bob answers the relayed request at the address it brought, with its token.
        FrameReader l_request(l_bob.Last(18));
        QCOMPARE(l_request.ReadText(), QStringLiteral("alice"));
        QCOMPARE(l_request.ReadText(), QStringLiteral("P"));
        QCOMPARE(l_request.ReadU32(), c_loopback);
        // The port travels as 32 bits and is narrowed here. Reads follow the order of the relayed
        // body, and the fields after the token are left unread.
        const quint16 l_port = static_cast<quint16>(l_request.ReadU32());
        const quint32 l_token = l_request.ReadU32();
        QVERIFY(!l_request.Failed());
        QCOMPARE(l_port, l_messenger.ListeningPort());
        ScriptedPeer l_answer;
        // Bob opens this connection and sends the init himself, so what comes back is message
        // frames from the start.
        l_answer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
        QVERIFY(l_answer.ConnectTo(l_port));
        // The init carries the token and no name: the token alone ties this connection to alice's
        // request.
        QVERIFY(l_answer.SendIndirectInit(l_token));
        QVERIFY(l_answer.WaitForMessages(2));
        QCOMPARE(l_answer.Messages(), QList<QByteArray>({PeerWire::Message(40), PeerWire::Message(41)}));
        // The direct attempt failed, yet alice must not report a failure to the server, since the
        // brokered connection came about.
        QCOMPARE(l_server.FrameCount("alice", 1001), 0);
        return;
    }
    QVERIFY(l_bobPeer.WaitForMessages(2));
    QCOMPARE(l_bobPeer.Messages(), QList<QByteArray>({PeerWire::Message(40), PeerWire::Message(41)}));
    // Two messages, one request: the second waited for the connection already being made instead
    // of asking for another.
    QCOMPARE(l_server.FrameCount("alice", 18), 1);
}

QUORVANE_TEST_MAIN(LoopbackNetworkTest)
#include "tst_loopback_network.moc"
