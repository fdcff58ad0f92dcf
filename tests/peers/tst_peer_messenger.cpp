/*
 * Runs a real PeerMessenger against scripted peers and a scripted server over loopback sockets,
 * and checks which connections it opens, accepts, reports and drops. Each case gets its own log
 * recorder, session and messenger, listening on free ports. Messages to a user leave by a direct
 * connection or by one the server arranges, and the cases follow both roads through the items the
 * messenger keeps in the shared store. Time limits are tested by moving a test clock and firing
 * the 30-second timer by hand. Effects of network traffic appear only while the event loop runs,
 * hence the waiting checks.
 */
#include "FreePort.h"
#include "PeerConnectionItems.h"
#include "ScriptedPeer.h"
#include "ServerFixture.h"
#include "ServerMessages.h"
#include "TestMain.h"
#include "peers/PeerMessenger.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtEndian>

#include <QFile>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The ports of every socket of this network namespace in the listening state, as the kernel lists them.
QSet<int> KernelListeningPorts()
{
    QSet<int> l_ports;
    // A socket listening on an IPv6 address, which may take IPv4 connections too, is listed only
    // in the second table. A table that cannot be opened is skipped.
    for (const char* lp_table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        QFile l_file(QString::fromLatin1(lp_table));
        if (!l_file.open(QIODevice::ReadOnly))
            continue;
        // The first line holds the column titles.
        l_file.readLine();
        while (!l_file.atEnd())
        {
            // The port is the part after the last colon, in hexadecimal: a local address ending in
            // :08BB means port 2235.
            const QList<QByteArray> l_fields = l_file.readLine().simplified().split(' ');
            // "sl local_address rem_address st ...": state 0A is LISTEN.
            if (l_fields.size() > 3 && l_fields.at(3) == "0A")
                l_ports.insert(l_fields.at(1).split(':').last().toInt(nullptr, 16));
        }
    }
    return l_ports;
}

// A size from /proc/self/status in KiB ("VmRSS" resident, "VmData" data and heap mappings whether touched or
// not, so an allocation nobody writes to still counts).
long StatusKiB(const QByteArray& i_field)
{
    // Finds the line starting with the field name and a colon and returns its first number. A
    // failure gives -1, so the caller has to check its baseline before subtracting.
    QFile l_status(QStringLiteral("/proc/self/status"));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n'))
        if (l_line.startsWith(i_field + ':'))
            return l_line.mid(i_field.size() + 1).simplified().split(' ').first().toLong();
    return -1;
}

// A loopback listener that never accepts and whose accept queue is full, so a further connect stays
// unanswered (the kernel drops its handshake) until the connecting side gives up.
class FullListener
{
public:
    FullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port stays 0 and the kernel picks a free one; getsockname reads it back
        // afterwards.
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l_length = sizeof l_address;
        // The steps depend on each other and stop at the first failure. The port then stays 0,
        // which is how a user of this class learns that the listener is not usable.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&l_address), l_length) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&l_address), &l_length) != 0)
            return;
        m_port = ntohs(l_address.sin_port);
        // Even with a backlog of 0 the kernel queues a connection, so several fillers are tried.
        // Those that no longer fit wait out their 200 ms unanswered, and keeping them as members
        // keeps the queue full.
        for (int l_i = 0; l_i < 3; ++l_i)
        {
            auto lp_filler = std::make_unique<QTcpSocket>();
            lp_filler->connectToHost(QHostAddress::LocalHost, m_port);
            lp_filler->waitForConnected(200);
            m_fillers.push_back(std::move(lp_filler));
        }
    }
    ~FullListener()
    {
        // The fillers go before the listening socket, so they are closed from their own side and
        // do not see a reset first.
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 Port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

// Reads four bytes in little-endian order without checking the length: the caller must know that
// the body reaches at least to i_offset + 4.
quint32 U32At(const QByteArray& i_bytes, int i_offset)
{
    return qFromLittleEndian<quint32>(i_bytes.constData() + i_offset);
}

// A message that is nothing but its code, which is enough where a case has to tell messages apart
// and check their order.
MemStream MessageWithCode(quint32 i_code)
{
    MemStream l_message;
    l_message.WriteBuffer(&i_code, 4);
    return l_message;
}

// Keeps every log line of the test case.
class LineRecorder : public LogSink
{
public:
    LineRecorder() { SetLogSink(this); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        m_lines << i_category + ": " + i_message;
    }
    // Lines are kept as "category: message", the form Logged builds for its comparison.
    QStringList m_lines;
};

} // namespace

class PeerMessengerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    // The recorder comes first, so that it also catches what the session and the messenger log
    // while starting. Both ports are stored before DataLoaded, because the messenger is expected
    // to be listening on exactly these when it returns.
    void init()
    {
        mp_log = std::make_unique<LineRecorder>();
        mp_session = std::make_unique<Session>();
        SetSetting("listening_port", Value(FreePort()));
        SetSetting("obfuscated_listening_port", Value(FreePort()));
        mp_messenger = std::make_unique<PeerMessenger>();
        mp_messenger->DataLoaded();
    }
    void cleanup()
    {
        // The messenger ends while the session and its data still exist, the reverse of the order
        // in init().
        mp_messenger.reset();
        // A messenger leaves its sockets' items behind at its end; the next case starts without them.
        RemovePeerConnectionItems();
        mp_session.reset();
        mp_log.reset();
    }
    // Looks for the whole line, not a part of it. Qt Test does not run this slot as a case, since
    // it takes parameters and returns a value.
    bool Logged(const QString& i_category, const QString& i_message) const
    {
        return mp_log->m_lines.contains(i_category + ": " + i_message);
    }

    void listensAndAnnouncesPortsAtEveryLogin();
    void listeningPortsSettleAfterTheLoad_data();
    void listeningPortsSettleAfterTheLoad();
    void acceptedMessagingConnectionCarriesBothWays_data();
    void acceptedMessagingConnectionCarriesBothWays();
    void oversizedHeaderClosesOnlyThatConnection_data();
    void oversizedHeaderClosesOnlyThatConnection();
    void announcedFramesCostNoMemoryBeforeTheirBytes();
    void fileConnectionTokenInTheInitWrite();
    void unreachableUserFailsOnceAndQueueExpires();
    void idleMessagingConnectionCloses();
    void queuedMessagesLeaveInOrderOnEitherRoad_data();
    void queuedMessagesLeaveInOrderOnEitherRoad();
    void relayedRequestAnsweredFromItsOwnAddress();
    void relayedRequestToUnreachableUserReportsOnce();
    void relayedRequestStillConnectingAtTheLimitReportsOnce();
    void relayedRequestOfUnknownTypeClosesWithoutReport();
    void directRoadConnectingAfterItsEndIsDroppedSilently();
    void silentConnectionsAnnouncingMegabytesCostLittle();

private:
    std::unique_ptr<LineRecorder> mp_log;
    std::unique_ptr<Session> mp_session;
    std::unique_ptr<PeerMessenger> mp_messenger;
};

void PeerMessengerTest::listensAndAnnouncesPortsAtEveryLogin()
{
    QVERIFY(mp_messenger->IsListening());
    QCOMPARE(int(mp_messenger->ListeningPort()), GetSettingInt("listening_port"));
    QCOMPARE(int(mp_messenger->ObfuscatedListeningPort()), GetSettingInt("obfuscated_listening_port"));
    QVERIFY(mp_session->Login());
    // Frame code 2 is the one that announces the ports to the server.
    QVERIFY(mp_session->Scripted().WaitForFrame(2));
    const QSet<int> l_listening = KernelListeningPorts();
    QVERIFY(l_listening.contains(mp_messenger->ListeningPort()));
    QVERIFY(l_listening.contains(mp_messenger->ObfuscatedListeningPort()));
    mp_session->Scripted().CloseClient();
    // The client notices the closed connection on a later turn of the event loop, and reconnecting
    // is tested from the disconnected state.
    QTRY_VERIFY(!mp_session->Client().IsConnected());
    QVERIFY(mp_session->Reconnect());
    // Waits for the second announcement, so the loop below checks the frame of each login.
    QVERIFY(mp_session->Scripted().WaitForFrameCount(2, 2));
    for (const WireFrame& l_frame : mp_session->Scripted().Frames())
        if (l_frame.code == 2)
        {
            QCOMPARE(int(U32At(l_frame.body, 0)), int(mp_messenger->ListeningPort()));
            QCOMPARE(U32At(l_frame.body, 4), 1u);
            QCOMPARE(int(U32At(l_frame.body, 8)), int(mp_messenger->ObfuscatedListeningPort()));
        }
}

