#include "peers/PeerMessenger.h"

#include "peers/DescriptorBudget.h"
#include "peers/PeerFraming.h"
#include "peers/PeerMessages.h"
#include "peers/PeerNetworkTypes.h"
#include "peers/PeerSocketTypes.h"
#include "peers/SocketReset.h"
#include "server/ReadAhead.h"
#include "server/Server.h"
#include "sharing/SearchAnswerBudget.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Limits.h"
#include "store/MemoryTrim.h"
#include "store/TypeHandles.h"
#include "store/PathNode.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>


#include <sys/socket.h>
#include <unistd.h>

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

// Every messaging connection stands as a `peer_socket` beside its user.
class MessengerLinks : public MessagingLinks
{
public:
    bool HasMessagingConnection(const QString& i_user) const override
    {
        const ItemPtr l_user = SocketTypes().user->HasItem(Value(i_user));
        return l_user.IsNotNull() && l_user.IsConnected(SocketTypes().peerSocket);
    }
};

MessengerLinks g_links;

} // namespace

PeerMessenger::PeerMessenger()
{
    peerMessenger = this;
    g_peerMessengerDeleted = false;
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &PeerMessenger::OnConnectedToServer);
    DeclarePeerNetworkTypes();
    Type* lp_peerSocket = SocketTypes().peerSocket;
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
    m_releaseHeap.setSingleShot(true);
    // After the closed sockets' deferred deletion has run.
    m_releaseHeap.setInterval(1000);
    connect(&m_releaseHeap, &QTimer::timeout, this, [] { RequestMemoryTrim(); });
    m_acceptPause.setSingleShot(true);
    connect(&m_acceptPause, &QTimer::timeout, this, &PeerMessenger::EndAcceptPauseIfDue);
    std::srand(static_cast<unsigned>(Now().toSecsSinceEpoch()));
    InstallMessagingLinks(&g_links);
    // Answers that waited for a failed messaging connection no longer ask for one.
    connect(this, &PeerMessenger::ConnectionToUserFailed, this,
            [](const QString& i_user, const QString& i_type)
            {
                if (i_type == QLatin1String("P") && sharedFoldersManager)
                    sharedFoldersManager->SearchAnswersReleased(i_user);
            });
}

PeerMessenger::~PeerMessenger()
{
    g_peerMessengerDeleted = true;
    // Only our own links go: another messenger's stay.
    MessagingLinks* lp_installed = InstallMessagingLinks(nullptr);
    if (lp_installed != &g_links)
        InstallMessagingLinks(lp_installed);
    m_socketBufferInfos.clear();
    // Unwatched before the listeners close their descriptors.
    delete mp_acceptWatch;
    delete mp_obfuscatedAcceptWatch;
    mp_acceptWatch = nullptr;
    mp_obfuscatedAcceptWatch = nullptr;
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
    // The listeners' own accepting stays paused: a failed accept there is retried on every pass of the loop
    // while the connection waits in the queue, so running out of descriptors would keep the process busy.
    // Each listener's queue is watched here instead.
    WatchListener(m_server, mp_acceptWatch, &PeerMessenger::OnNewConnection);
    WatchListener(m_obfuscatedServer, mp_obfuscatedAcceptWatch, &PeerMessenger::OnNewObfuscatedConnection);
}

void PeerMessenger::WatchListener(QTcpServer& io_listener, QSocketNotifier*& iop_watch,
                                  void (PeerMessenger::*ip_slot)())
{
    if (!io_listener.isListening() || iop_watch)
        return;
    io_listener.pauseAccepting();
    iop_watch = new QSocketNotifier(io_listener.socketDescriptor(), QSocketNotifier::Read, &io_listener);
    iop_watch->setEnabled(!m_acceptPaused);
    connect(iop_watch, &QSocketNotifier::activated, this, ip_slot);
}

void PeerMessenger::PauseAccepting()
{
    ++m_acceptFailures;
    m_acceptPaused = true;
    for (QSocketNotifier* lp_watch : {mp_acceptWatch, mp_obfuscatedAcceptWatch})
        if (lp_watch)
            lp_watch->setEnabled(false);
    LogBudgetOnce(QStringLiteral("Out of descriptors, not accepting peer connections for now"));
    m_acceptPausedAtMs = NowMs();
    m_acceptPause.start(Limits::acceptPauseMs);
}

void PeerMessenger::EndAcceptPauseIfDue()
{
    if (!m_acceptPaused)
        return;
    // The clock decides, the timer only wakes us: a loop that ran late must not end the pause early for a
    // test that moves the clock, and a clock set back does not hold accepting off.
    const qint64 l_paused = NowMs() - m_acceptPausedAtMs;
    if (l_paused >= Limits::acceptPauseMs || l_paused < 0)
        ResumeAccepting();
    else
        m_acceptPause.start(int(Limits::acceptPauseMs - l_paused));
}

