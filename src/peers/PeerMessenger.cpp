#include "peers/PeerMessenger.h"

#include "peers/PeerFraming.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/PathNode.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstdlib>

PeerMessenger* peerMessenger = nullptr;
bool g_peerMessengerDeleted = false;

namespace
{

const QString c_category = QStringLiteral("Peer Messenger");

// A port setting that no listener can bind is taken as missing.
bool IsPort(int i_port)
{
    return i_port > 0 && i_port <= 65535;
}

} // namespace

PeerMessenger::PeerMessenger()
{
    peerMessenger = this;
    g_peerMessengerDeleted = false;
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &PeerMessenger::OnConnectedToServer);
    DeclarePeerNetworkTypes();
    Type* lp_peerSocket = d.GetType("peer_socket");
    lp_peerSocket->itemAdded.Add(
        AddHandler(new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnPeerSocketItemAdded)));
    lp_peerSocket->itemRemoved.Add(
        AddHandler(new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnPeerSocketItemRemoved)));

    PathNode* lp_request = new PathNode(&d, "peer_connection_request");
    new PathNode(lp_request, "peer_connection_request_id", 0);
    new PathNode(lp_request, "peer_connection_type", 0);
    PathNode* lp_requestUser = new PathNode(lp_request, "user", 0);
    for (const char* lp_name : {"user_address", "user_port", "user_obfuscated_port"})
        new PathNode(lp_requestUser, lp_name, 0);
    d.AddPathEventHandler(lp_request, AddHandler(new EventHandler<PeerMessenger, ItemPtr>(
                                          this, &PeerMessenger::OnPeerConnectionRequest)));

    PathNode* lp_user = new PathNode(&d, "user");
    for (const char* lp_name : {"user_address", "user_port", "user_obfuscated_port"})
        new PathNode(lp_user, lp_name, 0);
    d.AddPathEventHandler(
        lp_user, AddHandler(new EventHandler<PeerMessenger, ItemPtr>(this, &PeerMessenger::OnUserAddress)));

    if (gp_server)
        connect(gp_server, &Server::IndirectPeerConnectionFailure, this,
                &PeerMessenger::OnIndirectPeerConnectionFailure);
    if (timerManager)
        connect(timerManager, &TimerManager::everyHalfMinute, this, &PeerMessenger::EveryHalfMinute);
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
    std::srand(static_cast<unsigned>(Now().toSecsSinceEpoch()));
}

PeerMessenger::~PeerMessenger()
{
    g_peerMessengerDeleted = true;
    m_socketBufferInfos.clear();
    m_obfuscatedServer.close();
    m_server.close();
    RemoveDataHandlers();
    qDeleteAll(m_activityTimes);
    m_activityTimes.clear();
    qDeleteAll(m_unsentStreams);
    m_unsentStreams.clear();
    if (peerMessenger == this)
        peerMessenger = nullptr;
}

void PeerMessenger::SettleListeningPorts()
{
    if (!IsPort(GetSettingInt("listening_port")))
    {
        SetSetting("listening_port", "2235");
        SetSetting("obfuscated_listening_port", "2236");
    }
    const int l_port = GetSettingInt("listening_port");
    // The highest port has no neighbour above it: no obfuscated port then.
    const auto l_obfuscatedFor = [](int i_port) { return i_port < 65535 ? i_port + 1 : 0; };
    if (!IsPort(GetSettingInt("obfuscated_listening_port")))
        SetSetting("obfuscated_listening_port", std::to_string(l_obfuscatedFor(l_port)));
    ItemPtr l_newKey = d.GetType("global")->HasItem("new_listening_port");
    if (l_newKey.IsNotNull() && l_newKey.IsConnected("global_value"))
    {
        ItemPtr l_value = l_newKey["global_value"];
        if (IsPort(l_value.AsInt()))
        {
            GetSettingKey("listening_port") += l_value;
            SetSetting("obfuscated_listening_port", std::to_string(l_obfuscatedFor(l_value.AsInt())));
        }
        l_newKey.Remove();
    }
}

void PeerMessenger::DataLoaded()
{
    SettleListeningPorts();
    ListenOn(m_server, GetSettingInt("listening_port"));
    ListenOn(m_obfuscatedServer, GetSettingInt("obfuscated_listening_port"));
    connect(&m_server, &QTcpServer::newConnection, this, &PeerMessenger::OnNewConnection,
            Qt::UniqueConnection);
    connect(&m_obfuscatedServer, &QTcpServer::newConnection, this, &PeerMessenger::OnNewObfuscatedConnection,
            Qt::UniqueConnection);
}

void PeerMessenger::ListenOn(QTcpServer& io_listener, int i_port)
{
    if (!IsPort(i_port) || io_listener.isListening())
        return;
    // Many users may connect at once (a search answered by hundreds): a short accept queue would drop their
    // handshakes and make each wait out a retransmission of a second or more.
    io_listener.setListenBacklogSize(c_listenBacklog);
    if (!io_listener.listen(QHostAddress::AnyIPv4, static_cast<quint16>(i_port)))
        Log(c_category, 1, QStringLiteral("Could not listen on port %1").arg(i_port));
}