void PeerMessengerTest::listeningPortsSettleAfterTheLoad_data()
{
    // "" stands for a key without a value.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("obfuscated");
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QString>("portAfter");
    QTest::addColumn<QString>("obfuscatedAfter");
    QTest::newRow("first start") << ""
                                 << ""
                                 << ""
                                 << "2235"
                                 << "2236";
    QTest::newRow("both stored") << "4000"
                                 << "4100"
                                 << ""
                                 << "4000"
                                 << "4100";
    QTest::newRow("obfuscated missing") << "4000"
                                        << ""
                                        << ""
                                        << "4000"
                                        << "4001";
    QTest::newRow("top port has no neighbour") << "65535"
                                               << ""
                                               << ""
                                               << "65535"
                                               << "0";
    // A port chosen for this start replaces both stored ones: 5000 brings 5001 with it, although
    // 4001 was stored.
    QTest::newRow("chosen for this start") << "4000"
                                           << "4001"
                                           << "5000"
                                           << "5000"
                                           << "5001";
    QTest::newRow("chosen top port") << "4000"
                                     << "4001"
                                     << "65535"
                                     << "65535"
                                     << "0";
    // A stored port outside the range counts as missing, so both fall back to 2235 and 2236.
    QTest::newRow("above the port range") << "70000"
                                          << "70000"
                                          << ""
                                          << "2235"
                                          << "2236";
    QTest::newRow("negative") << "-5"
                              << "-5"
                              << ""
                              << "2235"
                              << "2236";
    QTest::newRow("zero") << "0"
                          << "0"
                          << ""
                          << "2235"
                          << "2236";
    // An unusable choice leaves the stored ports as they were, but its key is removed all the
    // same.
    QTest::newRow("chosen above the port range") << "4000"
                                                 << "4001"
                                                 << "70000"
                                                 << "4000"
                                                 << "4001";
}

void PeerMessengerTest::listeningPortsSettleAfterTheLoad()
{
    QFETCH(QString, port);
    QFETCH(QString, obfuscated);
    QFETCH(QString, pending);
    QFETCH(QString, portAfter);
    QFETCH(QString, obfuscatedAfter);
    // init() has already stored two ports. They have to go first, because an empty column stands
    // for a key that does not exist.
    for (const char* lp_key : {"listening_port", "obfuscated_listening_port", "new_listening_port"})
    {
        ItemPtr l_key = d.GetType("global")->HasItem(Value(lp_key));
        if (l_key.IsNotNull())
            l_key.Remove();
    }
    if (!port.isEmpty())
        SetSetting("listening_port", Value(port));
    if (!obfuscated.isEmpty())
        SetSetting("obfuscated_listening_port", Value(obfuscated));
    if (!pending.isEmpty())
        SetSetting("new_listening_port", Value(pending));
    PeerMessenger::SettleListeningPorts();
    QCOMPARE(GetSetting("listening_port"), portAfter);
    QCOMPARE(GetSetting("obfuscated_listening_port"), obfuscatedAfter);
    // The chosen port applies to one start, so its key must be gone afterwards in every row,
    // whether it was used or not.
    QVERIFY(GetSettingValue("new_listening_port").IsNull());
}

void PeerMessengerTest::acceptedMessagingConnectionCarriesBothWays_data()
{
    QTest::addColumn<bool>("obfuscated");
    QTest::newRow("plain") << false;
    QTest::newRow("obfuscated") << true;
}

void PeerMessengerTest::acceptedMessagingConnectionCarriesBothWays()
{
    QFETCH(bool, obfuscated);
    QStringList l_received;
    // The signal passes the message with its code still unread, so the collected hex starts with
    // the code and can be compared with a whole encoded message.
    connect(
        mp_messenger.get(), &PeerMessenger::PeerMessageReceived, this,
        [&](QString i_user, MemStream& i_message)
        {
            l_received << i_user + ":" +
                              QByteArray(i_message.GetReadBuffer(), i_message.GetPendingReadLength()).toHex();
        });
    ScriptedPeer l_peer(obfuscated);
    l_peer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
    QVERIFY(l_peer.ConnectTo(obfuscated ? mp_messenger->ObfuscatedListeningPort()
                                        : mp_messenger->ListeningPort()));
    QVERIFY(l_peer.SendDirectInit("bob", "P"));
    QVERIFY(l_peer.SendMessage(36, MessageBuilder().U32(7).Str("Music")));
    QTRY_COMPARE(l_received.count(), 1);
    QCOMPARE(l_received.first(),
             "bob:" + PeerWire::Message(36, MessageBuilder().U32(7).Str("Music").Body()).toHex());
    ItemPtr l_peerSocket = d.GetType("user")->GetItem("bob")["peer_socket"];
    QVERIFY(l_peerSocket.IsNotNull());
    QCOMPARE(l_peerSocket.IsConnected("is_obfuscated"), obfuscated);

    MemStream l_message = MessageWithCode(4);
    // The peer does not listen and the session has not logged in, so the message can arrive only
    // over the connection the peer opened itself.
    mp_messenger->SendMessage(QStringLiteral("bob"), l_message);
    QVERIFY(l_peer.WaitForMessages(1));
    QCOMPARE(l_peer.Messages().first(), PeerWire::Message(4));
}

