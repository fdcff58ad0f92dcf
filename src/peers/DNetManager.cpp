// The tree state and its reports to the server: possible parents, candidates, adoption, children, child
// depth, the can-parent decision and the login reports. The frames themselves are read and handled in
// DNetManagerMessages.cpp.
#include "peers/DNetManager.h"

#include "peers/DistributedMessages.h"
#include "peers/PeerMessenger.h"
#include "peers/SocketReset.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TypeHandles.h"

#include <QTcpSocket>

#include <algorithm>
#include <limits>

// Set by the constructor. The destructor clears it only if it still points to the object being
// destroyed, so a newer manager keeps its place.
DNetManager* dnetManager = nullptr;

namespace
{
const QString c_category = QStringLiteral("Distributed Network");

void Note(int i_level, const QString& i_message)
{
    Log(c_category, i_level, i_message);
}
} // namespace

// The types live in the shared data store rather than in this object, so a second manager finds
// dnet_global and leaves them alone. The user type must exist before this runs.
void DNetManager::CreateData()
{
    if (d.HasType("dnet_global"))
        return;
    Type* lp_user = d.GetType("user");
    Type* lp_attempted = d.NewType("attempted_dnet_connection", 2, true, true);
    // Many users share one attempted item while a user holds at most one, so a single item can
    // mark every user already tried.
    lp_user->RelateToType(lp_attempted, 1, 0, false);

    Type* lp_global = d.NewType("dnet_global", 0, false, true);
    Type* lp_value = d.NewType("dnet_value", 2, false, true);
    Type* lp_child = d.NewType("dnet_child", 0, false, true);
    Type* lp_childDepth = d.NewType("dnet_child_depth", 2, false, true);
    Type* lp_candidate = d.NewType("dnet_parent_candidate", 0, false, true);
    Type* lp_level = d.NewType("dnet_candidate_level", 2, false, true);
    Type* lp_leader = d.NewType("dnet_candidate_leader", 2, false, true);
    // RelateToType(other, how many of this type an `other` item holds, how many `other` items this one
    // holds): 0 one, 1 many.
    lp_global->RelateToType(lp_value, 1, 0, false);
    // One to one: a user has at most one child item and a child item one user.
    // OnDNetConnectionRequested relies on this to find the old connection of a user who connects
    // again.
    lp_child->RelateToType(lp_user, 0, 0, false);
    lp_child->RelateToType(lp_childDepth, 1, 0, false);
    // One user may stand behind several candidate items, since a candidate is keyed by its socket,
    // but each candidate has one user, one level and one leader.
    lp_candidate->RelateToType(lp_user, 1, 0, false);
    lp_candidate->RelateToType(lp_level, 1, 0, false);
    lp_candidate->RelateToType(lp_leader, 1, 0, false);
}

DNetManager::DNetManager()
{
    dnetManager = this;
    if (gp_server)
    {
        connect(gp_server, &Server::DNetParentMinSpeed, this, &DNetManager::OnDNetParentMinSpeed);
        connect(gp_server, &Server::DNetParentSpeedConnectionRatio, this,
                &DNetManager::OnDNetParentSpeedConnectionRatio);
        connect(gp_server, &Server::DNetPossibleParents, this, &DNetManager::OnDNetPossibleParents);
        connect(gp_server, &Server::DNetMessage, this, &DNetManager::OnDNetMessage);
        connect(gp_server, &Server::DNetDeliveryReport, this, &DNetManager::OnDNetDeliveryReport);
        connect(gp_server, &Server::DNetReset, this, &DNetManager::OnDNetReset);
    }
    // The types must be there before the upload speed is watched below, because the decision it
    // leads to counts dnet_child items.
    CreateData();
    if (peerMessenger)
    {
        connect(peerMessenger, &PeerMessenger::DNetConnectionAccepted, this,
                [this](QString i_user, QTcpSocket* ip_socket)
                { OnDNetConnectionAccepted(i_user, ip_socket); });
        connect(peerMessenger, &PeerMessenger::DNetConnectionRequested, this,
                [this](QString i_user, QTcpSocket* ip_socket)
                { OnDNetConnectionRequested(i_user, ip_socket); });
    }
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &DNetManager::OnConnected);
    // The messenger is looked up at each request, not captured, so one that appears or goes away
    // later is respected. SetConnectionRequester puts another function in its place.
    m_requester = [](const QString& i_user)
    {
        if (peerMessenger)
            peerMessenger->RequestDNetConnection(i_user);
    };
    WatchSetting(this, "upload_speed", &DNetManager::OnReceivedOwnUploadSpeed, 2);
}