quint16 PeerMessenger::ListeningPort() const
{
    return m_server.isListening() ? m_server.serverPort() : 0;
}

quint16 PeerMessenger::ObfuscatedListeningPort() const
{
    return m_obfuscatedServer.isListening() ? m_obfuscatedServer.serverPort() : 0;
}

void PeerMessenger::OnConnectedToServer()
{
    gp_server->SetWaitPort(GetSettingInt("listening_port"), GetSettingInt("obfuscated_listening_port"));
}

void PeerMessenger::OnNewConnection()
{
    Accept(m_server, false);
}

void PeerMessenger::OnNewObfuscatedConnection()
{
    Accept(m_obfuscatedServer, true);
}

void PeerMessenger::Accept(QTcpServer& io_listener, bool i_obfuscated)
{
    while (QTcpSocket* lp_socket = io_listener.nextPendingConnection())
    {
        lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        connect(lp_socket, &QTcpSocket::readyRead, this, &PeerMessenger::OnSocketReadyToRead);
        connect(lp_socket, &QTcpSocket::errorOccurred, this, &PeerMessenger::OnSocketError);
        connect(lp_socket, &QTcpSocket::disconnected, this, &PeerMessenger::OnSocketClosed);
        m_liveSockets.insert(lp_socket);
        ItemPtr l_item = d.GetType("uninitialized_socket")->NewItem(Value(lp_socket));
        if (i_obfuscated)
            l_item += d.GetType("is_obfuscated")->GetGlobalNullItem();
        m_uninitialized.append(lp_socket);
        // A flood of connections that never say who they are must not grow without end.
        while (m_uninitialized.size() > c_maxUninitializedSockets)
        {
            Log(c_category, 1,
                QStringLiteral("Too many uninitialized peer connections, dropping the oldest"));
            DisposeOfSocket(m_uninitialized.first());
        }
    }
}

QTcpSocket* PeerMessenger::SocketOf(const ItemPtr& i_item) const
{
    if (i_item.IsNull())
        return nullptr;
    QTcpSocket* lp_socket = i_item.AsPtr<QTcpSocket>();
    return m_liveSockets.contains(lp_socket) ? lp_socket : nullptr;
}

void PeerMessenger::OnPeerSocketItemAdded(ItemPtr i_item)
{
    QDateTime* lp_time = new QDateTime(Now());
    m_activityTimes.insert(lp_time);
    i_item += d.GetType("last_activity_time")->GetItem(Value(lp_time));
}

void PeerMessenger::OnPeerSocketItemRemoved(ItemPtr i_item)
{
    ItemPtr l_time = i_item["last_activity_time"];
    if (l_time.IsNull())
        return;
    QDateTime* lp_time = l_time.AsPtr<QDateTime>();
    l_time.Remove();
    if (m_activityTimes.remove(lp_time))
        delete lp_time;
}

void PeerMessenger::Forget(QTcpSocket* ip_socket)
{
    m_socketBufferInfos.erase(ip_socket);
    m_liveSockets.remove(ip_socket);
    m_uninitialized.removeOne(ip_socket);
}

void PeerMessenger::DropSocket(QTcpSocket* ip_socket)
{
    disconnect(ip_socket, nullptr, this, nullptr);
    ip_socket->abort();
    ip_socket->deleteLater();
    Forget(ip_socket);
}

void PeerMessenger::OnSocketClosed()
{
    DisposeOfSocket(qobject_cast<QTcpSocket*>(sender()));
}

void PeerMessenger::OnSocketError(QAbstractSocket::SocketError)
{
    DisposeOfSocket(qobject_cast<QTcpSocket*>(sender()));
}

void PeerMessenger::DisposeOfSocket(QTcpSocket* ip_socket)
{
    if (g_peerMessengerDeleted || !ip_socket || !m_liveSockets.contains(ip_socket))
        return;
    DisposeOfSocketInner(ip_socket);
    const Value l_address(ip_socket);
    ItemPtr l_items[] = {d.GetType("peer_connection_request_socket")->HasItem(l_address),
                         d.GetType("uninitialized_socket")->HasItem(l_address),
                         d.GetType("peer_socket")->HasItem(l_address),
                         d.GetType("connect_to_peer_request_socket")->HasItem(l_address)};
    for (ItemPtr& l_item : l_items)
        if (l_item.IsNotNull())
            l_item.Remove();
}

