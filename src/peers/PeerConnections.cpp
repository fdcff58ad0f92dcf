#include "peers/DescriptorBudget.h"
#include "peers/PeerInit.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerSocketTypes.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Limits.h"
#include "store/Settings.h"
#include "store/TypeHandles.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <unordered_map>

namespace
{

const QString c_category = QStringLiteral("Peer Messenger");

QString Framing(bool i_obfuscated)
{
    return i_obfuscated ? QStringLiteral("obfuscated ") : QString();
}

QString NowText()
{
    return Now().toString(Qt::TextDate);
}

// Milliseconds from a stored text time to `i_now`; a time that cannot be read never expires.
qint64 AgeOf(const ItemPtr& i_time, const QDateTime& i_now)
{
    const QDateTime l_then = QDateTime::fromString(i_time.AsString(), Qt::TextDate);
    return l_then.isValid() ? l_then.msecsTo(i_now) : -1;
}

bool Expired(qint64 i_age, qint64 i_limit)
{
    return i_age > i_limit - 1;
}

// The direct roads opened for answers without a brokered request, oldest first, kept beside the messenger
// that opened them and gone with it.
class UnbrokeredRoads : public QObject
{
public:
    static UnbrokeredRoads& Of(QObject* ip_owner)
    {
        // Found by its owner, not among the owner's children: the messenger's sockets are children too.
        static std::unordered_map<const QObject*, QPointer<UnbrokeredRoads>> s_byOwner;
        QPointer<UnbrokeredRoads>& l_roads = s_byOwner[ip_owner];
        if (l_roads.isNull())
            l_roads = new UnbrokeredRoads(ip_owner);
        return *l_roads;
    }
    // Forgets the roads that stood up or ended, and returns the oldest still connecting once as many as
    // there are places for searchers are.
    QTcpSocket* OldestWhenFull()
    {
        while (!m_roads.empty() &&
               (m_roads.front().isNull() || m_roads.front()->state() != QAbstractSocket::ConnectingState))
            m_roads.pop_front();
        if (m_roads.size() < Limits::searchersWaiting)
            return nullptr;
        QTcpSocket* lp_oldest = m_roads.front();
        m_roads.pop_front();
        return lp_oldest;
    }
    void Add(QTcpSocket* ip_socket) { m_roads.emplace_back(ip_socket); }

private:
    using QObject::QObject;
    std::deque<QPointer<QTcpSocket>> m_roads;
};
} // namespace

void PeerMessenger::RequestFileConnectionToUser(QString i_user)
{
    ConnectToUser(i_user, "F");
}

void PeerMessenger::RequestDNetConnection(QString i_user)
{
    ConnectToUser(i_user, "D");
}

int PeerMessenger::GetUserPort(ItemPtr i_user, bool& o_obfuscated)
{
    const int l_obfuscatedPort = PartnerOf(i_user, SocketTypes().userObfuscatedPort).AsInt();
    o_obfuscated = l_obfuscatedPort != 0;
    return o_obfuscated ? l_obfuscatedPort : PartnerOf(i_user, SocketTypes().userPort).AsInt();
}

QTcpSocket* PeerMessenger::NewOutgoingSocket()
{
    QTcpSocket* lp_socket = new QTcpSocket(this);
    m_liveSockets.insert(lp_socket);
    return lp_socket;
}