void PeerMessengerTest::oversizedHeaderClosesOnlyThatConnection_data()
{
    acceptedMessagingConnectionCarriesBothWays_data();
}

void PeerMessengerTest::oversizedHeaderClosesOnlyThatConnection()
{
    QFETCH(bool, obfuscated);
    const quint16 l_port =
        obfuscated ? mp_messenger->ObfuscatedListeningPort() : mp_messenger->ListeningPort();
    // A well-behaved connection to the same port is set up before the others, to show at the end
    // that it outlived them.
    ScriptedPeer l_good(obfuscated);
    QVERIFY(l_good.ConnectTo(l_port));
    QVERIFY(l_good.SendDirectInit("carol", "P"));
    QTRY_VERIFY(d.GetType("user")->GetItem("carol").IsConnected("peer_socket"));

    // Before the init and after it: both are bounded, the first by what an init can be.
    for (bool l_initFirst : {false, true})
    {
        ScriptedPeer l_hostile(obfuscated);
        QVERIFY(l_hostile.ConnectTo(l_port));
        if (l_initFirst)
            QVERIFY(l_hostile.SendDirectInit("mallory", "P"));
        // In the first round this is the first thing sent, in the second it follows a valid init,
        // so both reading stages meet the length.
        QVERIFY(l_hostile.SendOversizedLength());
        QVERIFY(l_hostile.WaitForClosed(1000));
    }
    QVERIFY(mp_messenger->IsListening());
    // Closing must be limited to the offending connection: the listener and the earlier user's
    // socket are still there.
    QVERIFY(d.GetType("user")->GetItem("carol").IsConnected("peer_socket"));
    QVERIFY(Logged("Peer Messenger", "Disposing of socket"));
}

void PeerMessengerTest::announcedFramesCostNoMemoryBeforeTheirBytes()
{
    // An accepted socket announcing more than any init message is dropped at its header.
    ScriptedPeer l_first;
    QVERIFY(l_first.ConnectTo(mp_messenger->ListeningPort()));
    // Keeps only the 4-byte length of a frame of 1 MB. The connection has to close on the
    // announcement alone, as no body follows.
    QVERIFY(l_first.SendRaw(PeerWire::PlainFrame(QByteArray(1024 * 1024, 'x')).left(4)));
    QVERIFY(l_first.WaitForClosed(1000));

    // Once initialised, a 1 MB announcement with a few bytes grows the buffer by those bytes only.
    PeerFrameReader l_reader;
    QBuffer l_device;
    // The length announces 1048576 bytes but 1000 of them are there. The reader must ask for more
    // while its buffer stays below 4096 bytes, so it may not reserve the announced size up front.
    QByteArray l_bytes = PeerWire::PlainFrame(QByteArray(1024 * 1024, 'x')).left(4 + 1000);
    l_device.setData(l_bytes);
    l_device.open(QIODevice::ReadOnly);
    qint64 l_available = l_bytes.size();
    QCOMPARE(l_reader.Next(l_device, l_available), PeerFrameReader::Step::NeedMore);
    QVERIFY(l_reader.BufferCapacity() < 4096);
}

void PeerMessengerTest::fileConnectionTokenInTheInitWrite()
{
    QString l_user;
    uint l_token = 0;
    QTcpSocket* lp_socket = nullptr;
    connect(mp_messenger.get(), &PeerMessenger::FileConnectionRequested, this,
            [&](QString i_user, QTcpSocket* ip_socket, uint i_token)
            {
                // Fails if the signal comes a second time for the same connection.
                QVERIFY(!lp_socket);
                l_user = i_user;
                lp_socket = ip_socket;
                l_token = i_token;
            });
    ScriptedPeer l_peer;
    QVERIFY(l_peer.ConnectTo(mp_messenger->ListeningPort()));
    // Init, token and first file bytes go out in one write, so they can arrive together. The
    // messenger must take the init and the token and leave the other four bytes unread in the
    // socket.
    QVERIFY(l_peer.SendRaw(PeerWire::PlainFrame(PeerWire::DirectInit("dave", "F")) +
                           MessageBuilder().U32(0xA1B2C3D4).Body() + QByteArray("data")));
    QTRY_VERIFY(lp_socket);
    QCOMPARE(l_user, QStringLiteral("dave"));
    QCOMPARE(l_token, 0xA1B2C3D4u);
    // What followed the token is the new owner's.
    QTRY_COMPARE(lp_socket->bytesAvailable(), qint64(4));
    QCOMPARE(lp_socket->readAll(), QByteArray("data"));
    // The receiver of the signal takes over the socket, so it is deleted here and not by the
    // messenger.
    delete lp_socket;
}

