/*
 * Each connection gets a Client, whose assembler turns the received bytes into frames. A frame is
 * first recorded in m_frames and then passed to Handle, which picks a handler by code; the handler
 * reads the body with FrameReader and writes its answer, or a relayed message, to the client
 * concerned. m_clients decides which Client pointers are still alive: OnClosed removes and frees
 * an entry, so code that may have closed a client looks there before using it again. Requests are
 * relayed without being remembered, so tokens travel inside the messages themselves.
 */
#include "LoopbackServer.h"

#include "FrameReader.h"
#include "MessageBuilder.h"
#include "ScriptedServer.h"
#include "ServerMessages.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace
{

constexpr quint32 c_loopbackIp = 0x7F000001;

// Codes the clients send that this server acts on.
enum : quint32
{
    c_login = 1,
    c_setWaitPort = 2,
    c_getUserAddress = 3,
    c_watchUser = 5,
    c_connectToPeer = 18,
    c_privateChat = 22,
    c_cantConnectToPeer = 1001
};

constexpr qint32 c_online = 2;
constexpr qint32 c_offline = 0;

} // namespace

LoopbackServer::LoopbackServer(QObject* ip_parent) : QObject(ip_parent), mp_listener(new QTcpServer(this))
{
    connect(mp_listener, &QTcpServer::newConnection, this, &LoopbackServer::OnNewConnection);
}

LoopbackServer::~LoopbackServer()
{
    for (Client* lp_client : std::as_const(m_clients))
    {
        // abort() emits disconnected at once, which would run OnClosed and change m_clients in the
        // middle of this loop, so the signals are cut first.
        lp_client->socket->disconnect(this);
        lp_client->socket->abort();
        delete lp_client->socket;
        delete lp_client;
    }
}