void PeerMessenger::ConnectToUser(QString i_user, const char* ip_type)
{
    const QString l_type = QString::fromLatin1(ip_type);
    Log(c_category, 1,
        QStringLiteral("Attempting peer connection of type %1 to user %2").arg(l_type, i_user));
    ItemPtr l_user = SocketTypes().user->GetItem(i_user);
    ItemPtr l_typeItem = SocketTypes().connectionType->GetItem(l_type);
    if (d.GetItem(l_user, l_typeItem, "connect_to_peer_request").IsNotNull())
    {
        Log(c_category, 2,
            QStringLiteral(
                "Connection attempt to same user of same type already in progress, not re-attempting."));
        return;
    }
    ItemPtr l_attempt = SocketTypes().attempt->NewItem();
    l_attempt += l_user;
    l_attempt += l_typeItem;
    Log(c_category, 2, QStringLiteral("Also sending indirect connection request."));
    const unsigned l_token = gp_server ? gp_server->SendIndirectConnectionRequest(i_user, l_type) : 0;
    ItemPtr l_indirect = SocketTypes().indirectAttempt->GetItem(Value(l_token));
    l_indirect += l_attempt;
    l_indirect += SocketTypes().sendTime->GetItem(NowText());
    l_indirect += l_user;
    l_indirect += l_typeItem;
    if (l_user.IsConnected("user_address"))
        OpenDirectRoad(l_attempt, l_user, l_type);
    else
    {
        Log(c_category, 2, QStringLiteral("User address not found, requesting address"));
        if (gp_server)
            gp_server->GetUserAddress(i_user);
        l_attempt += SocketTypes().attemptStatus->GetItem("getting_address");
    }
}

void PeerMessenger::OpenDirectRoad(ItemPtr i_attempt, ItemPtr i_user, const QString& i_type)
{
    bool l_obfuscated = false;
    const int l_port = GetUserPort(i_user, l_obfuscated);
    QTcpSocket* lp_socket = NewOutgoingSocket();
    connect(lp_socket, &QTcpSocket::connected, this,
            [this, lp_socket]() { OnConnectToPeerSocketConnected(lp_socket); });
    connect(lp_socket, &QTcpSocket::errorOccurred, this,
            [this, lp_socket](QAbstractSocket::SocketError) { OnConnectToPeerSocketError(lp_socket); });
    ItemPtr l_socketItem = SocketTypes().directSocket->GetItem(Value(lp_socket));
    l_socketItem += SocketTypes().creationTime->GetItem(NowText());
    l_socketItem += i_user;
    l_socketItem += SocketTypes().connectionType->GetItem(i_type);
    if (l_obfuscated)
        l_socketItem += SocketTypes().obfuscated->GetGlobalNullItem();
    i_attempt += SocketTypes().attemptStatus->GetItem("connecting");
    i_attempt += l_socketItem;
    // Connecting last: an immediate failure must find the road's items in place.
    lp_socket->connectToHost(QHostAddress(i_user["user_address"].AsUInt()), static_cast<quint16>(l_port));
}

bool PeerMessenger::IsOfflineAddress(ItemPtr i_user)
{
    bool l_obfuscated = false;
    return i_user["user_address"].AsUInt() == 0 || GetUserPort(i_user, l_obfuscated) == 0;
}