DNetManager::~DNetManager()
{
    RemoveDataHandlers();
    if (dnetManager == this)
        dnetManager = nullptr;
}

void DNetManager::SetConnectionRequester(ConnectionRequester i_requester)
{
    m_requester = std::move(i_requester);
}

// ---- tree state ----

ItemPtr DNetManager::TreeKey(const char* ip_key) const
{
    return d.GetType("dnet_global")->GetItem(ip_key);
}

// Tree state is kept as key items of dnet_global, each tied to at most one dnet_value item. The
// value may be a text, a number or a socket's address.
void DNetManager::SetTreeState(const char* ip_key, const Value& i_value)
{
    TreeKey(ip_key) += d.GetType("dnet_value")->GetItem(i_value);
}

void DNetManager::ClearTreeState(const char* ip_key)
{
    TreeKey(ip_key).Disconnect("dnet_value");
}

bool DNetManager::HoldsTreeState(const char* ip_key) const
{
    return TreeKey(ip_key).IsConnected("dnet_value");
}

// An empty text is returned when the key has no value, so callers that must tell the two apart ask
// HoldsTreeState first.
QString DNetManager::TreeState(const char* ip_key) const
{
    const ItemPtr l_value = TreeKey(ip_key).HasItem("dnet_value");
    return l_value.IsNull() ? QString() : l_value.AsString();
}

bool DNetManager::HasParent() const
{
    return HoldsTreeState("dnet_parent_user");
}

int DNetManager::ChildCount() const
{
    return static_cast<int>(d.GetType("dnet_child")->ItemCount());
}

int DNetManager::CandidateCount() const
{
    return static_cast<int>(d.GetType("dnet_parent_candidate")->ItemCount());
}

// A negative m_capacity leaves the child limit as the only bound. Once DetermineCanParent has both
// server parameters and the upload speed, its result takes over, still capped by the limit.
int DNetManager::ChildCapacity() const
{
    return m_capacity < 0 ? m_childLimit : std::min(m_capacity, m_childLimit);
}

// Sums the bytes that Qt has accepted for the children but not yet written out. Child items whose
// socket is no longer served are passed over, so no stale pointer is followed.
qint64 DNetManager::RelayBacklog() const
{
    qint64 l_total = 0;
    for (const ItemPtr& l_child : d.GetType("dnet_child")->GetItems())
        if (QTcpSocket* lp_socket = LiveSocket(l_child))
            l_total += lp_socket->bytesToWrite();
    return l_total;
}

// The result -1 means the socket is not served, while 0 means it is served and no unprocessed
// bytes are buffered for it.
qsizetype DNetManager::PendingBytes(QTcpSocket* ip_socket) const
{
    const auto l_found = m_sockets.find(ip_socket);
    return l_found == m_sockets.end() ? -1 : l_found->second.size();
}

// ---- server parameters and reports ----

void DNetManager::OnDNetParentMinSpeed(int i_speed)
{
    Note(1, QStringLiteral("Received parent min speed %1, currently not processing").arg(i_speed));
    m_parentMinSpeed = i_speed;
    DetermineCanParent();
}

void DNetManager::OnDNetParentSpeedConnectionRatio(int i_ratio)
{
    Note(1,
         QStringLiteral("Received parent speed connection ratio %1, currently not processing").arg(i_ratio));
    m_parentSpeedConnectionRatio = i_ratio;
    DetermineCanParent();
}

void DNetManager::OnReceivedOwnUploadSpeed(ItemPtr)
{
    DetermineCanParent();
}