void PeerMessenger::ResumeAccepting()
{
    if (!m_acceptPaused)
        return;
    m_acceptPaused = false;
    m_acceptPause.stop();
    for (QSocketNotifier* lp_watch : {mp_acceptWatch, mp_obfuscatedAcceptWatch})
        if (lp_watch)
            lp_watch->setEnabled(true);
}

void PeerMessenger::LogBudgetOnce(const QString& i_message)
{
    if (m_budgetLogged)
        return;
    m_budgetLogged = true;
    Log(c_category, 1, i_message);
}

qint64 PeerMessenger::PendingBytes() const
{
    qint64 l_pending = m_feeds.HeldBytes();
    for (QTcpSocket* lp_socket : m_liveSockets)
        l_pending += lp_socket->bytesToWrite();
    return l_pending;
}

void PeerMessenger::BeginHandshake(QTcpSocket* ip_socket)
{
    if (m_handshakes.contains(ip_socket))
        return;
    m_handshakes.insert(ip_socket, Handshake{Now(), m_unfinished.insert(m_unfinished.end(), ip_socket)});
}

bool PeerMessenger::EndHandshake(QTcpSocket* ip_socket)
{
    const auto l_found = m_handshakes.constFind(ip_socket);
    if (l_found == m_handshakes.constEnd())
        return false;
    m_unfinished.erase(l_found->place);
    m_handshakes.erase(l_found);
    return true;
}

void PeerMessenger::KeepWithinBudget()
{
    const int l_limit = DescriptorLimit();
    const int l_sockets = PeerSocketBudget(l_limit);
    const int l_handshakes = UnfinishedHandshakeBudget(l_limit);
    bool l_closed = false;
    while (!m_unfinished.empty() &&
           (UnfinishedHandshakeCount() > l_handshakes || m_liveSockets.size() > l_sockets))
    {
        Close(m_unfinished.front(), CloseReason::Unfinished);
        l_closed = true;
    }
    // Only standing connections are left over the budget: the one that has been quiet longest goes.
    while (m_liveSockets.size() > l_sockets)
    {
        ItemPtr l_quietest;
        QDateTime l_quietSince;
        for (ItemPtr l_peer : SocketTypes().peerSocket->GetItems())
        {
            ItemPtr l_time = PartnerOf(l_peer, SocketTypes().activityTime);
            if (!SocketOf(l_peer) || l_time.IsNull() || !m_activityTimes.contains(l_time.AsPtr<QDateTime>()))
                continue;
            const QDateTime l_since = *l_time.AsPtr<QDateTime>();
            if (l_quietest.IsNull() || l_since < l_quietSince)
            {
                l_quietest = l_peer;
                l_quietSince = l_since;
            }
        }
        if (l_quietest.IsNull())
            break;
        Close(SocketOf(l_quietest), CloseReason::Ended);
        l_closed = true;
    }
    if (l_closed)
        LogBudgetOnce(QStringLiteral("Too many peer connections, closing the oldest unfinished or quietest"));
}