void PeerMessenger::OnUserAddress(ItemPtr i_user)
{
    const QString l_name = i_user.AsString();
    const bool l_offline = IsOfflineAddress(i_user);
    if (i_user.IsConnected("connect_to_peer_request"))
    {
        Log(c_category, 1, QStringLiteral("User %1 address arrived").arg(l_name));
        ItemSet l_attempts = d.GetItems(i_user, SocketTypes().attemptStatus->GetItem("getting_address"),
                                        "connect_to_peer_request");
        for (ItemPtr l_attempt : l_attempts)
        {
            const QString l_type = l_attempt["peer_connection_type"].AsString();
            Log(c_category, 2, QStringLiteral("Attempting direct connection of type %1").arg(l_type));
            OpenDirectRoad(l_attempt, i_user, l_type);
        }
        // The attempt's brokered request is out and it runs on; the answers waiting for it no longer hold a
        // place, since the server has said the user cannot be reached.
        if (l_offline && sharedFoldersManager)
            sharedFoldersManager->SearchAnswersReleased(l_name);
    }
    if (!m_answersAwaitingAddress.remove(l_name))
        return;
    if (l_offline)
    {
        Log(c_category, 1,
            QStringLiteral("User %1 is offline, keeping the answers queued without asking for a connection")
                .arg(l_name));
        if (sharedFoldersManager)
            sharedFoldersManager->SearchAnswersUnreachable(l_name);
    }
    else if (i_user.IsConnected(SocketTypes().unsentMessage) && !i_user.IsConnected(SocketTypes().peerSocket))
    {
        if (!sharedFoldersManager || sharedFoldersManager->SearchAnswersMayBroker())
        {
            ConnectToUser(l_name, "P");
            return;
        }
        // A flood of searchers the server reports online but who never answer would spend on brokered
        // requests the window that new searchers' addresses need: the answers take the direct road alone,
        // which costs the server nothing and reaches every searcher whose address answers.
        const ItemPtr l_type = SocketTypes().connectionType->GetItem(QStringLiteral("P"));
        if (d.GetItem(i_user, l_type, "connect_to_peer_request").IsNotNull())
            return;
        Log(c_category, 1,
            QStringLiteral("Attempting direct peer connection of type P to user %1").arg(l_name));
        ItemPtr l_attempt = SocketTypes().attempt->NewItem();
        l_attempt += i_user;
        l_attempt += l_type;
        // Roads to addresses that drop what they are sent would each hold a descriptor until their time-out,
        // while the flood opens more: past as many as there are places, the oldest one still unanswered
        // fails as a refused one does. An address that answers stands up within a round trip.
        if (QTcpSocket* lp_oldest = UnbrokeredRoads::Of(this).OldestWhenFull())
            OnConnectToPeerSocketError(lp_oldest);
        OpenDirectRoad(l_attempt, i_user, QStringLiteral("P"));
        if (QTcpSocket* lp_socket = SocketOf(PartnerOf(l_attempt, SocketTypes().directSocket)))
            UnbrokeredRoads::Of(this).Add(lp_socket);
    }
}

void PeerMessenger::OnConnectToPeerSocketConnected(QTcpSocket* ip_socket)
{
    QTcpSocket* lp_socket = ip_socket;
    if (!lp_socket || !m_liveSockets.contains(lp_socket))
        return;
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    ItemPtr l_item = SocketTypes().directSocket->HasItem(Value(lp_socket));
    if (l_item.IsNull())
    {
        // Its road ended while it was connecting; nobody waits for it, so there is nothing to tell.
        Close(lp_socket, CloseReason::Settled);
        return;
    }
    const bool l_obfuscated = l_item.IsConnected(SocketTypes().obfuscated);
    const QString l_user = l_item["user"].AsString();
    const QString l_type = l_item["peer_connection_type"].AsString();
    Log(c_category, 1,
        QStringLiteral("Direct %1connection of type %2 to user %3 successful")
            .arg(Framing(l_obfuscated), l_type, l_user));
    MemStream l_init = BuildDirectInit(GetSetting("username"), l_type);
    SendMessage(lp_socket, l_init, l_obfuscated);
    disconnect(lp_socket, &QTcpSocket::errorOccurred, this, nullptr);
    ItemPtr l_attempt = l_item["connect_to_peer_request"];
    l_item.Remove();
    if (l_attempt.IsNotNull())
        DisposeOfPeerConnectionRequest(l_attempt);
    disconnect(lp_socket, &QTcpSocket::connected, this, nullptr);
    if (l_type == QLatin1String("P"))
    {
        WatchReadableSocket(lp_socket);
        MakeMessagingConnection(lp_socket, l_user, l_obfuscated);
        return;
    }
    Forget(lp_socket);
    if (l_type == QLatin1String("F"))
        emit FileConnectionAccepted(l_user, lp_socket);
    else
        emit DNetConnectionAccepted(l_user, lp_socket);
    PassOnWaitingBytes(lp_socket);
}