// Decides whether to offer ourselves to the server as a parent. It runs again when a server
// parameter or the upload speed changes and after a login, and it reports only when the answer
// differs from the last one.
void DNetManager::DetermineCanParent()
{
    // The two parameters come in separate messages and -1 marks one that has not arrived. Until
    // both are in, neither m_capacity nor the last answer changes.
    if (m_parentMinSpeed == -1 || m_parentSpeedConnectionRatio == -1)
        return;
    const ItemPtr l_speedValue = GetSettingValue("upload_speed");
    if (l_speedValue.IsNull())
        return;
    const qint64 l_speed = l_speedValue.AsInt64();
    Note(1, QStringLiteral("Determining whether we can accept child connections."));
    bool l_result = false;
    // In 64 bits, so neither the speed test nor the capacity can overflow; a ratio of 0 or less, or a
    // negative speed, leaves no capacity to divide out.
    m_capacity = 0;
    if (l_speed < 0 || m_parentMinSpeed < 0 || m_parentSpeedConnectionRatio <= 0)
        Note(2, QStringLiteral("Speed parameters rule out children, so no."));
    else if (l_speed < static_cast<qint64>(m_parentMinSpeed) * 1024)
        Note(2, QStringLiteral("Below minimum parent speed, so no."));
    else
    {
        // With an upload speed of 20480 and a ratio of 50, 20480 * 10 / 1024 is 200, and 200 / 50
        // gives 4. A child limit of 40 caps this at 10, so the capacity stays 4: three children
        // still give yes, four give no. Both divisions round down.
        const qint64 l_capacity =
            std::min<qint64>((l_speed * 10 / 1024) / m_parentSpeedConnectionRatio, m_childLimit / 4);
        // What we tell the server we can take is also what we accept.
        m_capacity = static_cast<int>(l_capacity);
        const int l_children = ChildCount();
        Note(2, QStringLiteral("Currently have %1 child connections, max capacity %2")
                    .arg(l_children)
                    .arg(l_capacity));
        l_result = l_capacity > l_children;
    }
    if (l_result == m_canParent)
    {
        Note(2, QStringLiteral("No status change, not notifying."));
        return;
    }
    m_canParent = l_result;
    Note(2, QStringLiteral("Status changed, sending notification."));
    gp_server->SendDNetCanParent(l_result);
}

// Repeats our place in the tree to the server after a login. The leader and the level are sent
// only when held, while the parent state goes out either way.
void DNetManager::OnConnected()
{
    gp_server->SendDNetHasParent(HasParent());
    // Puts the last answer back to no, so that DetermineCanParent below sends a yes again even if
    // it was sent before this login. A no equals the reset value and is not sent.
    m_canParent = false;
    if (HoldsTreeState("dnet_group_leader"))
        gp_server->SendDNetGroupLeader(TreeState("dnet_group_leader"));
    if (HoldsTreeState("dnet_level"))
        gp_server->SendDNetLevel(TreeState("dnet_level").toInt());
    DetermineCanParent();
}

void DNetManager::OnDNetReset()
{
    Note(1, QStringLiteral("Received DNet reset request"));
}

void DNetManager::OnDNetDeliveryReport(int i_req)
{
    Note(1, QStringLiteral("Received DNet delivery report request, req %1").arg(i_req));
}

// ---- possible parents and candidates ----

void DNetManager::OnDNetPossibleParents(PossibleParentList& i_parentList)
{
    // The list only serves the search for a parent. Entries are left unmarked when one exists, so
    // they can still be tried from a later list.
    if (HasParent())
    {
        Note(1, QStringLiteral("Received possible parents list, but already have a parent. Not processing."));
        return;
    }
    Note(1, QStringLiteral("Received possible parents list, %1 entries").arg(i_parentList.size()));
    Type* lp_users = d.GetType("user");
    Type* lp_attemptedType = d.GetType("attempted_dnet_connection");
    Type* lp_address = d.GetType("user_address");
    Type* lp_port = d.GetType("user_port");
    const ItemPtr l_attempted = lp_attemptedType->GetGlobalNullItem();
    for (const auto& l_entry : i_parentList)
    {
        const ItemPtr l_user = lp_users->GetItem(l_entry.first);
        if (l_user.IsConnected(lp_attemptedType))
        {
            Note(2, QStringLiteral("Already attempted parent connection to %1, skipping").arg(l_entry.first));
            continue;
        }
        Note(2, QStringLiteral("Attempting parent connection to %1").arg(l_entry.first));
        // The address and port are attached to the user before the request goes out, because the
        // requester is given nothing but the name.
        l_user += lp_address->GetItem(Value(l_entry.second.m_address));
        l_user += lp_port->GetItem(Value(l_entry.second.m_port));
        // Marked before the request, whatever becomes of it: a name that stands twice in the list,
        // or returns in a later one, is skipped as long as the mark holds.
        l_user += l_attempted;
        if (m_requester)
            m_requester(l_entry.first);
    }
}