void PeerMessenger::DisposeOfSocketInner(QTcpSocket* ip_socket)
{
    disconnect(ip_socket, nullptr, this, nullptr);
    // A socket still connecting is not closed by close(); abort() ends it at once.
    ip_socket->abort();
    ip_socket->deleteLater();
    Log(c_category, 1, QStringLiteral("Disposing of socket"));
    const Value l_address(ip_socket);
    ItemPtr l_requestSocket = d.GetType("peer_connection_request_socket")->HasItem(l_address);
    if (l_requestSocket.IsNotNull())
    {
        Log(c_category, 2, QStringLiteral("Identified as peer connection request socket"));
        ItemPtr l_request = l_requestSocket["peer_connection_request"];
        if (l_request.IsNotNull())
        {
            Log(c_category, 2, QStringLiteral("Request found, removing"));
            if (gp_server)
                gp_server->SendCantConnectToPeer(l_request["peer_connection_request_id"].AsUInt(),
                                                 l_request["user"].AsString());
            l_request.Remove();
        }
        else
            Log(c_category, 2, QStringLiteral("Request not found"));
        l_requestSocket.Remove();
    }
    else
    {
        ItemPtr l_uninitialized = d.GetType("uninitialized_socket")->HasItem(l_address);
        ItemPtr l_peer = d.GetType("peer_socket")->HasItem(l_address);
        if (l_uninitialized.IsNotNull())
        {
            Log(c_category, 2, QStringLiteral("Identified as uninitialized socket"));
            l_uninitialized.Remove();
        }
        else if (l_peer.IsNotNull())
        {
            Log(c_category, 2, QStringLiteral("Identified as peer socket"));
            l_peer.Remove();
        }
        else
            Log(c_category, 2, QStringLiteral("Socket not identified"));
    }
    Forget(ip_socket);
}

bool PeerMessenger::SendMessage(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscated)
{
    if (!ip_socket)
        return false;
    const QByteArray l_frame = BuildPeerFrame(i_message, i_obfuscated);
    if (ip_socket->write(l_frame) == -1)
    {
        Log(c_category, 1,
            QStringLiteral("Error writing message to socket: %1").arg(ip_socket->errorString()));
        return false;
    }
    return true;
}

void PeerMessenger::OnSocketReadyToRead()
{
    ReadSocket(qobject_cast<QTcpSocket*>(sender()));
}

void PeerMessenger::ReadSocket(QTcpSocket* ip_socket)
{
    if (!ip_socket || !m_liveSockets.contains(ip_socket))
        return;
    auto l_found = m_socketBufferInfos.find(ip_socket);
    if (l_found == m_socketBufferInfos.end())
    {
        l_found = m_socketBufferInfos.emplace(ip_socket, SocketBufferInfo()).first;
        const Value l_address(ip_socket);
        ItemPtr l_item = d.GetType("uninitialized_socket")->HasItem(l_address);
        if (l_item.IsNotNull())
            l_found->second.SetFrameLimit(c_maxInitFrameLength);
        else
            l_item = d.GetType("peer_socket")->HasItem(l_address);
        l_found->second.SetObfuscated(l_item.IsNotNull() && l_item.IsConnected("is_obfuscated"));
    }
    qint64 l_available = ip_socket->bytesAvailable();
    while (l_available > 0)
    {
        // Looked up again each time: the handler may have disposed of the socket.
        auto l_info = m_socketBufferInfos.find(ip_socket);
        if (l_info == m_socketBufferInfos.end())
            return;
        SocketBufferInfo& l_reader = l_info->second;
        const PeerFrameReader::Step l_step = l_reader.Next(*ip_socket, l_available);
        if (l_reader.TakeActivityMark())
        {
            ItemPtr l_time = d.GetType("peer_socket")->HasItem(Value(ip_socket))["last_activity_time"];
            if (l_time.IsNotNull() && m_activityTimes.contains(l_time.AsPtr<QDateTime>()))
                *l_time.AsPtr<QDateTime>() = Now();
        }
        switch (l_step)
        {
        case PeerFrameReader::Step::NeedMore:
            return;
        case PeerFrameReader::Step::Refused:
            DisposeOfSocket(ip_socket);
            return;
        case PeerFrameReader::Step::FileToken:
        {
            const QString l_user = l_reader.User();
            const uint l_token = l_reader.FileToken();
            disconnect(ip_socket, nullptr, this, nullptr);
            Forget(ip_socket);
            emit FileConnectionRequested(l_user, ip_socket, l_token);
            PassOnWaitingBytes(ip_socket);
            return;
        }
        case PeerFrameReader::Step::Frame:
        {
            // After the init the connection carries whole peer frames.
            l_reader.SetFrameLimit(c_maxPeerFrameLength);
            if (!HandleMessage(ip_socket, l_reader.Message()))
            {
                DisposeOfSocket(ip_socket);
                return;
            }
            l_info = m_socketBufferInfos.find(ip_socket);
            if (l_info == m_socketBufferInfos.end())
                return;
            if (l_info->second.IsHandedOver())
            {
                Forget(ip_socket);
                PassOnWaitingBytes(ip_socket);
                return;
            }
            break;
        }
        }
    }
}

void PeerMessenger::PassOnWaitingBytes(QTcpSocket* ip_socket)
{
    // The new owner connected its reader during the hand-over signal; bytes that came with the init would
    // otherwise wait for a readyRead that never comes.
    if (ip_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(ip_socket, "readyRead", Qt::QueuedConnection);
}