void PeerMessenger::OnConnectToPeerSocketError(QTcpSocket* ip_socket)
{
    QTcpSocket* lp_socket = ip_socket;
    if (!lp_socket || !m_liveSockets.contains(lp_socket))
        return;
    ItemPtr l_item = SocketTypes().directSocket->HasItem(Value(lp_socket));
    Close(lp_socket, CloseReason::Settled);
    if (l_item.IsNull())
        return;
    const QString l_type = l_item["peer_connection_type"].AsString();
    const QString l_user = l_item["user"].AsString();
    Log(c_category, 1, QStringLiteral("Direct connection of type %1 to user %2 failed").arg(l_type, l_user));
    ItemPtr l_attempt = l_item["connect_to_peer_request"];
    l_item.Remove();
    // Answers waiting for a user whose address refuses us hold no place while the brokered road runs on:
    // they stay queued and still leave if the user connects back.
    if (l_type == QLatin1String("P") && sharedFoldersManager)
        sharedFoldersManager->SearchAnswersReleased(l_user);
    if (l_attempt.IsNotNull())
        InspectPeerConnectionRequest(l_attempt);
}

void PeerMessenger::OnPeerConnectionRequest(ItemPtr i_request)
{
    if (i_request.IsConnected("peer_connection_request_socket"))
        return;
    // The server session links the request to its user before it writes the address of the same message:
    // connect once that handler is done, so the request is served from the address it brought.
    const QString l_token = i_request["peer_connection_request_id"].AsString();
    if (m_deferredRequestTokens.contains(l_token))
        return;
    m_deferredRequestTokens.insert(l_token);
    QMetaObject::invokeMethod(
        this, [this, l_token] { AnswerPeerConnectionRequests(l_token); }, Qt::QueuedConnection);
}

void PeerMessenger::AnswerPeerConnectionRequests(QString i_token)
{
    m_deferredRequestTokens.remove(i_token);
    ItemPtr l_id = SocketTypes().requestId->HasItem(i_token);
    if (l_id.IsNull())
        return;
    const PeerSocketTypes& l_types = SocketTypes();
    ItemSet l_requests;
    l_id.GetItems(l_types.request, l_requests);
    for (ItemPtr l_request : l_requests)
    {
        ItemPtr l_user = PartnerOf(l_request, l_types.user);
        if (l_request.IsConnected(l_types.requestSocket) || l_user.IsNull() ||
            !l_user.IsConnected(l_types.userAddress) || PartnerOf(l_request, l_types.connectionType).IsNull())
            continue;
        // Anybody can have the server relay requests to us; each would take a descriptor.
        if (m_liveSockets.size() >= PeerSocketBudget(DescriptorLimit()))
        {
            LogBudgetOnce(QStringLiteral("Too many peer connections, refusing relayed connection requests"));
            if (gp_server)
                gp_server->SendCantConnectToPeer(PartnerOf(l_request, l_types.requestId).AsUInt(),
                                                 l_user.AsString());
            l_request.Remove();
            continue;
        }
        bool l_obfuscated = false;
        const int l_port = GetUserPort(l_user, l_obfuscated);
        if (l_obfuscated)
            l_request += SocketTypes().obfuscated->GetGlobalNullItem();
        QTcpSocket* lp_socket = NewOutgoingSocket();
        connect(lp_socket, &QTcpSocket::connected, this,
                [this, lp_socket]() { OnIndirectResponseSocketConnected(lp_socket); });
        WatchSocketEnd(lp_socket);
        ItemPtr l_socketItem = SocketTypes().requestSocket->NewItem(Value(lp_socket));
        l_request += l_socketItem;
        l_socketItem += SocketTypes().creationTime->GetItem(NowText());
        Log(c_category, 1,
            QStringLiteral("Indirect %1peer connection requested from user %2")
                .arg(Framing(l_obfuscated), l_user.AsString()));
        lp_socket->connectToHost(QHostAddress(PartnerOf(l_user, l_types.userAddress).AsUInt()),
                                 static_cast<quint16>(l_port));
    }
}