void DNetManager::OnDNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket, QByteArray i_pending)
{
    if (!ip_socket)
        return;
    Note(1, QStringLiteral("Parent connection to user %1 accepted").arg(i_user));
    if (HasParent())
    {
        Note(2, QStringLiteral("Rejecting, already have parent"));
        ip_socket->deleteLater();
        return;
    }
    Note(2, QStringLiteral("Adding as possible parent candidate"));
    // The candidate item's value is the socket's address, which is how ForgetParentSide finds it
    // again when the socket closes.
    d.GetType("dnet_parent_candidate")->GetItem(Value(ip_socket)) += d.GetType("user")->GetItem(i_user);
    connect(ip_socket, &QTcpSocket::readyRead, this, &DNetManager::OnSocketReadyToRead);
    connect(ip_socket, &QTcpSocket::errorOccurred, this, &DNetManager::OnSocketError);
    connect(ip_socket, &QTcpSocket::disconnected, this, &DNetManager::OnSocketClosed);
    // Comes last because Serve may read and close an already disconnected socket at once, and that
    // path needs the candidate item in place to remove it.
    Serve(ip_socket, false, i_pending);
}

// Turns a candidate into the parent: its user and socket become tree state, its level and leader
// go to the server and the children, and the other candidates are closed. The candidate must still
// have its item, since user, level and leader are read from it.
void DNetManager::AdoptCandidate(QTcpSocket* ip_socket, ItemPtr i_candidate)
{
    const QString l_user = i_candidate["user"].AsString();
    SetTreeState("dnet_parent_user", Value(l_user));
    SetTreeState("dnet_parent_socket", Value(ip_socket));
    Note(1, QStringLiteral("Received first search request from parent candidate %1, adopting as parent.")
                .arg(l_user));
    const ItemPtr l_level = i_candidate.HasItem("dnet_candidate_level");
    // A candidate that has not told its level leaves dnet_level untouched and nothing is sent for
    // it. The leader below is handled differently: a missing one is recorded and sent as an empty
    // text.
    if (l_level.IsNotNull())
    {
        const int l_value = l_level.AsInt();
        Note(2, QStringLiteral("Level recorded as %1.").arg(l_value));
        SetTreeState("dnet_level", Value(l_value));
        gp_server->SendDNetLevel(l_value);
        SendMessageToChildren(BuildDistributedLevel(l_value), 0, Relay::TreeState);
    }
    const ItemPtr l_leaderItem = i_candidate.HasItem("dnet_candidate_leader");
    const QString l_leader = l_leaderItem.IsNull() ? QString() : l_leaderItem.AsString();
    Note(2, QStringLiteral("Group leader recorded as %1.").arg(l_leader));
    SetTreeState("dnet_group_leader", Value(l_leader));
    gp_server->SendDNetGroupLeader(l_leader);
    SendMessageToChildren(BuildDistributedGroupLeader(l_leader), 0, Relay::TreeState);

    // The other candidates go without their close handling: their items are removed here.
    for (const ItemPtr& l_other : d.GetType("dnet_parent_candidate")->GetItems())
    {
        // The socket is read from the item before the item is removed. The adopted socket loses
        // its candidate item as well, but stays served and is from now on known through
        // dnet_parent_socket.
        QTcpSocket* lp_socket = LiveSocket(l_other);
        l_other.Remove();
        if (lp_socket && lp_socket != ip_socket)
        {
            // Release cuts the signals before the close, so the disconnected signal cannot start
            // OnSocketClosed for a candidate that is already forgotten.
            Release(lp_socket);
            lp_socket->close();
        }
    }
    gp_server->SendDNetHasParent(true);
}