void PeerMessengerTest::unreachableUserFailsOnceAndQueueExpires()
{
    // Created before the messages, so that their waiting time and the later steps are measured on
    // the same clock.
    TestClock l_clock;
    QSignalSpy l_failed(mp_messenger.get(), &PeerMessenger::ConnectionToUserFailed);
    // Known at a port nobody listens on, so the direct road stays open or fails; the server never answers.
    ItemPtr l_user = d.GetType("user")->GetItem("erin");
    for (int l_i = 0; l_i < 3; ++l_i)
    {
        MemStream l_message = MessageWithCode(40 + l_i);
        mp_messenger->SendMessage(QStringLiteral("erin"), l_message);
    }
    QCOMPARE(l_user.GetItems("unsent_message").size(), size_t(3));
    // Three messages to the same user share one connection request; the later two only join the
    // queue.
    QCOMPARE(d.GetType("connect_to_peer_request")->GetItems().Connected(l_user).size(), size_t(1));

    // The limit for a connection is 60 seconds: at 59 the sweep leaves the request alone, at 60 it
    // reports the failure. Moving the clock does nothing by itself, since the limits are checked
    // when the timer fires.
    l_clock.AdvanceSeconds(59);
    timerManager->Fire30Seconds();
    QCOMPARE(l_failed.count(), 0);
    l_clock.AdvanceSeconds(1);
    timerManager->Fire30Seconds();
    QCOMPARE(l_failed.count(), 1);
    QCOMPARE(l_failed.first().at(0).toString(), QStringLiteral("erin"));
    QCOMPARE(l_failed.first().at(1).toString(), QStringLiteral("P"));
    QVERIFY(Logged("Peer Messenger", "Neither socket nor indirect request found. Removing."));
    // The messages wait on after the failure, until their own limit.
    QCOMPARE(l_user.GetItems("unsent_message").size(), size_t(3));
    // The messages' own limit is 300 seconds from the start: 59 + 1 + 239 = 299 keeps them, and
    // one second more removes them.
    l_clock.AdvanceSeconds(239);
    timerManager->Fire30Seconds();
    QCOMPARE(l_user.GetItems("unsent_message").size(), size_t(3));
    l_clock.AdvanceSeconds(1);
    timerManager->Fire30Seconds();
    QCOMPARE(l_user.GetItems("unsent_message").size(), size_t(0));
    // Dropping the queued messages is not another connection failure and must not be reported as
    // one.
    QCOMPARE(l_failed.count(), 1);
}

void PeerMessengerTest::idleMessagingConnectionCloses()
{
    TestClock l_clock;
    ScriptedPeer l_peer;
    QVERIFY(l_peer.ConnectTo(mp_messenger->ListeningPort()));
    QVERIFY(l_peer.SendDirectInit("ivan", "P"));
    QTRY_VERIFY(d.GetType("user")->GetItem("ivan").IsConnected("peer_socket"));
    int l_received = 0;
    connect(mp_messenger.get(), &PeerMessenger::PeerMessageReceived, this, [&] { ++l_received; });
    l_clock.AdvanceSeconds(100);
    // A message this client only logs: still traffic.
    QVERIFY(l_peer.SendMessage(52));
    // The message has to be received before the clock moves on, or it would be counted at the
    // later time.
    QTRY_COMPARE(l_received, 1);
    // Traffic at 100 s keeps it: idle is counted from the last frame.
    l_clock.AdvanceSeconds(100);
    timerManager->Fire30Seconds();
    QVERIFY(l_peer.IsConnected());
    l_clock.AdvanceSeconds(20);
    timerManager->Fire30Seconds();
    QVERIFY(Logged("Peer Messenger", "Peer connection to user ivan expired, closing."));
    QVERIFY(l_peer.WaitForClosed(1000));
    // Closing also removes the link from the user, so a later message would not be given to a dead
    // socket.
    QVERIFY(!d.GetType("user")->GetItem("ivan").IsConnected("peer_socket"));
}