void PeerMessenger::OnIndirectResponseSocketConnected(QTcpSocket* ip_socket)
{
    QTcpSocket* lp_socket = ip_socket;
    if (!lp_socket || !m_liveSockets.contains(lp_socket))
        return;
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    ItemPtr l_socketItem = SocketTypes().requestSocket->HasItem(Value(lp_socket));
    ItemPtr l_request = l_socketItem["peer_connection_request"];
    if (l_request.IsNull())
    {
        Close(lp_socket, CloseReason::Ended);
        return;
    }
    const bool l_obfuscated = l_request.IsConnected(SocketTypes().obfuscated);
    const QString l_user = l_request["user"].AsString();
    const QString l_type = l_request["peer_connection_type"].AsString();
    MemStream l_init = BuildIndirectInit(l_request["peer_connection_request_id"].AsUInt());
    SendMessage(lp_socket, l_init, l_obfuscated);
    l_socketItem.Remove();
    Log(c_category, 1,
        QStringLiteral("Response %1connection to indirect request from %2, type %3 opened")
            .arg(Framing(l_obfuscated), l_user, l_type));
    l_request.Remove();
    disconnect(lp_socket, &QTcpSocket::connected, this, nullptr);
    if (l_type == QLatin1String("P"))
    {
        BoundReadAhead(lp_socket);
        connect(lp_socket, &QTcpSocket::readyRead, this,
                [this, lp_socket]() { OnSocketReadyToRead(lp_socket); });
        MakeMessagingConnection(lp_socket, l_user, l_obfuscated);
    }
    else if (l_type == QLatin1String("F"))
    {
        BoundReadAhead(lp_socket);
        connect(lp_socket, &QTcpSocket::readyRead, this,
                [this, lp_socket]() { OnSocketReadyToRead(lp_socket); });
        PeerFrameReader& l_reader = m_socketBufferInfos[lp_socket];
        l_reader.SetObfuscated(l_obfuscated);
        l_reader.SetAwaitingFileToken(true);
        l_reader.SetUser(l_user);
        BeginHandshake(lp_socket);
        if (lp_socket->bytesAvailable() > 0)
            ReadNextTurn(lp_socket);
    }
    else if (l_type == QLatin1String("D"))
    {
        disconnect(lp_socket, nullptr, this, nullptr);
        Forget(lp_socket);
        emit DNetConnectionRequested(l_user, lp_socket);
        PassOnWaitingBytes(lp_socket);
    }
    else
    {
        // Nobody would ever serve it; the connection itself worked, so the server hears nothing.
        Log(c_category, 1,
            QStringLiteral("Unknown connection type %1 on indirect connection, disposing of socket")
                .arg(l_type));
        // The init goes out first: the requester learns its request was answered, and abort() would drop it.
        lp_socket->flush();
        Close(lp_socket, CloseReason::Ended);
    }
}

void PeerMessenger::MakeMessagingConnection(QTcpSocket* ip_socket, const QString& i_user, bool i_obfuscated)
{
    // A messaging connection has finished its handshake, whichever side opened it.
    EndHandshake(ip_socket);
    ItemPtr l_peer = SocketTypes().peerSocket->NewItem(Value(ip_socket));
    l_peer += SocketTypes().user->GetItem(i_user);
    l_peer += SocketTypes().openTime->GetItem(NowText());
    if (i_obfuscated)
        l_peer += SocketTypes().obfuscated->GetGlobalNullItem();
    SendUnsentMessages(i_user);
    if (sharedFoldersManager)
        sharedFoldersManager->SearchAnswersReleased(i_user);
}