// Removes what the tree state knows of a socket on the parent side, be it the parent or a
// candidate; releasing and closing it is left to the caller. The socket is used only as an
// address, so this also works for OnSocketDestroyed, when the object is gone.
void DNetManager::ForgetParentSide(QTcpSocket* ip_socket)
{
    const ItemPtr l_parentSocket = TreeKey("dnet_parent_socket").HasItem("dnet_value");
    if (l_parentSocket.IsNotNull() &&
        l_parentSocket.AsPointerValue() == reinterpret_cast<std::uintptr_t>(ip_socket))
    {
        Note(1, QStringLiteral("Parent socket closed"));
        ClearTreeState("dnet_parent_user");
        ClearTreeState("dnet_parent_socket");
        ClearTreeState("dnet_group_leader");
        ClearTreeState("dnet_level");
        // The keys are cleared before the server hears of it. No parent, an empty leader and level
        // -1 together take back what AdoptCandidate reported.
        gp_server->SendDNetHasParent(false);
        gp_server->SendDNetGroupLeader(QString());
        gp_server->SendDNetLevel(-1);
        return;
    }
    const ItemPtr l_candidate = d.GetType("dnet_parent_candidate")->HasItem(Value(ip_socket));
    if (l_candidate.IsNotNull())
    {
        Note(1, QStringLiteral("Parent candidate socket closed"));
        l_candidate.Remove();
    }
}

void DNetManager::OnSocketClosed()
{
    auto* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    // A second run (an error, then `disconnected`) finds the socket no longer served and only releases.
    if (IsLive(lp_socket))
        ForgetParentSide(lp_socket);
    Release(lp_socket);
}

void DNetManager::OnSocketError(QAbstractSocket::SocketError)
{
    // A direct call, so sender() in there still names the socket that raised the error.
    OnSocketClosed();
}

// For a close that starts on our side. The tree state is dropped here explicitly, because Release
// disconnects the handler that would do it on disconnected. A second call finds the socket no
// longer live and does nothing.
void DNetManager::CloseParentSide(QTcpSocket* ip_socket)
{
    if (!IsLive(ip_socket))
        return;
    ForgetParentSide(ip_socket);
    Release(ip_socket);
    ip_socket->close();
}

// ---- children ----

void DNetManager::OnDNetConnectionRequested(QString i_user, QTcpSocket* ip_socket, QByteArray i_pending)
{
    if (!ip_socket)
        return;
    Note(1, QStringLiteral("Child connection accepted from %1").arg(i_user));
    const ItemPtr l_user = d.GetType("user")->GetItem(i_user);
    const ItemPtr l_old = l_user.HasItem("dnet_child");
    // A user who connects again replaces his own child item, which leaves the count as it was. The
    // limit is therefore tested only for a user who has no child yet.
    if (l_old.IsNotNull())
    {
        Note(2, QStringLiteral("Child connection already found, closing old connection."));
        QTcpSocket* lp_old = LiveSocket(l_old);
        l_old.Remove();
        if (lp_old)
        {
            // Once released, the old socket can no longer reach OnChildSocketClosed through its
            // close, so it cannot disturb the new connection.
            Release(lp_old);
            lp_old->close();
        }
    }
    else if (ChildCount() >= m_childLimit)
    {
        const qint64 l_now = Now().toMSecsSinceEpoch();
        // At most one refusal is logged per second: of refusals at 5000, 5400 and 6000 ms, the
        // first and the third are noted. A negative mark means none was logged yet, and a clock
        // set back logs at once instead of staying silent until it catches up.
        if (m_lastRefusalLog < 0 || l_now < m_lastRefusalLog || l_now - m_lastRefusalLog >= 1000)
        {
            m_lastRefusalLog = l_now;
            Note(2,
                 QStringLiteral("Child limit of %1 reached, refusing %2").arg(m_childLimit).arg(i_user));
        }
        // The refused socket was never connected to our handlers nor served, so it needs no
        // Release, only the close and the delete.
        ip_socket->close();
        ip_socket->deleteLater();
        return;
    }
    d.GetType("dnet_child")->GetItem(Value(ip_socket)) += l_user;
    // The entry is made here by the lookup and lives as long as the socket is served: Release and
    // OnSocketDestroyed erase it.
    ChildPace& l_pace = m_paces[ip_socket];
    l_pace.m_sinceMs = Now().toMSecsSinceEpoch();
    l_pace.m_lookedMs = l_pace.m_sinceMs;
    connect(ip_socket, &QTcpSocket::readyRead, this, &DNetManager::OnChildSocketReadyToRead);
    connect(ip_socket, &QTcpSocket::errorOccurred, this, &DNetManager::OnChildSocketError);
    connect(ip_socket, &QTcpSocket::disconnected, this, &DNetManager::OnChildSocketClosed);

    // Our place in the tree goes first, before anything the child sent is read.
    if (HoldsTreeState("dnet_level"))
        SendToChild(ip_socket, BuildDistributedLevel(TreeState("dnet_level").toInt()));
    if (HoldsTreeState("dnet_group_leader"))
        SendToChild(ip_socket, BuildDistributedGroupLeader(TreeState("dnet_group_leader")));
    // The child item, its pace and the handlers must stand before this call, since a socket that
    // is already disconnected is read and closed within it.
    Serve(ip_socket, true, i_pending);
}