void PeerMessengerTest::queuedMessagesLeaveInOrderOnEitherRoad_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("direct") << true;
    QTest::newRow("through the server") << false;
}

void PeerMessengerTest::queuedMessagesLeaveInOrderOnEitherRoad()
{
    QFETCH(bool, direct);
    QVERIFY(mp_session->Login());
    ScriptedServer& l_server = mp_session->Scripted();
    ScriptedPeer l_peer;
    QVERIFY(l_peer.Listen());
    // Queued before any address is known, so that all three have to wait for a road to open.
    for (quint32 l_code : {40u, 41u, 42u})
    {
        MemStream l_message = MessageWithCode(l_code);
        mp_messenger->SendMessage(QStringLiteral("frank"), l_message);
    }
    // Both roads start at once: code 18 asks the server to relay a request, and code 3 asks for
    // the user's address. The token at the start of the relay request is what the peer later
    // proves itself with.
    QVERIFY(l_server.WaitForFrame(18));
    QVERIFY(l_server.WaitForFrame(3));
    const quint32 l_token = U32At(l_server.Frames(18).first().body, 0);
    // 0x7F000001 is 127.0.0.1. In the second row the port is one where nobody listens, so the
    // direct road fails and the relayed one is left.
    QVERIFY(mp_session->Deliver(
        ServerMessages::UserAddress("frank", 0x7F000001, direct ? l_peer.Port() : FreePort())));
    if (direct)
    {
        QVERIFY(l_peer.WaitForConnection());
        QVERIFY(l_peer.WaitForInit());
        QCOMPARE(l_peer.InitBody(), PeerWire::DirectInit("alice", "P"));
    }
    else
    {
        // Waits until the direct attempt has failed without ending the request, so the messages
        // are known to leave by the relayed road.
        QTRY_VERIFY(Logged("Peer Messenger", "Indirect request found. Not removing request."));
        QVERIFY(l_peer.ConnectTo(mp_messenger->ListeningPort()));
        l_peer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
        // This init carries the token and no user name; the messenger has to find the waiting
        // request, and with it the user, by the token.
        QVERIFY(l_peer.SendIndirectInit(l_token));
    }
    QVERIFY(l_peer.WaitForMessages(3));
    QCOMPARE(l_peer.Messages(),
             QList<QByteArray>({PeerWire::Message(40), PeerWire::Message(41), PeerWire::Message(42)}));
    // Makes sure that whatever the client sent has reached the server before frames are counted,
    // otherwise a count of zero would prove little.
    QVERIFY(mp_session->FlushRequests());
    QCOMPARE(l_server.Frames(18).size(), 1);
    QCOMPARE(mp_session->SentCodes().count(1001), 0);
    // Whichever road wins, the request is finished and must not remain for the sweep to report as
    // failed.
    QVERIFY(d.GetType("connect_to_peer_request")->GetItems().empty());
}

void PeerMessengerTest::relayedRequestAnsweredFromItsOwnAddress()
{
    QVERIFY(mp_session->Login());
    ScriptedPeer l_peer;
    // Delivered first, so the test fails if the messenger prefers the stored address to the one
    // that comes with the request.
    QVERIFY(l_peer.Listen());
    // An address stored earlier points nowhere; the request brings the right one.
    QVERIFY(mp_session->Deliver(ServerMessages::UserAddress("hank", 0x7F000001, FreePort())));
    QVERIFY(mp_session->Deliver(
        ServerMessages::ConnectToPeer("hank", "P", 0x7F000001, l_peer.Port(), 77, false)));
    QVERIFY(l_peer.WaitForConnection());
    QVERIFY(l_peer.WaitForInit());
    // The answer names the token from the request, 77, by which the peer recognises it.
    QCOMPARE(l_peer.InitBody(), PeerWire::IndirectInit(77));
    QTRY_VERIFY(d.GetType("user")->GetItem("hank").IsConnected("peer_socket"));
    QVERIFY(d.GetType("peer_connection_request")->GetItems().empty());
    QVERIFY(mp_session->FlushRequests());
    QCOMPARE(mp_session->SentCodes().count(1001), 0);
}