bool PeerMessenger::HandleInit(QTcpSocket* ip_socket, MemStream& io_message)
{
    ItemPtr l_item = SocketTypes().uninitializedSocket->HasItem(Value(ip_socket));
    const bool l_obfuscated = l_item.IsConnected(SocketTypes().obfuscated);
    l_item.Remove();
    const QString l_framing = Framing(l_obfuscated);
    const auto l_fail = [&]
    {
        Log(c_category, 1,
            QStringLiteral("Failure initializing %1peer connection, disposing of socket").arg(l_framing));
        return false;
    };
    PeerInit l_init;
    const PeerInitResult l_result = DecodePeerInit(io_message, l_init);
    if (l_result == PeerInitResult::MissingDirection)
    {
        Log(c_category, 1,
            QStringLiteral("Failed to read direction from new %1peer connection").arg(l_framing));
        return l_fail();
    }
    if (l_result == PeerInitResult::MissingDirectField)
        return l_fail();
    if (l_result == PeerInitResult::MissingToken)
    {
        Log(c_category, 1,
            QStringLiteral("Failed to read req from %1indirect peer connection").arg(l_framing));
        return l_fail();
    }
    PeerFrameReader& l_reader = m_socketBufferInfos[ip_socket];
    if (l_init.IsDirect())
    {
        const QString& l_user = l_init.m_user;
        if (l_init.m_type == QLatin1String("P"))
        {
            Log(c_category, 1,
                QStringLiteral("Accepted %1messaging connection to user %2").arg(l_framing, l_user));
            MakeMessagingConnection(ip_socket, l_user, l_obfuscated);
        }
        else if (l_init.m_type == QLatin1String("F"))
        {
            Log(c_category, 1,
                QStringLiteral("Accepted %1file connection to user %2").arg(l_framing, l_user));
            l_reader.SetAwaitingFileToken(true);
            l_reader.SetUser(l_user);
        }
        else if (l_init.m_type == QLatin1String("D"))
        {
            Log(c_category, 1,
                QStringLiteral("Accepted %1DNet connection to user %2").arg(l_framing, l_user));
            disconnect(ip_socket, nullptr, this, nullptr);
            l_reader.SetHandedOver(true);
            LiftReadAhead(ip_socket);
            emit DNetConnectionRequested(l_user, ip_socket);
        }
        Log(c_category, 1,
            QStringLiteral("Peer %1connection of type %2 opened from user %3")
                .arg(l_framing, l_init.m_type, l_user));
        return l_result == PeerInitResult::Ok ? true : l_fail();
    }
    ItemPtr l_indirect = SocketTypes().indirectAttempt->HasItem(Value(l_init.m_token));
    if (l_indirect.IsNull())
    {
        Log(c_category, 1, QStringLiteral("Req sent on %1indirect peer connection not found").arg(l_framing));
        return l_fail();
    }
    const QString l_user = l_indirect["user"].AsString();
    const QString l_type = l_indirect["peer_connection_type"].AsString();
    ItemPtr l_attempt = l_indirect["connect_to_peer_request"];
    l_indirect.Remove();
    if (l_attempt.IsNotNull())
        DisposeOfPeerConnectionRequest(l_attempt);
    Log(c_category, 1,
        QStringLiteral("Found req, accepted %1indirect connection to user %2, connection type %3")
            .arg(l_framing, l_user, l_type));
    if (l_type == QLatin1String("P"))
        MakeMessagingConnection(ip_socket, l_user, l_obfuscated);
    else if (l_type == QLatin1String("F") || l_type == QLatin1String("D"))
    {
        disconnect(ip_socket, nullptr, this, nullptr);
        l_reader.SetHandedOver(true);
        LiftReadAhead(ip_socket);
        if (l_type == QLatin1String("F"))
            emit FileConnectionAccepted(l_user, ip_socket);
        else
            emit DNetConnectionAccepted(l_user, ip_socket);
    }
    else
        return l_fail();
    return true;
}

void PeerMessenger::DisposeOfPeerConnectionRequest(ItemPtr i_request)
{
    Log(c_category, 1,
        QStringLiteral("Disposing of peer connection request of type %1 to user %2")
            .arg(i_request["peer_connection_type"].AsString(), i_request["user"].AsString()));
    i_request.Remove();
}