// Removes only the child's item, found by the socket's address without touching the object, so
// OnSocketDestroyed can use it too. The maps and signals are the business of Release.
void DNetManager::ForgetChild(QTcpSocket* ip_socket)
{
    const ItemPtr l_child = d.GetType("dnet_child")->HasItem(Value(ip_socket));
    if (l_child.IsNotNull())
        l_child.Remove();
    else
        Note(2, QStringLiteral("Child socket item not found, aborting"));
}

void DNetManager::OnChildSocketClosed()
{
    auto* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    Note(1, QStringLiteral("Child socket closed"));
    // Asked before Release, which takes the socket out of the served ones. A later run, such as
    // disconnected after an error, gets false here and does not look for an item that is already
    // gone.
    const bool l_live = IsLive(lp_socket);
    Release(lp_socket);
    if (l_live)
        ForgetChild(lp_socket);
}

void DNetManager::OnChildSocketError(QAbstractSocket::SocketError)
{
    OnChildSocketClosed();
}

// For a close that starts on our side: with the signals cut by Release, OnChildSocketClosed will
// not run, so the item is removed here.
void DNetManager::CloseChild(QTcpSocket* ip_socket)
{
    if (!IsLive(ip_socket))
        return;
    Note(1, QStringLiteral("Child socket closed"));
    Release(ip_socket);
    ForgetChild(ip_socket);
    ip_socket->close();
}

// Takes the same steps as CloseChild but ends the connection through ResetConnection. Release
// comes first here too, so signals raised while the connection ends find no handler of ours.
void DNetManager::DropChild(QTcpSocket* ip_socket)
{
    if (!IsLive(ip_socket))
        return;
    Note(1, QStringLiteral("Child socket closed"));
    Release(ip_socket);
    ForgetChild(ip_socket);
    ResetConnection(ip_socket);
}

// Our depth is one more than the deepest report of any child: reports of 0 and 2 give 3. A child
// that has reported nothing adds nothing, and without any report the depth is 0.
void DNetManager::DetermineChildDepth()
{
    const ItemPtr l_oldValue = TreeKey("dnet_child_depth").HasItem("dnet_value");
    const int l_old = l_oldValue.IsNull() ? 0 : l_oldValue.AsInt();
    // Kept in 64 bits because of the added one: a child reporting 2147483647 gives 2147483648,
    // which the cap below brings back to 2147483647.
    qint64 l_depth = 0;
    const Type* lp_childDepth = d.GetType("dnet_child_depth");
    for (const ItemPtr& l_child : d.GetType("dnet_child")->GetItems())
    {
        const ItemPtr l_reported = PartnerOf(l_child, lp_childDepth);
        if (l_reported.IsNotNull())
            l_depth = std::max<qint64>(l_depth, l_reported.AsInt64() + 1);
    }
    // A child cannot make our depth overflow what the key and the report hold.
    l_depth = std::min<qint64>(l_depth, std::numeric_limits<int>::max());
    if (l_depth == l_old)
        return;
    Note(1, QStringLiteral("New child depth is %1").arg(l_depth));
    // Depth 0 is stored as a missing key, which matches how the old value is read above.
    if (l_depth != 0)
        SetTreeState("dnet_child_depth", Value(static_cast<int>(l_depth)));
    else
        ClearTreeState("dnet_child_depth");
    gp_server->SendChildDepth(l_depth != 0);
}