void PeerMessenger::ListenOn(QTcpServer& io_listener, int i_port)
{
    if (!IsPort(i_port) || io_listener.isListening())
        return;
    // Many users may connect at once (a search answered by hundreds): a short accept queue would drop their
    // handshakes and make each wait out a retransmission of a second or more.
    io_listener.setListenBacklogSize(Limits::peerListenBacklog);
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
    if (!io_listener.isListening())
        return;
    for (;;)
    {
        const int l_descriptor =
            ::accept4(int(io_listener.socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (l_descriptor < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // The connection stays queued; it is taken once a descriptor comes free.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                PauseAccepting();
            return;
        }
        // A child of its listener, as the listener's own accepting would make it.
        QTcpSocket* lp_socket = new QTcpSocket(&io_listener);
        if (!lp_socket->setSocketDescriptor(l_descriptor))
        {
            ::close(l_descriptor);
            delete lp_socket;
            continue;
        }
        lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        WatchReadableSocket(lp_socket);
        m_liveSockets.insert(lp_socket);
        ItemPtr l_item = SocketTypes().uninitializedSocket->NewItem(Value(lp_socket));
        if (i_obfuscated)
            l_item += SocketTypes().obfuscated->GetGlobalNullItem();
        BeginHandshake(lp_socket);
        // A flood of connections must not take every descriptor the process has.
        KeepWithinBudget();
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
    i_item += SocketTypes().activityTime->GetItem(Value(lp_time));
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
    // Its place in the reading queues is passed over when reached.
    m_readNextTurn.remove(ip_socket);
    m_endedUnread.remove(ip_socket);
    SummariseUnknown(ip_socket);
    EndHandshake(ip_socket);
    m_writtenTotals.remove(ip_socket);
    m_sendProgress.remove(ip_socket);
    m_feeds.Drop(ip_socket);
    m_drainWatched.remove(ip_socket);
    m_feedWindows.remove(ip_socket);
    m_pendingAnswers.remove(ip_socket);
    if (mp_answerSocket == ip_socket)
        mp_answerSocket = nullptr;
    // A descriptor came free.
    ResumeAccepting();
}

void PeerMessenger::WatchSocketEnd(QTcpSocket* ip_socket)
{
    connect(ip_socket, &QTcpSocket::errorOccurred, this,
            [this, ip_socket](QAbstractSocket::SocketError i_error) { OnSocketError(ip_socket, i_error); });
    connect(ip_socket, &QTcpSocket::disconnected, this, [this, ip_socket]() { OnSocketClosed(ip_socket); });
}

void PeerMessenger::WatchReadableSocket(QTcpSocket* ip_socket)
{
    BoundReadAhead(ip_socket);
    connect(ip_socket, &QTcpSocket::readyRead, this, [this, ip_socket]() { OnSocketReadyToRead(ip_socket); });
    WatchSocketEnd(ip_socket);
}

void PeerMessenger::BoundReadAhead(QTcpSocket* ip_socket)
{
    ip_socket->setReadBufferSize(Limits::peerReadAhead);
}

void PeerMessenger::LiftReadAhead(QTcpSocket* ip_socket)
{
    // A transfer reads as fast as its socket fills; the distributed network sets its own bound.
    ip_socket->setReadBufferSize(0);
}

void PeerMessenger::OnSocketClosed(QTcpSocket* ip_socket)
{
    if (!KeepForUnreadBytes(ip_socket))
        Close(ip_socket, CloseReason::Ended);
}

void PeerMessenger::OnSocketError(QTcpSocket* ip_socket, QAbstractSocket::SocketError i_error)
{
    if (i_error != QAbstractSocket::RemoteHostClosedError || !KeepForUnreadBytes(ip_socket))
        Close(ip_socket, CloseReason::Ended);
}

bool PeerMessenger::KeepForUnreadBytes(QTcpSocket* ip_socket)
{
    if (g_peerMessengerDeleted || !m_liveSockets.contains(ip_socket))
        return false;
    // What the peer sent before it closed still waits in the socket, unread until the reading task's turn;
    // closing now would drop its last messages. The task closes it once they are handled.
    if (!m_readNextTurn.contains(ip_socket) && ip_socket->bytesAvailable() == 0)
        return false;
    m_endedUnread.insert(ip_socket);
    ReadNextTurn(ip_socket);
    return true;
}

void PeerMessenger::Close(QTcpSocket* ip_socket, CloseReason i_reason)
{
    if (g_peerMessengerDeleted || !ip_socket || !m_liveSockets.contains(ip_socket))
        return;
    disconnect(ip_socket, nullptr, this, nullptr);
    // Each socket also took its read and write buffers' chunks from the heap, even when its peer's close
    // had already emptied them.
    m_releasedUnsent += ip_socket->bytesToWrite() + Limits::closedSocketHeapBytes;
    m_countedPending = std::max<qint64>(0, m_countedPending - ip_socket->bytesToWrite());
    if (m_releasedUnsent >= Limits::heapReleaseBytes)
    {
        m_releasedUnsent = 0;
        m_releaseHeap.start();
    }
    // A peer that does not read would keep what it left unread in the system's buffer for as long as it
    // likes, and never learn that it was dropped; abort() also ends a socket still connecting at once.
    if (i_reason == CloseReason::NotReading)
        ResetConnection(ip_socket);
    else
        ip_socket->abort();
    ip_socket->deleteLater();
    // The socket is forgotten whatever a removal's handler throws: left among the live sockets once
    // deleted, it would be written to, counted and read from after its deletion.
    try
    {
        if (i_reason == CloseReason::Unfinished)
        {
            // Without the disposal's lines: a flood of strangers must not fill the log.
            ItemPtr l_item = SocketTypes().uninitializedSocket->HasItem(Value(ip_socket));
            if (l_item.IsNotNull())
                l_item.Remove();
        }
        else if (i_reason != CloseReason::Settled)
            ForgetItems(ip_socket);
    }
    catch (...)
    {
        Log(c_category, 1,
            QStringLiteral(
                "Removing what named a closed socket failed (%1); the socket was closed all the same")
                .arg(TurnScheduler::DescribeThrown()));
    }
    Forget(ip_socket);
}

void PeerMessenger::ForgetItems(QTcpSocket* ip_socket)
{
    Log(c_category, 1, QStringLiteral("Disposing of socket"));
    // Items removed below stay allocated until the walk ends, so one that a removal's handlers took
    // away first is passed over rather than touched.
    StoreWalk l_walk;
    const Value l_address(ip_socket);
    ItemPtr l_requestSocket = SocketTypes().requestSocket->HasItem(l_address);
    ItemPtr l_uninitialized = SocketTypes().uninitializedSocket->HasItem(l_address);
    ItemPtr l_peer = SocketTypes().peerSocket->HasItem(l_address);
    ItemPtr l_direct = SocketTypes().directSocket->HasItem(l_address);
    // What one removal's handler throws costs the others nothing: each item naming the socket goes, and the
    // first failure is passed on once all have gone.
    std::exception_ptr l_thrown;
    const auto l_remove = [&l_thrown](const ItemPtr& i_item)
    {
        try
        {
            if (i_item.IsNotNull())
                i_item.Remove();
        }
        catch (...)
        {
            KeepFirstThrown(l_thrown);
        }
    };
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
            l_remove(l_request);
        }
        else
            Log(c_category, 2, QStringLiteral("Request not found"));
    }
    else if (l_uninitialized.IsNotNull())
        Log(c_category, 2, QStringLiteral("Identified as uninitialized socket"));
    else if (l_peer.IsNotNull())
        Log(c_category, 2, QStringLiteral("Identified as peer socket"));
    else
        Log(c_category, 2, QStringLiteral("Socket not identified"));
    // Every item that names the socket goes, whichever of them identified it.
    for (const ItemPtr* lp_item : {&l_requestSocket, &l_uninitialized, &l_peer, &l_direct})
        l_remove(*lp_item);
    if (l_thrown)
        std::rethrow_exception(l_thrown);
}

bool PeerMessenger::SendMessage(QTcpSocket* ip_socket, MemStream& i_message, bool i_obfuscated)
{
    if (!ip_socket)
        return false;
    const qint64 l_frameSize = qint64(i_message.GetWriteIndex()) + (i_obfuscated ? 8 : 4);
    const bool l_shareList = CodeOfBuiltMessage(i_message) == PM_SHARED_FILE_LIST;
    const PeerSendFeeds::Pace l_pace =
        l_shareList ? PeerSendFeeds::Pace::Paced : PeerSendFeeds::Pace::Message;
    if (!IsWithinPendingBudget(ip_socket, l_frameSize, l_pace))
    {
        const ItemPtr l_peer = SocketTypes().peerSocket->HasItem(Value(ip_socket));
        Log(c_category, 1,
            QStringLiteral("Connection to user %1 does not take what is sent, disposing of socket")
                .arg(l_peer["user"].AsString()));
        Close(ip_socket, CloseReason::NotReading);
        return false;
    }
    // The wait of a socket that had nothing waiting starts with this frame, not at the next count.
    NoteProgress(ip_socket, NowMs());
    qint64 l_written = 0;
    const qint64 l_after = ip_socket->bytesToWrite() + l_frameSize;
    if (!m_feeds.IsWaiting(ip_socket) &&
        (l_after <= Limits::peerFeedFirstWindow || l_after <= FeedWindow(ip_socket)))
    {
        const QByteArray l_frame = i_obfuscated ? BuildPeerFrame(i_message, true) : PlainFrame(i_message);
        if (i_obfuscated)
            m_framedBytes += l_frame.size();
        l_written = l_frame.isEmpty() ? -1 : ip_socket->write(l_frame);
        if (l_written == -1)
        {
            Log(c_category, 1,
                QStringLiteral("Error writing message to socket: %1").arg(ip_socket->errorString()));
            return false;
        }
        WatchDrain(ip_socket);
    }
    else
    {
        // Behind what already waits, and handed to the socket as it drains: a list sent to many askers stays
        // one list, however slowly each of them reads it.
        const QByteArray l_frame = PlainFrame(i_message);
        if (l_frame.isEmpty())
            return false;
        m_feeds.Queue(ip_socket, l_frame, i_obfuscated, i_obfuscated ? DrawObfuscationKey() : 0, l_pace);
        WatchDrain(ip_socket);
        FeedSocket(ip_socket);
    }
    quint64& l_total = m_writtenTotals[ip_socket];
    l_total += static_cast<quint64>(l_frameSize);
    if (m_capturingAnswer)
    {
        mp_answerSocket = ip_socket;
        m_answerEnd = l_total;
    }
    // A list answers the request for it however long after the request it was packed, and a request that
    // comes again before it has left is answered by it.
    if (l_shareList)
        RememberAnswer(ip_socket,
                       PendingAnswer{PM_GET_SHARED_FILE_LIST, c_shareListRequest, ip_socket, l_total});
    KeepPendingWithinTotal(ip_socket, l_written);
    return true;
}

void PeerMessenger::WatchDrain(QTcpSocket* ip_socket)
{
    if (m_drainWatched.contains(ip_socket))
        return;
    m_drainWatched.insert(ip_socket);
    connect(ip_socket, &QTcpSocket::bytesWritten, this,
            [this, ip_socket](qint64 i_bytes)
            {
                m_countedPending = std::max<qint64>(0, m_countedPending - i_bytes);
                m_drainsSeen += i_bytes;
                FeedSocket(ip_socket);
            });
}

void PeerMessenger::FeedSocket(QTcpSocket* ip_socket)
{
    // Entered again from the drain that a flush below reports.
    if (mp_feeding == ip_socket)
        return;
    QTcpSocket* const lp_outer = mp_feeding;
    mp_feeding = ip_socket;
    // Each slice is pushed on to the system at once, so a reader on a fast link takes as much per turn as
    // its system buffer holds, while the socket itself never holds more than the window.
    while (m_feeds.IsWaiting(ip_socket) && m_liveSockets.contains(ip_socket))
    {
        const QByteArray l_slice = m_feeds.Take(ip_socket, FeedWindow(ip_socket) - ip_socket->bytesToWrite());
        if (l_slice.isEmpty())
            break;
        if (ip_socket->write(l_slice) != l_slice.size())
        {
            // The socket failed; its end closes it.
            Log(c_category, 1,
                QStringLiteral("Error writing message to socket: %1").arg(ip_socket->errorString()));
            m_feeds.Drop(ip_socket);
            break;
        }
        m_countedPending += l_slice.size();
        const qint64 l_before = ip_socket->bytesToWrite();
        const qint64 l_seen = m_drainsSeen;
        const bool l_taken = ip_socket->flush();
        // A drain reported while a drain is being reported is not reported again.
        if (m_liveSockets.contains(ip_socket))
            m_countedPending = std::max<qint64>(
                0, m_countedPending - std::max<qint64>(0, l_before - ip_socket->bytesToWrite() -
                                                              (m_drainsSeen - l_seen)));
        if (!l_taken)
            break;
    }
    mp_feeding = lp_outer;
}

qint64 PeerMessenger::FeedWindow(QTcpSocket* ip_socket)
{
    FeedWindowState& l_window = m_feedWindows[ip_socket];
    if (l_window.m_bytes >= Limits::peerFeedWindow)
        return l_window.m_bytes;
    // What the peer acknowledged, not what the system took: a peer that never reads is handed its whole first
    // window at once by the system's buffer, but acknowledges no more than its own small buffer holds.
    const qint64 l_taken = qint64(m_writtenTotals.value(ip_socket)) - PendingOf(ip_socket) -
                           qint64(SystemUnacknowledgedBytes(ip_socket));
    while (l_window.m_bytes < Limits::peerFeedWindow &&
           l_taken - l_window.m_takenAtGrowth >= l_window.m_bytes)
    {
        l_window.m_takenAtGrowth += l_window.m_bytes;
        l_window.m_bytes = std::min<qint64>(2 * l_window.m_bytes, Limits::peerFeedWindow);
    }
    return l_window.m_bytes;
}

void PeerMessenger::NoteProgress(QTcpSocket* ip_socket, qint64 i_nowMs)
{
    const quint64 l_written = m_writtenTotals.value(ip_socket);
    // What the peer has taken: what it acknowledged, not what this client handed to the system, whose buffer
    // may hold megabytes that a slow reader empties long after this client's own wait ended.
    const quint64 l_left = l_written - static_cast<quint64>(PendingOf(ip_socket)) -
                           static_cast<quint64>(SystemUnacknowledgedBytes(ip_socket));
    auto l_progress = m_sendProgress.find(ip_socket);
    if (l_progress == m_sendProgress.end())
        m_sendProgress.insert(ip_socket, SendProgress{l_left, l_written, i_nowMs});
    // Bytes left, or there was nothing to leave when last seen: the wait starts now.
    else if (l_progress->m_left != l_left || l_progress->m_left == l_progress->m_written)
        *l_progress = SendProgress{l_left, l_written, i_nowMs};
}

qint64 PeerMessenger::PendingOf(QTcpSocket* ip_socket) const
{
    return ip_socket->bytesToWrite() + m_feeds.WaitingBytes(ip_socket);
}

QByteArray PeerMessenger::PlainFrame(const MemStream& i_message)
{
    // A kept share list goes to every asker: framed anew for each, a thousand askers would each cost a
    // copy of the whole list in one turn. Sockets and feeds share the one frame's bytes.
    const bool l_shared = i_message.GetWriteIndex() >= Limits::sharedFrameBytes;
    if (l_shared && m_sharedFrameSource.GetBuffer() == i_message.GetBuffer() &&
        m_sharedFrameWrites == i_message.GetWriteCount() &&
        size_t(m_sharedFrame.size()) == i_message.GetWriteIndex() + 4)
        return m_sharedFrame;
    QByteArray l_frame = BuildPeerFrame(i_message, false);
    m_framedBytes += l_frame.size();
    if (l_shared)
    {
        m_sharedFrameSource = i_message;
        m_sharedFrameWrites = i_message.GetWriteCount();
        m_sharedFrame = l_frame;
    }
    return l_frame;
}

void PeerMessenger::KeepPendingWithinTotal(QTcpSocket* ip_written, qint64 i_written)
{
    m_countedPending += std::max<qint64>(0, i_written);
    if (m_countedPending + m_feeds.HeldBytes() <= m_pendingTotalBudget)
        return;
    const qint64 l_nowMs = NowMs();
    qint64 l_total = 0;
    for (QTcpSocket* lp_socket : std::as_const(m_liveSockets))
    {
        l_total += lp_socket->bytesToWrite();
        NoteProgress(lp_socket, l_nowMs);
    }
    if (l_total + m_feeds.HeldBytes() > m_pendingTotalBudget)
    {
        // Every peer seen not to read goes, the one holding most first, and no other: a reader slower than
        // the sender is an honest user, and what waits for it is mostly shared with other askers. The socket
        // just written to is spared: its newest bytes have had no chance to leave yet.
        std::vector<std::pair<qint64, QTcpSocket*>> l_stalled;
        for (QTcpSocket* lp_socket : std::as_const(m_liveSockets))
        {
            const qint64 l_pending = PendingOf(lp_socket);
            const auto l_progress = m_sendProgress.constFind(lp_socket);
            if (lp_socket != ip_written && l_pending > 0 && l_progress != m_sendProgress.constEnd() &&
                l_nowMs - l_progress->m_sinceMs >= Limits::peerSendStallMs)
                l_stalled.emplace_back(l_pending, lp_socket);
        }
        std::sort(l_stalled.begin(), l_stalled.end(),
                  [](const auto& i_a, const auto& i_b) { return i_a.first > i_b.first; });
        for (const auto& [l_pending, lp_socket] : l_stalled)
        {
            if (!m_liveSockets.contains(lp_socket))
                continue;
            const ItemPtr l_peer = SocketTypes().peerSocket->HasItem(Value(lp_socket));
            Log(c_category, 1,
                QStringLiteral(
                    "Peers hold %1 bytes unsent in all, disposing of the connection to user %2 with %3")
                    .arg(l_total + m_feeds.HeldBytes())
                    .arg(l_peer["user"].AsString())
                    .arg(l_pending));
            l_total -= lp_socket->bytesToWrite();
            Close(lp_socket, CloseReason::NotReading);
        }
    }
    m_countedPending = l_total;
}

bool PeerMessenger::IsWithinPendingBudget(QTcpSocket* ip_socket, qint64 i_frameSize,
                                          PeerSendFeeds::Pace i_pace) const
{
    // What the peer has been handed and not taken, and what waits for it, each frame whole until its last
    // byte has gone. The frame under way is fed at the peer's own pace, and so is every share list behind
    // it (a peer that asked again before the first reached it, or a list of the share as it changed since):
    // together they count as half the budget at most, whatever their number and size, and the other half is
    // for what is sent behind them while the peer reads them. A peer that stops reading leaves what is sent
    // behind piling up, and that counts whole.
    const qint64 l_pacedBehind = m_feeds.PacedBehind(ip_socket);
    const qint64 l_paced = m_feeds.FrameUnderWay(ip_socket) + l_pacedBehind;
    const qint64 l_other = ip_socket->bytesToWrite() + m_feeds.WaitingBehind(ip_socket) - l_pacedBehind;
    const qint64 l_pacedShare = Limits::peerSendBudget / 2;
    if (i_pace == PeerSendFeeds::Pace::Paced)
        return l_other + std::min(l_paced + i_frameSize, l_pacedShare) <= Limits::peerSendBudget;
    const qint64 l_pending = l_other + std::min(l_paced, l_pacedShare);
    // An empty socket takes any frame, so one answer larger than the budget still reaches a peer that reads.
    return l_pending == 0 || l_pending + i_frameSize <= std::max<qint64>(Limits::peerSendBudget, 2 * i_frameSize);
}

void PeerMessenger::RememberAnswer(QTcpSocket* ip_requestSocket, const PendingAnswer& i_answer)
{
    QList<PendingAnswer>& l_answers = m_pendingAnswers[ip_requestSocket];
    for (PendingAnswer& l_answer : l_answers)
        if (l_answer.m_code == i_answer.m_code && l_answer.m_requestHash == i_answer.m_requestHash)
        {
            // The same request answered again: the later answer is the one still to leave.
            l_answer = i_answer;
            return;
        }
    // Different requests each wait for their own answer; the pending-bytes budget bounds them.
    if (l_answers.size() >= Limits::pendingAnswersPerConnection)
        l_answers.removeFirst();
    l_answers.append(i_answer);
}

bool PeerMessenger::AnswerStillPending(QTcpSocket* ip_socket, quint32 i_code, size_t i_hash)
{
    auto l_found = m_pendingAnswers.find(ip_socket);
    if (l_found == m_pendingAnswers.end())
        return false;
    QList<PendingAnswer>& l_answers = l_found.value();
    // An answer has left once the peer has taken everything written to its socket up to its end: what it
    // acknowledged, not what the system took, whose buffer may hold megabytes the peer has not taken.
    l_answers.removeIf(
        [this](const PendingAnswer& i_answer)
        {
            if (!m_liveSockets.contains(i_answer.mp_socket))
                return true;
            const quint64 l_total = m_writtenTotals.value(i_answer.mp_socket);
            const quint64 l_waiting = static_cast<quint64>(PendingOf(i_answer.mp_socket)) +
                                      static_cast<quint64>(SystemUnacknowledgedBytes(i_answer.mp_socket));
            return l_total - l_waiting >= i_answer.m_end;
        });
    for (const PendingAnswer& l_answer : l_answers)
        if (l_answer.m_code == i_code && l_answer.m_requestHash == i_hash)
            return true;
    return false;
}

void PeerMessenger::OnSocketReadyToRead(QTcpSocket* ip_socket)
{
    // Read by the reading task, within its step's share of messages: a flood from many peers is handled
    // turn by turn, never all inside the notifications of one turn.
    if (m_liveSockets.contains(ip_socket))
        ReadNextTurn(ip_socket);
}

void PeerMessenger::ReadSocket(QTcpSocket* ip_socket, int& io_messagesLeft)
{
    if (!ip_socket || !m_liveSockets.contains(ip_socket))
        return;
    auto l_found = m_socketBufferInfos.find(ip_socket);
    if (l_found == m_socketBufferInfos.end())
    {
        l_found = m_socketBufferInfos.emplace(ip_socket, PeerFrameReader()).first;
        const Value l_address(ip_socket);
        ItemPtr l_item = SocketTypes().uninitializedSocket->HasItem(l_address);
        if (l_item.IsNotNull())
            l_found->second.SetFrameLimit(Limits::peerInitFrameLength);
        else
            l_item = SocketTypes().peerSocket->HasItem(l_address);
        l_found->second.SetObfuscated(l_item.IsNotNull() && l_item.IsConnected(SocketTypes().obfuscated));
    }
    qint64 l_available = ip_socket->bytesAvailable();
    int l_messages = 0;
    qint64 l_bytes = 0;
    while (l_available > 0)
    {
        if (io_messagesLeft <= 0 || l_messages >= Limits::peerMessagesPerPass ||
            l_bytes >= Limits::peerBytesPerPass)
        {
            ReadNextTurn(ip_socket, Waiting::MoreLeft);
            return;
        }
        // Looked up again each time: the handler may have disposed of the socket.
        auto l_info = m_socketBufferInfos.find(ip_socket);
        if (l_info == m_socketBufferInfos.end())
            return;
        PeerFrameReader& l_reader = l_info->second;
        qint64 l_slice = std::min<qint64>(l_available, Limits::peerBytesPerPass - l_bytes);
        const qint64 l_offered = l_slice;
        const PeerFrameReader::Step l_step = l_reader.Next(*ip_socket, l_slice);
        l_available -= l_offered - l_slice;
        l_bytes += l_offered - l_slice;
        if (l_reader.TakeActivityMark())
        {
            ItemPtr l_time = SocketTypes().peerSocket->HasItem(Value(ip_socket))["last_activity_time"];
            if (l_time.IsNotNull() && m_activityTimes.contains(l_time.AsPtr<QDateTime>()))
                *l_time.AsPtr<QDateTime>() = Now();
        }
        switch (l_step)
        {
        case PeerFrameReader::Step::NeedMore:
            // Bytes beyond this pass's share wait for the next; without them the reader waits for the peer.
            if (l_available > l_slice)
                ReadNextTurn(ip_socket, Waiting::MoreLeft);
            else
                ResumeReadAhead(*ip_socket);
            return;
        case PeerFrameReader::Step::Refused:
            Close(ip_socket, CloseReason::Ended);
            return;
        case PeerFrameReader::Step::FileToken:
        {
            const QString l_user = l_reader.User();
            const uint l_token = l_reader.FileToken();
            disconnect(ip_socket, nullptr, this, nullptr);
            Forget(ip_socket);
            LiftReadAhead(ip_socket);
            emit FileConnectionRequested(l_user, ip_socket, l_token);
            PassOnWaitingBytes(ip_socket);
            return;
        }
        case PeerFrameReader::Step::Frame:
        {
            // After the init the connection carries whole peer frames.
            l_reader.SetFrameLimit(Limits::peerFrameLength);
            --io_messagesLeft;
            ++l_messages;
            if (!HandleOrDrop(ip_socket, l_reader.Message()))
            {
                Close(ip_socket, CloseReason::Ended);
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
    ResumeReadAhead(*ip_socket);
}

bool PeerMessenger::HandleOrDrop(QTcpSocket* ip_socket, MemStream i_message)
{
    // A message whose handling failed (a receiver threw) is dropped there, as one that does not read cleanly
    // is: what it changed stays, the connection reads on with the next message, and the other connections
    // waiting for the reading task are served.
    try
    {
        return HandleMessage(ip_socket, std::move(i_message));
    }
    catch (...)
    {
        Log(c_category, 1,
            QStringLiteral("Handling a peer message failed (%1); it was dropped")
                .arg(TurnScheduler::DescribeThrown()));
        return true;
    }
}

void PeerMessenger::ReadNextTurn(QTcpSocket* ip_socket, Waiting i_waiting)
{
    if (m_readNextTurn.contains(ip_socket))
        return;
    m_readNextTurn.insert(ip_socket);
    (i_waiting == Waiting::Fresh ? m_freshReads : m_readQueue).push_back(ip_socket);
    if (!m_waitingReads.IsActive())
        m_waitingReads = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                         { return ServeWaitingConnections(i_deadline); });
}

bool PeerMessenger::ServeWaitingConnections(const QDeadlineTimer& i_deadline)
{
    // The step's own budget, from all connections together: what ran before it in the turn had its own.
    int l_messagesLeft = Limits::peerMessagesPerStep;
    // Only those queued before the step: a connection queued again during it goes behind the others.
    size_t l_freshLeft = m_freshReads.size();
    size_t l_backlogLeft = m_readQueue.size();
    // A connection that began waiting since the last step and the oldest of the backlog take turns: a new
    // peer's request waits for a step or two however long the backlog is, and a burst of new connections
    // still leaves half of every step to those that were there first.
    bool l_freshNext = true;
    bool l_served = false;
    while (l_freshLeft + l_backlogLeft > 0)
    {
        // At least one connection per step, so that a step always gets on.
        if (l_served && (l_messagesLeft <= 0 || i_deadline.hasExpired()))
            break;
        const bool l_fresh = l_freshLeft > 0 && (l_freshNext || l_backlogLeft == 0);
        std::deque<QTcpSocket*>& l_queue = l_fresh ? m_freshReads : m_readQueue;
        QTcpSocket* lp_socket = l_queue.front();
        l_queue.pop_front();
        --(l_fresh ? l_freshLeft : l_backlogLeft);
        // A connection closed or handed over since it was queued left the set; its pointer may dangle.
        if (!m_readNextTurn.remove(lp_socket))
            continue;
        l_freshNext = !l_fresh;
        l_served = true;
        ReadSocket(lp_socket, l_messagesLeft);
        // A connection its peer ended is closed once what it sent before the end has been handled.
        if (m_endedUnread.contains(lp_socket) && !m_readNextTurn.contains(lp_socket))
            Close(lp_socket, CloseReason::Ended);
    }
    // New connections this step did not reach wait behind the backlog, in the order they came: ahead of it
    // only for one step, so a flood of them cannot hold back those already waiting.
    for (; l_freshLeft > 0; --l_freshLeft)
    {
        m_readQueue.push_back(m_freshReads.front());
        m_freshReads.pop_front();
    }
    return !m_freshReads.empty() || !m_readQueue.empty();
}

void PeerMessenger::LogReceived(QTcpSocket* ip_socket, const QString& i_user, quint32 i_code)
{
    const QString l_name = MessageCodeToString(static_cast<int>(i_code));
    // Codes outside the table carry nothing this client uses (the queue request has no name but is
    // served), and a peer can send them a few bytes apiece: the first of an interval is logged, the rest
    // of it are counted into one line.
    if (i_code != PM_QUEUE_DOWNLOAD && l_name.endsWith(QLatin1String("(unknown)")))
    {
        auto l_quiet = m_quietUnknown.find(ip_socket);
        if (l_quiet != m_quietUnknown.end())
        {
            ++l_quiet->m_count;
            return;
        }
        m_quietUnknown.insert(ip_socket, QuietUnknown{i_user, 0});
    }
    Log(c_category, 1, QStringLiteral("Received %1 message from user %2").arg(l_name, i_user));
}

void PeerMessenger::SummariseUnknown(QTcpSocket* ip_socket)
{
    const auto l_quiet = m_quietUnknown.find(ip_socket);
    if (l_quiet == m_quietUnknown.end())
        return;
    if (l_quiet->m_count > 0)
        Log(c_category, 1,
            QStringLiteral("Received %1 more messages of unknown codes from user %2")
                .arg(l_quiet->m_count)
                .arg(l_quiet->m_user));
    m_quietUnknown.erase(l_quiet);
}

void PeerMessenger::PassOnWaitingBytes(QTcpSocket* ip_socket)
{
    // The new owner connected its reader during the hand-over signal; bytes that came with the init would
    // otherwise wait for a readyRead that never comes.
    if (ip_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(ip_socket, "readyRead", Qt::QueuedConnection);
}