void PeerMessenger::InspectPeerConnectionRequest(ItemPtr i_request)
{
    const QString l_type = i_request["peer_connection_type"].AsString();
    const QString l_user = i_request["user"].AsString();
    Log(c_category, 1,
        QStringLiteral("Inspecting peer connection request of type %1 to user %2 for possible removal.")
            .arg(l_type, l_user));
    if (i_request.IsConnected("connect_to_peer_request_socket"))
    {
        Log(c_category, 2, QStringLiteral("Socket found. Not removing request."));
        return;
    }
    if (i_request.IsConnected("indirect_connect_to_peer_request"))
    {
        Log(c_category, 2, QStringLiteral("Indirect request found. Not removing request."));
        return;
    }
    Log(c_category, 2, QStringLiteral("Neither socket nor indirect request found. Removing."));
    i_request.Remove();
    emit ConnectionToUserFailed(l_user, l_type);
}

void PeerMessenger::OnIndirectPeerConnectionFailure(uint i_req)
{
    ItemPtr l_indirect = SocketTypes().indirectAttempt->HasItem(Value(i_req));
    if (l_indirect.IsNull())
        return;
    Log(c_category, 1,
        QStringLiteral("Indirect connection of type %1 to user %2 failed")
            .arg(l_indirect["peer_connection_type"].AsString(), l_indirect["user"].AsString()));
    ItemPtr l_attempt = l_indirect["connect_to_peer_request"];
    l_indirect.Remove();
    if (l_attempt.IsNotNull())
        InspectPeerConnectionRequest(l_attempt);
}

void PeerMessenger::EveryHalfMinute()
{
    const QDateTime l_now = Now();
    m_budgetLogged = false;
    // Peers that stopped reading while nothing more is sent to anyone still go once all hold too much.
    KeepPendingWithinTotal(nullptr, 0);
    for (QTcpSocket* lp_socket : m_quietUnknown.keys())
        SummariseUnknown(lp_socket);
    for (ItemPtr l_unsent : SocketTypes().unsentMessage->GetItems())
        if (Expired(AgeOf(PartnerOf(l_unsent, SocketTypes().sendTime), l_now), Limits::unsentMessageLimitMs))
        {
            MemStream* lp_stream = l_unsent.AsPtr<MemStream>();
            if (m_unsentStreams.remove(lp_stream))
                delete lp_stream;
            l_unsent.Remove();
        }
    // An address the server never answered is no longer awaited once the answers that waited for it are gone.
    for (auto l_it = m_answersAwaitingAddress.begin(); l_it != m_answersAwaitingAddress.end();)
    {
        const ItemPtr l_user = SocketTypes().user->HasItem(Value(*l_it));
        if (l_user.IsNull() || !l_user.IsConnected(SocketTypes().unsentMessage))
            l_it = m_answersAwaitingAddress.erase(l_it);
        else
            ++l_it;
    }
    for (ItemPtr l_indirect : SocketTypes().indirectAttempt->GetItems())
        if (Expired(AgeOf(PartnerOf(l_indirect, SocketTypes().sendTime), l_now), Limits::peerRoadLimitMs))
        {
            Log(c_category, 1,
                QStringLiteral("Indirect connection request of type %1 to %2 expired, removing.")
                    .arg(l_indirect["peer_connection_type"].AsString(), l_indirect["user"].AsString()));
            ItemPtr l_attempt = l_indirect["connect_to_peer_request"];
            l_indirect.Remove();
            if (l_attempt.IsNotNull())
                InspectPeerConnectionRequest(l_attempt);
        }
    for (ItemPtr l_direct : SocketTypes().directSocket->GetItems())
        if (Expired(AgeOf(PartnerOf(l_direct, SocketTypes().creationTime), l_now), Limits::peerRoadLimitMs))
        {
            ItemPtr l_attempt = l_direct["connect_to_peer_request"];
            Log(c_category, 1,
                QStringLiteral("Direct connection attempt of type %1 to %2 timed out, closing.")
                    .arg(l_direct["peer_connection_type"].AsString(), l_direct["user"].AsString()));
            QTcpSocket* lp_socket = SocketOf(l_direct);
            l_direct.Remove();
            if (lp_socket)
                Close(lp_socket, CloseReason::Settled);
            if (l_attempt.IsNotNull())
                InspectPeerConnectionRequest(l_attempt);
        }
    for (ItemPtr l_answer : SocketTypes().requestSocket->GetItems())
        if (Expired(AgeOf(PartnerOf(l_answer, SocketTypes().creationTime), l_now), Limits::peerRoadLimitMs))
        {
            ItemPtr l_request = l_answer["peer_connection_request"];
            Log(c_category, 1,
                QStringLiteral("Indirect connection attempt of type %1 to %2 timed out, closing.")
                    .arg(l_request["peer_connection_type"].AsString(), l_request["user"].AsString()));
            // A socket still connecting would not report a close() for a long time: end it here, so the
            // server gets its one failure report now.
            if (QTcpSocket* lp_socket = SocketOf(l_answer))
                Close(lp_socket, CloseReason::Ended);
            else
                l_answer.Remove();
        }
    for (ItemPtr l_peer : SocketTypes().peerSocket->GetItems())
    {
        ItemPtr l_time = PartnerOf(l_peer, SocketTypes().activityTime);
        QDateTime* lp_time = l_time.IsNotNull() ? l_time.AsPtr<QDateTime>() : nullptr;
        if (!lp_time || !m_activityTimes.contains(lp_time) ||
            !Expired(lp_time->msecsTo(l_now), Limits::peerIdleLimitMs))
            continue;
        Log(c_category, 1,
            QStringLiteral("Peer connection to user %1 expired, closing.").arg(l_peer["user"].AsString()));
        if (QTcpSocket* lp_socket = SocketOf(l_peer))
            Close(lp_socket, CloseReason::Ended);
        else
            l_peer.Remove();
    }
    // The first slice, bounded by its count, closes at once as the tick's own work; a longer sweep goes on
    // in later turns.
    if (!m_handshakeSweep.IsActive() && CloseExpiredHandshakes(QDeadlineTimer(QDeadlineTimer::Forever)))
        m_handshakeSweep = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                           { return CloseExpiredHandshakes(i_deadline); });
    // Accepting may have paused while no socket came free: the pause ends here only once it has run its
    // time on the clock, as its own timer would end it. Ending it at any tick would let a listener out of
    // descriptors fail again as soon as the tick came, however short the pause had been.
    EndAcceptPauseIfDue();
}