// ---- sockets ----

bool DNetManager::Serve(QTcpSocket* ip_socket, bool i_child, const QByteArray& i_pending)
{
    // Being in m_sockets is what makes a socket served. The entry is also its read buffer, so
    // bytes handed over with the connection come before those read later.
    m_sockets[ip_socket] = i_pending;
    connect(ip_socket, &QObject::destroyed, this, &DNetManager::OnSocketDestroyed, Qt::UniqueConnection);
    // Bytes that came with the hand-over, or arrived before it, raise no further `readyRead`: the socket
    // waits in line for the reading task. One already closed is read now, within one step's share, before
    // it goes.
    if (ip_socket->state() != QAbstractSocket::UnconnectedState)
    {
        ReadLater(ip_socket, i_child);
        return true;
    }
    int l_frames = Limits::relayFramesPerStep;
    qint64 l_bytes = Limits::relayReadSlice;
    ReadFrames(ip_socket, i_child, l_frames, l_bytes);
    // Reading may already have closed the socket, hence the second look. If a candidate was
    // adopted during that read, CloseParentSide clears the parent state again along with it.
    // Either way the function returns false.
    if (IsLive(ip_socket))
    {
        if (i_child)
            CloseChild(ip_socket);
        else
            CloseParentSide(ip_socket);
    }
    return IsLive(ip_socket);
}

// An item can outlast the socket it names. The address is checked against the served sockets
// before anyone follows it, and null is returned for an empty item or a socket not served.
QTcpSocket* DNetManager::LiveSocket(const ItemPtr& i_item) const
{
    if (i_item.IsNull())
        return nullptr;
    auto* lp_socket = i_item.AsPtr<QTcpSocket>();
    return IsLive(lp_socket) ? lp_socket : nullptr;
}

// Ends our service of a socket but leaves its item in the tree data, which callers remove
// themselves. The null receivers cut every listener of the first three signals, not just this
// manager, while destroyed loses only our own slot.
void DNetManager::Release(QTcpSocket* ip_socket)
{
    disconnect(ip_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    disconnect(ip_socket, &QTcpSocket::errorOccurred, nullptr, nullptr);
    disconnect(ip_socket, &QTcpSocket::disconnected, nullptr, nullptr);
    disconnect(ip_socket, &QObject::destroyed, this, &DNetManager::OnSocketDestroyed);
    m_sockets.erase(ip_socket);
    m_inReadLine.erase(ip_socket);
    m_paces.erase(ip_socket);
    // The delete waits for the event loop, so callers can still close the socket or look up its
    // item after Release. Asking for it again on a second run has no further effect.
    ip_socket->deleteLater();
}

// Only the QObject part is left when destroyed is emitted, so a qobject_cast to the socket type
// would give null; the pointer is cast statically and serves as a map key and item value.
void DNetManager::OnSocketDestroyed(QObject* ip_socket)
{
    // Deleted by someone else while served: forget it by address only, the object is gone.
    auto* lp_socket = static_cast<QTcpSocket*>(ip_socket);
    if (!IsLive(lp_socket))
        return;
    m_sockets.erase(lp_socket);
    m_inReadLine.erase(lp_socket);
    m_paces.erase(lp_socket);
    // The child item tells the side: a socket without one was the parent or a candidate, and
    // ForgetParentSide sorts out which.
    if (d.GetType("dnet_child")->HasItem(Value(lp_socket)).IsNotNull())
        ForgetChild(lp_socket);
    else
        ForgetParentSide(lp_socket);
}