void PeerMessengerTest::relayedRequestToUnreachableUserReportsOnce()
{
    QVERIFY(mp_session->Login());
    // Nobody listens on the port, so connecting fails at once and the request ends without waiting
    // for a time limit.
    QVERIFY(
        mp_session->Deliver(ServerMessages::ConnectToPeer("ida", "P", 0x7F000001, FreePort(), 78, false)));
    QTRY_VERIFY(d.GetType("peer_connection_request")->GetItems().empty());
    QVERIFY(mp_session->FlushRequests());
    QCOMPARE(mp_session->SentCodes().count(1001), 1);
    QByteArray l_report;
    // The session's own marker frames use code 1001 as well, so they are passed over to find the
    // real report.
    for (const WireFrame& l_frame : mp_session->Scripted().Frames(1001))
        if (!l_frame.body.startsWith(Session::SentinelPrefix()))
            l_report = l_frame.body;
    QCOMPARE(l_report, MessageBuilder().U32(78).Str("ida").Body());
}

void PeerMessengerTest::relayedRequestStillConnectingAtTheLimitReportsOnce()
{
    TestClock l_clock;
    QVERIFY(mp_session->Login());
    FullListener l_listener;
    QVERIFY(l_listener.Port() != 0);
    QVERIFY(mp_session->Deliver(
        ServerMessages::ConnectToPeer("jill", "P", 0x7F000001, l_listener.Port(), 80, false)));
    QTRY_COMPARE(d.GetType("peer_connection_request_socket")->GetItems().size(), size_t(1));
    // Gives the connection time to succeed if it could; the state check below then proves that it
    // is still pending and that the time limit will end it.
    ScriptedServer::Spin(200);
    const ItemPtr l_answer = d.GetType("peer_connection_request_socket")->GetItems();
    QTcpSocket* lp_socket = mp_messenger->SocketOf(l_answer);
    QVERIFY(lp_socket);
    QCOMPARE(lp_socket->state(), QAbstractSocket::ConnectingState);

    // As for outgoing requests, the limit is 60 seconds: after 59 the attempt is still there,
    // after one more the sweep drops both the socket and the request.
    l_clock.AdvanceSeconds(59);
    timerManager->Fire30Seconds();
    QCOMPARE(d.GetType("peer_connection_request_socket")->GetItems().size(), size_t(1));
    l_clock.AdvanceSeconds(1);
    timerManager->Fire30Seconds();
    QVERIFY(d.GetType("peer_connection_request_socket")->GetItems().empty());
    QVERIFY(d.GetType("peer_connection_request")->GetItems().empty());
    // Nothing of the aborted socket reports later: one failure, and the next sweep finds nothing more.
    ScriptedServer::Spin(100);
    l_clock.AdvanceSeconds(30);
    timerManager->Fire30Seconds();
    QVERIFY(mp_session->FlushRequests());
    QCOMPARE(mp_session->SentCodes().count(1001), 1);
    // The report left before the flush above, so it is the first frame with this code.
    QCOMPARE(mp_session->Scripted().Frames(1001).first().body, MessageBuilder().U32(80).Str("jill").Body());
}

void PeerMessengerTest::relayedRequestOfUnknownTypeClosesWithoutReport()
{
    QVERIFY(mp_session->Login());
    ScriptedPeer l_peer;
    QVERIFY(l_peer.Listen());
    QVERIFY(mp_session->Deliver(
        ServerMessages::ConnectToPeer("kate", "X", 0x7F000001, l_peer.Port(), 81, false)));
    // The connection is made and answered with the token before the type is judged, so the peer
    // sees a valid init and then the close.
    QVERIFY(l_peer.WaitForInit());
    QCOMPARE(l_peer.InitBody(), PeerWire::IndirectInit(81));
    QVERIFY(l_peer.WaitForClosed(1000));
    QVERIFY(
        Logged("Peer Messenger", "Unknown connection type X on indirect connection, disposing of socket"));
    QVERIFY(d.GetType("peer_connection_request")->GetItems().empty());
    QVERIFY(!d.GetType("user")->GetItem("kate").IsConnected("peer_socket"));
    QVERIFY(mp_session->FlushRequests());
    // Code 1001 reports a peer that could not be reached. This one was reached, so nothing is
    // sent.
    QCOMPARE(mp_session->SentCodes().count(1001), 0);
}

