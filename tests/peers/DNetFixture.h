// What every distributed-network test shares: the schema declared once per executable, a logged-in session
// with its scripted server, the manager under test, scripted peers as possible parents (reached by a direct
// road that stands in for the messenger's) and as children (whose sockets are handed over as the messenger
// would, init read, the bytes behind it passed on or left in the socket), and the log lines it writes.
#pragma once

#include "PeerWire.h"
#include "ScriptedPeer.h"
#include "ServerFixture.h"
#include "peers/DNetManager.h"
#include "store/GeneralFunctions.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

inline void DeclareDNetSchemaOnce()
{
    DeclareServerSchemaOnce();
    DNetManager::CreateData();
}

class DNetLog : public LogSink
{
public:
    DNetLog() { mp_previous = SetLogSink(this); }
    ~DNetLog() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        if (i_category == QLatin1String("Distributed Network"))
            m_lines << i_message;
    }
    bool Has(const QString& i_line) const { return m_lines.contains(i_line); }

    QStringList m_lines;

private:
    LogSink* mp_previous = nullptr;
};

// A server message the client sent, by code, with its body.
struct SentReport
{
    quint32 code;
    QByteArray body;
    bool operator==(const SentReport& i_other) const { return code == i_other.code && body == i_other.body; }
};

inline QByteArray U8Body(quint8 i_value)
{
    return MessageBuilder().U8(i_value).Body();
}
inline QByteArray I32Body(qint32 i_value)
{
    return MessageBuilder().I32(i_value).Body();
}
inline QByteArray StrBody(const QString& i_text)
{
    return MessageBuilder().Str(i_text).Body();
}

class DNetHarness
{
public:
    // How a possible parent's socket reaches the manager once our init is written.
    enum class ParentHandOver
    {
        AtOnce,        // the messenger's way: as soon as the init is out
        AfterFirstData // only once the parent has answered, its bytes already waiting in the socket
    };

    DNetHarness()
    {
        DeclareDNetSchemaOnce();
        ResetStore();
        mp_session = std::make_unique<Session>();
        mp_manager = std::make_unique<DNetManager>();
        mp_manager->SetConnectionRequester([this](const QString& i_user) { RequestParent(i_user); });
        m_loggedIn = mp_session->Login(QStringLiteral("alice"));
        m_childListener.listen(QHostAddress::LocalHost, 0);
    }
    ~DNetHarness()
    {
        mp_manager.reset();
        m_peers.clear();
        mp_session.reset();
        ResetStore();
    }

    bool LoggedIn() const { return m_loggedIn; }
    DNetManager& Manager() { return *mp_manager; }
    Session& Server() { return *mp_session; }
    void SetParentHandOver(ParentHandOver i_way) { m_handOver = i_way; }
    QStringList Requested() const { return m_requested; }

    // A scripted peer listening as a possible parent; it takes the first frame it gets for our init.
    ScriptedPeer* NewParent()
    {
        m_peers.push_back(std::make_unique<ScriptedPeer>());
        m_peers.back()->Listen();
        return m_peers.back().get();
    }
    static ServerMessages::NamedAddress Entry(const QString& i_name, ScriptedPeer* ip_peer)
    {
        return {i_name, 0x7F000001u, static_cast<qint32>(ip_peer->Port())};
    }
    bool OfferParents(const QList<ServerMessages::NamedAddress>& i_parents)
    {
        return mp_session->Deliver(ServerMessages::PossibleParents(i_parents));
    }

    // A scripted child that connects, sends its init and `i_behind` in one write; its socket is handed to
    // the manager with the bytes behind the init passed along, or left in the socket.
    ScriptedPeer* NewChild(const QString& i_name, const QByteArray& i_behind = QByteArray(),
                           bool i_behindInSocket = false)
    {
        m_peers.push_back(std::make_unique<ScriptedPeer>());
        ScriptedPeer* lp_child = m_peers.back().get();
        lp_child->SetIncoming(ScriptedPeer::Incoming::DistributedFrames);
        if (!lp_child->ConnectTo(m_childListener.serverPort()))
            return nullptr;
        const QByteArray l_init = PeerWire::PlainFrame(PeerWire::DirectInit(i_name.toUtf8(), "D"));
        lp_child->SendRaw(l_init + i_behind);
        QTcpSocket* lp_socket = nullptr;
        if (!ScriptedPeer::SpinUntil(
                [&]
                {
                    if (!lp_socket)
                        lp_socket = m_childListener.nextPendingConnection();
                    return lp_socket && lp_socket->bytesAvailable() >= l_init.size() + i_behind.size();
                },
                5000))
            return nullptr;
        if (lp_socket->read(l_init.size()) != l_init)
            return nullptr;
        const QByteArray l_pending = i_behindInSocket ? QByteArray() : lp_socket->readAll();
        mp_manager->OnDNetConnectionRequested(i_name, lp_socket, l_pending);
        return lp_child;
    }

