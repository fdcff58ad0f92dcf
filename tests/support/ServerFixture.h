// What every server-session test shares: the store schema declared once per executable, a port forwarder
// that only records, and one session per test case talking to its own scripted server on 127.0.0.1.
#pragma once

#include "FrameReader.h"
#include "ScriptedServer.h"
#include "ServerMessages.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QList>
#include <QTcpSocket>

#include <memory>

class RecordingPortMapper : public PortMapper
{
public:
    void Init() override { ++m_inits; }
    void AddPortMapping(QTcpSocket* ip_socket, int i_port) override
    {
        m_sockets << ip_socket;
        m_ports << i_port;
    }

    int m_inits = 0;
    QList<int> m_ports;
    QList<QTcpSocket*> m_sockets;
};

// Declares the settings, user and room types and the peer network's types that the session writes; once
// per executable, as start-up does.
inline void DeclareServerSchemaOnce()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    // The saver keeps every load listener for good, so the session that declares the schema lives as long
    // as the executable; test cases that load a state file must not create sessions of their own.
    Server* lp_declarer = new Server(QStringLiteral("127.0.0.1"), 1);
    lp_declarer->CreateData();
    DeclarePeerNetworkTypes();
}

// Where every session test case starts: an empty store, and no port mapping asked of a router.
inline void ResetServerStore()
{
    d.RemoveAllItems();
    SetSetting("use_upnp", "no");
}

// A token no test uses otherwise: frames and requests carrying it mark "everything before has been handled".
constexpr quint32 c_sentinelToken = 0x5E47114Eu;

// One session and its scripted server.
class Session
{
public:
    Session()
    {
        m_server.Listen();
        mp_client = std::make_unique<Server>(QStringLiteral("127.0.0.1"), m_server.Port());
        mp_client->SetPortMapper(&m_mapper);
        QObject::connect(mp_client.get(), &Server::IndirectPeerConnectionFailure,
                         [this](uint i_token)
                         {
                             if (i_token == c_sentinelToken)
                                 ++m_sentinels;
                         });
    }

    Server& Client() { return *mp_client; }
    ScriptedServer& Scripted() { return m_server; }
    RecordingPortMapper& Mapper() { return m_mapper; }

    // Connects with the given account and waits for the login to be accepted.
    bool Login(const QString& i_user = QStringLiteral("alice"),
               const QString& i_password = QStringLiteral("pw"))
    {
        SetSetting("username", Value(i_user));
        SetSetting("password", Value(i_password));
        return Reconnect();
    }
    // Logs in and waits until the requests the login sent have all arrived, so that what the server is sent
    // from then on is the test's own.
    bool LoginAndFlush() { return Login() && FlushRequests(); }
    bool Reconnect()
    {
        mp_client->Connect();
        return ScriptedServer::SpinUntil([this] { return mp_client->IsConnected(); }, 5000);
    }

    // Sends the bytes and then a sentinel message, and waits until the client has handled the sentinel:
    // by then every message before it has been handled too.
    // Only a hang should reach it, and a test's own time limit ends a hang anyway: several sanitized suites
    // at once on a busy machine have taken over three minutes to apply one long room list.
    static constexpr int c_deliveryLimitMs = 600000;
    bool Deliver(const QByteArray& i_bytes)
    {
        const int l_before = m_sentinels;
        if (!m_server.SendRaw(i_bytes + ServerMessages::CantConnect(c_sentinelToken)))
            return false;
        // A frame of tens of megabytes takes a while to cross, and a handler of a large message may take
        // seconds under the sanitizers on a busy machine; the sentinel then waits for the next turn of the
        // reader. The wait ends as soon as the sentinel is handled, so a long limit costs a passing test
        // nothing.
        // A room list or a large join is applied by a task of its own while the reader goes on: what was
        // delivered is handled once it is whole too.
        return ScriptedServer::SpinUntil([&] { return m_sentinels > l_before && !Pending(); },
                                         c_deliveryLimitMs + int(i_bytes.size() / 2000));
    }
    bool Pending() const { return mp_client->RoomListPending() || mp_client->JoinPending(); }
    bool DeliverSplit(const QByteArray& i_bytes, const QList<int>& i_offsets)
    {
        const int l_before = m_sentinels;
        if (!m_server.SendSplit(i_bytes + ServerMessages::CantConnect(c_sentinelToken), i_offsets))
            return false;
        return ScriptedServer::SpinUntil([&] { return m_sentinels > l_before && !Pending(); },
                                         c_deliveryLimitMs);
    }

    // Sends a request that is always sent while logged in and waits for it: every frame the client wrote
    // before it has arrived by then.
    bool FlushRequests()
    {
        const int l_before = m_server.FrameCount(1001);
        mp_client->SendCantConnectToPeer(c_sentinelToken, QStringLiteral("sentinel"));
        return m_server.WaitForFrameCount(1001, l_before + 1);
    }
    // The codes the client sent, sentinels left out.
    QList<quint32> SentCodes() const
    {
        QList<quint32> l_codes;
        for (const WireFrame& l_frame : m_server.Frames())
            if (!(l_frame.code == 1001 && l_frame.body.startsWith(SentinelPrefix())))
                l_codes << l_frame.code;
        return l_codes;
    }
    static QByteArray SentinelPrefix() { return MessageBuilder().U32(c_sentinelToken).Body(); }

private:
    ScriptedServer m_server;
    RecordingPortMapper m_mapper;
    std::unique_ptr<Server> mp_client;
    int m_sentinels = 0;
};

// The setting as text; keys are created on reading, which tests do not mind.
inline QString Setting(const char* ip_key)
{
    return GetSetting(ip_key);
}