void PeerMessengerTest::directRoadConnectingAfterItsEndIsDroppedSilently()
{
    ScriptedPeer l_peer;
    QVERIFY(l_peer.Listen());
    ItemPtr l_user = d.GetType("user")->GetItem("liam");
    // With address and port already stored, the direct connection starts inside SendMessage and
    // needs no answer from the server.
    l_user += d.GetType("user_address")->GetItem(Value(0x7F000001u));
    l_user += d.GetType("user_port")->GetItem(Value(int(l_peer.Port())));
    l_user += d.GetType("user_obfuscated_port")->GetItem(Value(0));
    MemStream l_message = MessageWithCode(40);
    mp_messenger->SendMessage(QStringLiteral("liam"), l_message);
    // The road ends before its socket has connected (loopback connects on a later turn of the loop).
    QCOMPARE(d.GetType("connect_to_peer_request_socket")->GetItems().size(), size_t(1));
    // Removes the item that stands for the attempt while its socket is still connecting. When the
    // socket connects later, the messenger must notice that nothing waits for it any more.
    d.GetType("connect_to_peer_request_socket")->GetItems().Remove();
    // Cleared after the removal, so that what the recorder holds at the end comes from the late
    // connection.
    mp_log->m_lines.clear();

    // Closed once it reached the peer, without a word.
    QVERIFY(l_peer.WaitForClosed(1000));
    // The peer must see a connection that closes without an init, and the user must not end up
    // with this socket.
    QVERIFY(!l_peer.HasInit());
    QVERIFY(!l_user.IsConnected("peer_socket"));
    QVERIFY2(mp_log->m_lines.isEmpty(), qPrintable(mp_log->m_lines.join('\n')));
}

void PeerMessengerTest::silentConnectionsAnnouncingMegabytesCostLittle()
{
    constexpr int c_connections = 200;
    // Settles the allocator and the loop's own structures before the baseline.
    {
        ScriptedPeer l_warmUp;
        QVERIFY(l_warmUp.ConnectTo(mp_messenger->ListeningPort()));
        QVERIFY(l_warmUp.SendDirectInit("warm", "P"));
        QTRY_VERIFY(d.GetType("user")->GetItem("warm").IsConnected("peer_socket"));
    }
    const long l_residentBefore = StatusKiB("VmRSS");
    const long l_dataBefore = StatusKiB("VmData");
    // StatusKiB gives -1 on failure, which would make the growth computed below meaningless.
    QVERIFY(l_residentBefore > 0 && l_dataBefore > 0);
    std::vector<std::unique_ptr<QTcpSocket>> l_sockets;
    const QByteArray l_header = PeerWire::PlainFrame(QByteArray(1024 * 1024, 'x')).left(4);
    for (int l_i = 0; l_i < c_connections; ++l_i)
    {
        l_sockets.push_back(std::make_unique<QTcpSocket>());
        // Only starts connecting. Waiting here for each socket would block the loop that the
        // messenger needs in order to accept it.
        l_sockets.back()->connectToHost(QHostAddress::LocalHost, mp_messenger->ListeningPort());
    }
    // The messenger accepts on this thread's loop, so the connections complete while it runs.
    QVERIFY(ScriptedServer::SpinUntil(
        [&]
        {
            return std::all_of(l_sockets.cbegin(), l_sockets.cend(),
                               [](const auto& ip_socket)
                               { return ip_socket->state() == QAbstractSocket::ConnectedState; });
        },
        10000));
    // Each connection uses its own user name, user0 to user199, so none replaces another and the
    // count of 200 below can be reached. The 1 MB length follows the init in the same write.
    for (int l_i = 0; l_i < c_connections; ++l_i)
        l_sockets[l_i]->write(
            PeerWire::PlainFrame(PeerWire::DirectInit("user" + QByteArray::number(l_i), "P")) + l_header);
    // The count is exact, so it also waits for the warm-up connection, closed at the end of its
    // block, to be removed.
    QTRY_COMPARE(d.GetType("peer_socket")->GetItems().size(), size_t(c_connections));
    ScriptedServer::Spin(100);
    // Measured after the loop has run a little longer, so that the messenger has had time to
    // handle the lengths as well as the inits.
    const long l_residentGrown = StatusKiB("VmRSS") - l_residentBefore;
    const long l_dataGrown = StatusKiB("VmData") - l_dataBefore;
    // Each announced a megabyte; holding room for them would take 200 MB.
    QVERIFY2(
        l_residentGrown < 40 * 1024 && l_dataGrown < 40 * 1024,
        qPrintable(
            QStringLiteral("grew by %1 KiB resident, %2 KiB data").arg(l_residentGrown).arg(l_dataGrown)));
    // Dropping the connections would keep the memory low too, so they must all still be open for
    // the result to count.
    for (const auto& lp_socket : l_sockets)
        QCOMPARE(lp_socket->state(), QAbstractSocket::ConnectedState);
}

QUORVANE_TEST_MAIN(PeerMessengerTest)
#include "tst_peer_messenger.moc"