    // A child that sends its init and then never reads: once the system's buffers are full, everything
    // relayed to it stays in our send buffer.
    QTcpSocket* NewStalledChild(const QString& i_name)
    {
        auto* lp_child = new QTcpSocket(&m_socketOwner);
        lp_child->setReadBufferSize(1);
        lp_child->connectToHost(QHostAddress::LocalHost, m_childListener.serverPort());
        QTcpSocket* lp_ours = nullptr;
        if (!ScriptedPeer::SpinUntil(
                [&]
                {
                    if (!lp_ours)
                        lp_ours = m_childListener.nextPendingConnection();
                    return lp_ours != nullptr && lp_child->state() == QAbstractSocket::ConnectedState;
                },
                5000))
            return nullptr;
        mp_manager->OnDNetConnectionRequested(i_name, lp_ours);
        return lp_child;
    }

    // Every message the client has sent to the server so far among the distributed network's reports.
    QList<SentReport> Reports()
    {
        mp_session->FlushRequests();
        QList<SentReport> l_reports;
        for (const WireFrame& l_frame : mp_session->Scripted().Frames())
            if (QList<quint32>{71, 100, 126, 127, 129}.contains(l_frame.code))
                l_reports << SentReport{l_frame.code, l_frame.body};
        return l_reports;
    }
    // The reports sent since the last call.
    QList<SentReport> NewReports()
    {
        const QList<SentReport> l_all = Reports();
        const QList<SentReport> l_new = l_all.mid(m_reportsSeen);
        m_reportsSeen = l_all.size();
        return l_new;
    }

    // Wipes what earlier cases left of the tree; the manager of this case starts Unattached.
    static void ResetStore()
    {
        for (const char* lp_type : {"dnet_global", "dnet_value", "dnet_child", "dnet_child_depth",
                                    "dnet_parent_candidate", "dnet_candidate_level", "dnet_candidate_leader"})
            d.GetType(lp_type)->RemoveAllItems();
        for (const ItemPtr& l_user : d.GetType("user")->GetItems())
            l_user.Disconnect("attempted_dnet_connection");
        GetSettingKey("upload_speed").Disconnect("global_value");
    }

private:
    void RequestParent(const QString& i_user)
    {
        m_requested << i_user;
        const ItemPtr l_user = d.GetType("user")->GetItem(i_user);
        auto* lp_socket = new QTcpSocket(&m_socketOwner);
        const QHostAddress l_address(l_user["user_address"].AsUInt());
        const quint16 l_port = static_cast<quint16>(l_user["user_port"].AsInt());
        QObject::connect(lp_socket, &QTcpSocket::connected, lp_socket,
                         [this, lp_socket, i_user]
                         {
                             lp_socket->write(PeerWire::PlainFrame(PeerWire::DirectInit("alice", "D")));
                             if (m_handOver == ParentHandOver::AtOnce)
                             {
                                 QObject::disconnect(lp_socket, nullptr, lp_socket, nullptr);
                                 mp_manager->OnDNetConnectionAccepted(i_user, lp_socket);
                             }
                         });
        QObject::connect(lp_socket, &QTcpSocket::readyRead, lp_socket,
                         [this, lp_socket, i_user]
                         {
                             QObject::disconnect(lp_socket, nullptr, lp_socket, nullptr);
                             mp_manager->OnDNetConnectionAccepted(i_user, lp_socket);
                         });
        lp_socket->connectToHost(l_address, l_port);
    }

    std::unique_ptr<Session> mp_session;
    // Parent of the sockets opened towards possible parents, handed over or not.
    QObject m_socketOwner;
    bool m_loggedIn = false;
    std::unique_ptr<DNetManager> mp_manager;
    QTcpServer m_childListener;
    std::vector<std::unique_ptr<ScriptedPeer>> m_peers;
    QStringList m_requested;
    ParentHandOver m_handOver = ParentHandOver::AtOnce;
    int m_reportsSeen = 0;
};

// What the client must have sent to the server: code and body.
inline SentReport HasParentReport(bool i_hasParent)
{
    return {71, U8Body(i_hasParent ? 0 : 1)};
}
inline SentReport CanParentReport(bool i_can)
{
    return {100, U8Body(i_can ? 1 : 0)};
}
inline SentReport LevelReport(qint32 i_level)
{
    return {126, I32Body(i_level)};
}
inline SentReport LeaderReport(const QString& i_leader)
{
    return {127, StrBody(i_leader)};
}
inline SentReport ChildDepthReport(bool i_nonZero)
{
    return {129, U8Body(i_nonZero ? 1 : 0)};
}

// Found by argument-dependent lookup when a comparison of reports fails.
inline char* toString(const SentReport& i_report)
{
    return qstrdup(
        QStringLiteral("%1:%2").arg(i_report.code).arg(QString::fromLatin1(i_report.body.toHex())).toUtf8());
}