bool PeerMessenger::CloseExpiredHandshakes(const QDeadlineTimer& i_deadline)
{
    // Connections that never finish their handshake would otherwise stay for ever; they go quietly, with
    // one line for all of them, a slice of them in each turn.
    const QDateTime l_now = Now();
    int l_closed = 0;
    bool l_more = false;
    // Handshakes begin in the clock's order and all have the one limit: the first one still in time ends
    // the walk, so a sweep looks at those it closes and one more, however many are under way.
    while (!m_unfinished.empty())
    {
        QTcpSocket* lp_socket = m_unfinished.front();
        ++m_handshakesLookedAt;
        if (!Expired(m_handshakes.value(lp_socket).start.msecsTo(l_now), Limits::handshakeLimitMs))
            break;
        if (l_closed == Limits::handshakeClosesPerTurn || (l_closed > 0 && i_deadline.hasExpired()))
        {
            l_more = true;
            break;
        }
        // Closing forgets the socket, which takes it out of the line; one no longer live leaves it here.
        Close(lp_socket, CloseReason::Unfinished);
        EndHandshake(lp_socket);
        ++l_closed;
    }
    m_expiredHandshakesClosed += l_closed;
    if (l_more)
        return true;
    if (m_expiredHandshakesClosed > 0)
        Log(c_category, 1,
            QStringLiteral("Closed %1 peer connections that did not finish their handshake in time")
                .arg(m_expiredHandshakesClosed));
    m_expiredHandshakesClosed = 0;
    // Each socket it closed has already let accepting go on; a sweep that closed none frees no descriptor.
    EndAcceptPauseIfDue();
    return false;
}