bool LoopbackServer::Listen()
{
    if (mp_listener->isListening())
        return true;
    // m_port is 0 on the first call, so the system picks a free port, which is then kept for
    // Port().
    if (!mp_listener->listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = mp_listener->serverPort();
    return true;
}

void LoopbackServer::SetWrongPort(const QString& i_user, quint16 i_port)
{
    if (i_port == 0)
        m_wrongPorts.remove(i_user);
    else
        m_wrongPorts.insert(i_user, i_port);
}

bool LoopbackServer::IsOnline(const QString& i_user) const
{
    return Find(i_user) != nullptr;
}

QStringList LoopbackServer::OnlineUsers() const
{
    QStringList l_users;
    // Connections that have not logged in have an empty name and are left out; sorting makes the
    // result independent of the order of connecting.
    for (const Client* lp_client : m_clients)
        if (!lp_client->user.isEmpty())
            l_users << lp_client->user;
    l_users.sort();
    return l_users;
}

quint16 LoopbackServer::ListeningPort(const QString& i_user) const
{
    const Client* lp_client = Find(i_user);
    // 0 stands both for a user who is offline and for one who has announced nothing yet, which
    // lets WaitForPorts cover both with one test.
    return lp_client ? lp_client->port : 0;
}

quint16 LoopbackServer::ObfuscatedListeningPort(const QString& i_user) const
{
    const Client* lp_client = Find(i_user);
    return lp_client ? lp_client->obfuscatedPort : 0;
}

bool LoopbackServer::WaitForLogin(const QString& i_user, int i_timeoutMs)
{
    return ScriptedServer::SpinUntil([&] { return IsOnline(i_user); }, i_timeoutMs);
}

bool LoopbackServer::WaitForPorts(const QString& i_user, int i_timeoutMs)
{
    return ScriptedServer::SpinUntil([&] { return ListeningPort(i_user) != 0; }, i_timeoutMs);
}

// Matches the name the connection had when the frame arrived. A first login is therefore found
// under the empty name, not under the user's, and frames from a user's earlier connections are
// included.
QList<QByteArray> LoopbackServer::Bodies(const QString& i_user, quint32 i_code) const
{
    QList<QByteArray> l_bodies;
    for (const Received& l_received : m_frames)
        if (l_received.user == i_user && l_received.frame.code == i_code)
            l_bodies << l_received.frame.body;
    return l_bodies;
}

int LoopbackServer::FrameCount(const QString& i_user, quint32 i_code) const
{
    return static_cast<int>(std::count_if(m_frames.cbegin(), m_frames.cend(),
                                          [&](const Received& i_received) {
                                              return i_received.user == i_user &&
                                                     i_received.frame.code == i_code;
                                          }));
}

bool LoopbackServer::WaitForFrameCount(const QString& i_user, quint32 i_code, int i_count, int i_timeoutMs)
{
    // Frames that arrived before the call count too; call ClearFrames first to wait for new ones
    // only.
    return ScriptedServer::SpinUntil([&] { return FrameCount(i_user, i_code) >= i_count; }, i_timeoutMs);
}

void LoopbackServer::Drop(const QString& i_user)
{
    if (Client* lp_client = Find(i_user))
    {
        // On a connected socket abort() already runs OnClosed through the disconnected signal and
        // frees the client. The explicit call then finds the pointer gone from m_clients and
        // returns without following it; it does the work only when abort() had no connection to
        // end.
        lp_client->socket->abort();
        OnClosed(lp_client);
    }
}

bool LoopbackServer::SendTo(const QString& i_user, const QByteArray& i_frame)
{
    Client* lp_client = Find(i_user);
    if (!lp_client)
        return false;
    Write(lp_client, i_frame);
    return true;
}

void LoopbackServer::OnNewConnection()
{
    while (QTcpSocket* lp_socket = mp_listener->nextPendingConnection())
    {
        // Owned through m_clients from here on, and freed in OnClosed or in the destructor.
        Client* lp_client = new Client;
        lp_client->socket = lp_socket;
        m_clients.append(lp_client);
        connect(lp_socket, &QTcpSocket::readyRead, this, [this, lp_client] { OnReadyRead(lp_client); });
        connect(lp_socket, &QTcpSocket::disconnected, this, [this, lp_client] { OnClosed(lp_client); });
        // Bytes that came in before readyRead was connected would not be announced again, so they
        // are read now.
        if (lp_socket->bytesAvailable() > 0)
            OnReadyRead(lp_client);
    }
}

void LoopbackServer::OnReadyRead(Client* ip_client)
{
    if (!m_clients.contains(ip_client))
        return;
    const QList<WireFrame> l_frames = ip_client->assembler.Append(ip_client->socket->readAll());
    for (const WireFrame& l_frame : l_frames)
    {
        // Recorded before it is handled, so a login frame still carries the name from before that
        // login, and codes the server ignores are kept for tests as well.
        m_frames.append(Received{ip_client->user, l_frame});
        Handle(ip_client, l_frame);
        // A handler may have closed this very client.
        if (!m_clients.contains(ip_client))
            return;
    }
    // Checked after the loop, so frames completed ahead of the broken part have already been
    // handled.
    if (ip_client->assembler.Broken())
    {
        ip_client->socket->abort();
        OnClosed(ip_client);
    }
}

void LoopbackServer::OnClosed(Client* ip_client)
{
    // Removing the client first makes a second call for it do nothing, and keeps Find and
    // TellWatchers from reaching it below.
    if (!m_clients.removeOne(ip_client))
        return;
    ip_client->socket->disconnect(this);
    // This may be running inside one of the socket's own signals, so the socket must outlive the
    // call.
    ip_client->socket->deleteLater();
    // Copied because the name is needed after the client is deleted.
    const QString l_user = ip_client->user;
    delete ip_client;
    if (!l_user.isEmpty() && !Find(l_user))
    {
        TellWatchers(l_user, c_offline);
        emit LoggedOut(l_user);
    }
}

void LoopbackServer::Handle(Client* ip_client, const WireFrame& i_frame)
{
    if (i_frame.code == c_login)
    {
        HandleLogin(ip_client, i_frame.body);
        return;
    }
    // Nothing but a login counts before one.
    if (ip_client->user.isEmpty())
        return;
    switch (i_frame.code)
    {
    case c_setWaitPort:
    {
        FrameReader l_reader(i_frame.body);
        const quint32 l_port = l_reader.ReadU32();
        const quint32 l_obfuscation = l_reader.ReadU32();
        const quint32 l_obfuscatedPort = l_reader.ReadU32();
        // One check covers all three reads, since a failed reader stays failed. A short body or a
        // port such as 0 or 70000 leaves the ports announced earlier unchanged.
        if (l_reader.Failed() || l_port == 0 || l_port > 65535)
            return;
        ip_client->port = static_cast<quint16>(l_port);
        ip_client->obfuscatedPort =
            l_obfuscation == 1 && l_obfuscatedPort <= 65535 ? static_cast<quint16>(l_obfuscatedPort) : 0;
        return;
    }
    case c_getUserAddress:
        HandleAddressRequest(ip_client, i_frame.body);
        return;
    case c_watchUser:
        HandleWatch(ip_client, i_frame.body);
        return;
    case c_connectToPeer:
        HandleConnectRequest(ip_client, i_frame.body);
        return;
    case c_privateChat:
        HandlePrivateChat(ip_client, i_frame.body);
        return;
    case c_cantConnectToPeer:
        HandleCantConnect(ip_client, i_frame.body);
        return;
    default:
        return;
    }
}

void LoopbackServer::HandleLogin(Client* ip_client, const QByteArray& i_body)
{
    FrameReader l_reader(i_body);
    const QString l_user = l_reader.ReadText();
    // A connection keeps its first name; a further login on it gets no answer.
    if (l_reader.Failed() || l_user.isEmpty() || !ip_client->user.isEmpty())
        return;
    // A second login of the same name ends the first, as a central server does.
    if (Client* lp_earlier = Find(l_user))
    {
        // With the name cleared, OnClosed reports no logout, so watchers see only the new online
        // status and LoggedOut is not emitted for a user who is still there.
        lp_earlier->user.clear();
        lp_earlier->socket->abort();
        OnClosed(lp_earlier);
    }
    // The name is set before watchers and LoggedIn slots run, so a slot can already find the user,
    // and anything it sends him follows the login answer.
    ip_client->user = l_user;
    Write(ip_client, ServerMessages::LoginAccepted(QStringLiteral("Welcome to the loopback network"),
                                                   c_loopbackIp, QString()));
    TellWatchers(l_user, c_online);
    emit LoggedIn(l_user);
}

// Address answers and brokered requests both take their ports from here, so a wrong port set for a
// user shows up in both.
void LoopbackServer::AdvertisedPorts(const Client* ip_client, qint32& o_port, quint16& o_obfuscatedPort) const
{
    const auto l_wrong = m_wrongPorts.constFind(ip_client->user);
    if (l_wrong != m_wrongPorts.cend())
    {
        o_port = l_wrong.value();
        o_obfuscatedPort = 0;
        return;
    }
    o_port = ip_client->port;
    o_obfuscatedPort = m_offerObfuscated ? ip_client->obfuscatedPort : 0;
}

void LoopbackServer::HandleAddressRequest(Client* ip_client, const QByteArray& i_body)
{
    FrameReader l_reader(i_body);
    const QString l_user = l_reader.ReadText();
    if (l_reader.Failed())
        return;
    const Client* lp_target = Find(l_user);
    if (!lp_target)
    {
        // An offline or unknown user has no address: zeros, as the network answers.
        Write(ip_client, ServerMessages::UserAddress(l_user, 0, 0));
        return;
    }
    qint32 l_port = 0;
    quint16 l_obfuscatedPort = 0;
    AdvertisedPorts(lp_target, l_port, l_obfuscatedPort);
    // A user who is online but has announced no port gets the loopback address with port 0, unlike
    // an offline user, whose address is 0 too.
    Write(ip_client, ServerMessages::UserAddress(l_user, c_loopbackIp, l_port, l_obfuscatedPort != 0 ? 1 : 0,
                                                 l_obfuscatedPort));
}

void LoopbackServer::HandleWatch(Client* ip_client, const QByteArray& i_body)
{
    FrameReader l_reader(i_body);
    const QString l_user = l_reader.ReadText();
    if (l_reader.Failed())
        return;
    // Kept for offline names as well, so a later login is reported. The watch lasts as long as
    // this connection, and repeating it changes nothing.
    ip_client->watched.insert(l_user);
    // Every name exists on this network; one nobody logged in with yet is simply offline.
    const bool l_online = IsOnline(l_user);
    Write(ip_client, ServerMessages::WatchedUser(l_user, l_online ? c_online : c_offline,
                                                 ServerMessages::Stats(), QStringLiteral("NL")));
}

// Example: alice asks for bob with token 7. Bob is sent alice's name, the type, her address and
// port, and 7. If he cannot reach her he sends back 7 and "alice", and HandleCantConnect passes 7
// on to her. If bob is offline, alice gets the failure with token 7 straight away.
void LoopbackServer::HandleConnectRequest(Client* ip_client, const QByteArray& i_body)
{
    FrameReader l_reader(i_body);
    const quint32 l_token = l_reader.ReadU32();
    const QString l_user = l_reader.ReadText();
    const QString l_type = l_reader.ReadText();
    if (l_reader.Failed())
        return;
    Client* lp_target = Find(l_user);
    if (!lp_target)
    {
        Write(ip_client, ServerMessages::CantConnect(l_token));
        return;
    }
    // The target connects back to the one who asked, at the address the network knows for him.
    qint32 l_port = 0;
    quint16 l_obfuscatedPort = 0;
    AdvertisedPorts(ip_client, l_port, l_obfuscatedPort);
    Write(lp_target, ServerMessages::ConnectToPeer(ip_client->user, l_type, c_loopbackIp, l_port, l_token,
                                                   false, l_obfuscatedPort != 0 ? 1 : 0, l_obfuscatedPort));
}

void LoopbackServer::HandleCantConnect(Client*, const QByteArray& i_body)
{
    FrameReader l_reader(i_body);
    const quint32 l_token = l_reader.ReadU32();
    const QString l_requester = l_reader.ReadText();
    if (l_reader.Failed())
        return;
    // The token goes back unchanged, so the requester can tell which attempt failed; if he has
    // left, the message is dropped.
    if (Client* lp_requester = Find(l_requester))
        Write(lp_requester, ServerMessages::CantConnect(l_token));
}

// The time a relayed private chat carries: fixed, since this server keeps no clock that a test could move and
// no test may read the real one.
constexpr qint32 c_relayedChatTime = 1700000000;

void LoopbackServer::HandlePrivateChat(Client* ip_client, const QByteArray& i_body)
{
    FrameReader l_reader(i_body);
    const QString l_user = l_reader.ReadText();
    const QString l_text = l_reader.ReadText();
    if (l_reader.Failed())
        return;
    // Chat to an offline user is dropped without telling the sender and uses up no id. Ids start
    // at 1 and run across all users.
    if (Client* lp_target = Find(l_user))
        Write(lp_target, ServerMessages::PrivateChat(m_nextChatId++,
                                                     c_relayedChatTime,
                                                     ip_client->user, l_text));
}

void LoopbackServer::TellWatchers(const QString& i_user, qint32 i_status)
{
    for (Client* lp_client : std::as_const(m_clients))
        if (lp_client->watched.contains(i_user))
            Write(lp_client, ServerMessages::UserStatus(i_user, i_status, false));
}

LoopbackServer::Client* LoopbackServer::Find(const QString& i_user) const
{
    // Every connection before its login has an empty name, so searching for one would return some
    // unrelated client. For a real name there is at most one match, because HandleLogin ends the
    // earlier holder; the comparison is case-sensitive.
    if (i_user.isEmpty())
        return nullptr;
    for (Client* lp_client : m_clients)
        if (lp_client->user == i_user)
            return lp_client;
    return nullptr;
}

void LoopbackServer::Write(Client* ip_client, const QByteArray& i_frame)
{
    ip_client->socket->write(i_frame);
}
