// The frames of the distributed network: the readers of parent-side and child sockets, the handling of each
// message code, and the relay to the children. Relayed messages go out as they arrived, never re-encoded.
#include "peers/DNetManager.h"

#include "peers/DistributedMessages.h"
#include "server/Server.h"
#include "store/Clock.h"
#include "store/GeneralFunctions.h"
#include "store/Limits.h"

#include <QBuffer>
#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace
{
const QString c_category = QStringLiteral("Distributed Network");

void Note(int i_level, const QString& i_message)
{
    Log(c_category, i_level, i_message);
}

QByteArray Frame(const MemStream& i_message, size_t i_from)
{
    const size_t l_end = i_message.GetWriteIndex();
    const size_t l_length = l_end > i_from ? l_end - i_from : 0;
    QByteArray l_frame(static_cast<qsizetype>(l_length + 4), Qt::Uninitialized);
    qToLittleEndian(static_cast<quint32>(l_length), l_frame.data());
    std::copy(i_message.GetBuffer() + i_from, i_message.GetBuffer() + i_from + l_length, l_frame.data() + 4);
    return l_frame;
}
// Whether the bytes begin with a whole frame: its 32-bit length and as many bytes behind it.
bool HoldsWholeFrame(const QByteArray& i_bytes)
{
    if (i_bytes.size() < 4)
        return false;
    const quint32 l_length = qFromLittleEndian<quint32>(i_bytes.constData());
    return quint64(i_bytes.size()) - 4 >= l_length;
}
} // namespace

void DNetManager::OnSocketReadyToRead()
{
    auto* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket)
        return;
    // A search from the parent is relayed as it comes, not behind the other tasks' turns: every child and
    // every answer down the tree waits on it. What is read here comes out of one step's frames and bytes,
    // shared with the reading task's next step and renewed each turn of the event loop; a parent that sends
    // more is left in line, and while it waits there its later bytes wait with it, so a flood still goes a
    // step's share at a time and never holds the window.
    if (m_inReadLine.count(lp_socket) != 0)
        return;
    int l_frames = Limits::relayFramesPerStep - m_framesReadAtOnce;
    qint64 l_bytes = Limits::relayReadSlice - m_bytesReadAtOnce;
    if (l_frames <= 0 || l_bytes <= 0)
    {
        ReadLater(lp_socket, false);
        return;
    }
    const int l_framesBefore = l_frames;
    const qint64 l_bytesBefore = l_bytes;
    ReadFrames(lp_socket, false, l_frames, l_bytes);
    m_framesReadAtOnce += l_framesBefore - l_frames;
    m_bytesReadAtOnce += l_bytesBefore - l_bytes;
    if (!m_readAtOnceRenewal)
    {
        m_readAtOnceRenewal = true;
        QMetaObject::invokeMethod(
            this,
            [this]
            {
                m_readAtOnceRenewal = false;
                m_framesReadAtOnce = 0;
                m_bytesReadAtOnce = 0;
            },
            Qt::QueuedConnection);
    }
}

void DNetManager::OnChildSocketReadyToRead()
{
    if (auto* lp_socket = qobject_cast<QTcpSocket*>(sender()))
        ReadLater(lp_socket, true);
}

bool DNetManager::ReadStep(const QDeadlineTimer& i_deadline)
{
    // What the parent's notifications read at once since the last step comes out of this one.
    int l_frames = Limits::relayFramesPerStep - m_framesReadAtOnce;
    qint64 l_bytes = Limits::relayReadSlice - m_bytesReadAtOnce;
    m_framesReadAtOnce = 0;
    m_bytesReadAtOnce = 0;
    const int l_framesAtStart = l_frames;
    while (!m_readLine.empty())
    {
        // At least one frame per step that has any, so that a step always gets on.
        if (l_frames <= 0 || l_bytes <= 0 || (l_frames < l_framesAtStart && i_deadline.hasExpired()))
            return true;
        const auto [lp_socket, l_child] = m_readLine.front();
        m_readLine.pop_front();
        QTcpSocket* const lp_live = lp_socket.data();
        if (!lp_live || !IsLive(lp_live))
            continue;
        m_inReadLine.erase(lp_live);
        ReadFrames(lp_live, l_child, l_frames, l_bytes);
    }
    return false;
}

void DNetManager::ReadFrames(QTcpSocket* ip_socket, bool i_child, int& io_frames, qint64& io_bytes)
{
    const auto l_found = m_sockets.find(ip_socket);
    if (l_found == m_sockets.end())
        return;
    if (m_reading)
    {
        // A receiver of a search ran an event loop: the shared buffer still holds the message it handles.
        ReadLater(ip_socket, i_child);
        return;
    }
    struct Reading
    {
        bool& m_flag;
        explicit Reading(bool& io_flag) : m_flag(io_flag) { m_flag = true; }
        ~Reading() { m_flag = false; }
    } l_reading(m_reading);
    // Taken out of the map: a handler may give the socket up, and its entry with it, while we read.
    QByteArray l_bytes = std::move(l_found->second);
    l_found->second = QByteArray();
    // The socket buffers at most one slice for us: what a fast parent sends beyond it waits in the system,
    // whose window slows the parent down.
    ip_socket->setReadBufferSize(Limits::relayReadSlice);
    // Frames left from the last turn are handled before more is read, so what waits here stays within a
    // slice or two, and cutting the handled part off never moves megabytes.
    if (l_bytes.size() < Limits::relayReadSlice || !HoldsWholeFrame(l_bytes))
        l_bytes += ip_socket->readAll();
    QBuffer l_source(&l_bytes);
    l_source.open(QIODevice::ReadOnly);
    for (;;)
    {
        if (l_source.pos() >= io_bytes || io_frames <= 0)
        {
            // Every frame may go to every child: one step handles a slice of all the sockets have sent, the
            // rest waits for the next, so a flood from the parent or the children never freezes the window.
            ReadLater(ip_socket, i_child);
            break;
        }
        const DistributedFrameStep l_step = ReadDistributedFrame(l_source, m_messageBuffer);
        if (l_step == DistributedFrameStep::NeedMore)
            break;
        if (l_step == DistributedFrameStep::Refused)
        {
            // Before any wait or allocation: such a length is never honoured, and skipping it would read
            // the middle of a frame as the next length.
            Note(1, i_child
                        ? QStringLiteral("Frame length out of bounds, closing child connection")
                        : QStringLiteral("Frame length out of bounds, closing parent/candidate connection"));
            if (i_child)
                CloseChild(ip_socket);
            else
                CloseParentSide(ip_socket);
            return;
        }
        --io_frames;
        HandleOrDrop(ip_socket, i_child);
        if (!IsLive(ip_socket))
            return;
    }
    // What is kept is less than one whole frame, so never more than the frame bound and its length.
    const qint64 l_consumed = l_source.pos();
    io_bytes -= l_consumed;
    l_source.close();
    if (l_consumed > 0)
        l_bytes.remove(0, static_cast<qsizetype>(l_consumed));
    m_sockets[ip_socket] = std::move(l_bytes);
}

void DNetManager::HandleOrDrop(QTcpSocket* ip_socket, bool i_child)
{
    // A frame whose handling failed (a receiver threw) is dropped there, as one that does not read cleanly
    // is: the frames behind it, already taken from the socket, are still read, and so are the other sockets
    // in line.
    try
    {
        if (i_child)
            HandleChildMessage(ip_socket, m_messageBuffer);
        else
            HandleMessage(ip_socket, m_messageBuffer);
    }
    catch (...)
    {
        Note(1, QStringLiteral("Handling a frame from a %1 failed (%2); it was dropped")
                    .arg(i_child ? QStringLiteral("child") : QStringLiteral("parent or candidate"),
                         TurnScheduler::DescribeThrown()));
    }
}

void DNetManager::ReadLater(QTcpSocket* ip_socket, bool i_child)
{
    if (!m_inReadLine.insert(ip_socket).second)
        return;
    m_readLine.emplace_back(QPointer<QTcpSocket>(ip_socket), i_child);
    if (!m_readTask.IsActive())
        m_readTask = TurnScheduler::Instance().Start([this](const QDeadlineTimer& i_deadline)
                                                     { return ReadStep(i_deadline); });
}

void DNetManager::OnDNetMessage(MemStream& i_message)
{
    HandleMessage(nullptr, i_message);
}

void DNetManager::HandleMessage(QTcpSocket* ip_socket, MemStream& i_message)
{
    // The server hands over its own receive stream positioned at the distributed message: only that part
    // is the message, and only that part goes to the children.
    const size_t l_start = i_message.GetReadIndex();
    quint8 l_code = 0;
    if (!ReadDistributedCode(i_message, l_code))
    {
        Note(1, QStringLiteral("Error reading message code, closing parent/candidate connection"));
        if (ip_socket)
            CloseParentSide(ip_socket);
        return;
    }
    bool l_fromParent = false;
    ItemPtr l_candidate;
    if (ip_socket)
    {
        if (HasParent())
            l_fromParent = TreeKey("dnet_parent_socket").HasItem("dnet_value").AsPointerValue() ==
                           reinterpret_cast<std::uintptr_t>(ip_socket);
        else
            l_candidate = d.GetType("dnet_parent_candidate")->HasItem(Value(ip_socket));
        // Silent, like every drop a stranger can cause at will: the log must not be his to fill.
        if (!l_fromParent && l_candidate.IsNull())
        {
            Release(ip_socket);
            ip_socket->close();
            return;
        }
    }
    switch (l_code)
    {
    case DN_LEVEL:
        HandleLevel(ip_socket, l_candidate, l_fromParent, i_message);
        break;
    case DN_GROUP_LEADER:
        HandleGroupLeader(ip_socket, l_candidate, l_fromParent, i_message, l_start);
        break;
    case DN_SEARCH_REQUEST:
        HandleSearch(ip_socket, l_candidate, i_message, l_start);
        break;
    default:
        break;
    }
}

void DNetManager::DropUnreadable(QTcpSocket* ip_socket)
{
    // No line of its own: only the close handling of the connection speaks, once per connection.
    if (ip_socket)
        CloseParentSide(ip_socket);
}

void DNetManager::HandleLevel(QTcpSocket* ip_socket, ItemPtr i_candidate, bool i_fromParent,
                              MemStream& i_message)
{
    const int l_current = HoldsTreeState("dnet_level") ? TreeState("dnet_level").toInt() : -1;
    qint32 l_level = 0;
    if (!ParseDistributedLevel(i_message, l_level))
    {
        DropUnreadable(ip_socket);
        return;
    }
    // One more than the parent's would not fit; ignored as silently as an unknown code.
    if (l_level == std::numeric_limits<qint32>::max())
        return;
    if (l_level != -1)
        ++l_level;
    if (i_candidate.IsNotNull() && l_level != -1)
        i_candidate += d.GetType("dnet_candidate_level")->GetItem(Value(l_level));
    if (!i_fromParent || l_level == l_current)
        return;
    Note(1, QStringLiteral("Received level from parent, updating to %1").arg(l_level));
    if (l_level == -1)
        ClearTreeState("dnet_level");
    else
        SetTreeState("dnet_level", Value(l_level));
    gp_server->SendDNetLevel(l_level);
    SendMessageToChildren(BuildDistributedLevel(l_level), 0, Relay::TreeState);
}

void DNetManager::HandleGroupLeader(QTcpSocket* ip_socket, ItemPtr i_candidate, bool i_fromParent,
                                    MemStream& i_message, size_t i_start)
{
    QString l_leader;
    if (!ParseDistributedGroupLeader(i_message, l_leader))
    {
        DropUnreadable(ip_socket);
        return;
    }
    const QString l_current = TreeState("dnet_group_leader");
    if (i_candidate.IsNotNull())
        i_candidate += d.GetType("dnet_candidate_leader")->GetItem(Value(l_leader));
    if (!i_fromParent || l_leader == l_current)
        return;
    Note(1, QStringLiteral("Received group leader from parent, updating to %1").arg(l_leader));
    SetTreeState("dnet_group_leader", Value(l_leader));
    gp_server->SendDNetGroupLeader(l_leader);
    SendMessageToChildren(i_message, i_start, Relay::TreeState);
}

void DNetManager::HandleSearch(QTcpSocket* ip_socket, ItemPtr i_candidate, MemStream& i_message,
                               size_t i_start)
{
    DistributedSearch l_search;
    if (!ParseDistributedSearch(i_message, l_search))
    {
        DropUnreadable(ip_socket);
        return;
    }
    if (l_search.IsSearch())
    {
        emit DNetSearchRequest(l_search.m_user, l_search.m_ticket, l_search.m_text);
        // The receivers ran to completion; whatever they did, adopt only a candidate still served here.
        if (ip_socket && i_candidate.IsNotNull() && !HasParent() && IsLive(ip_socket))
        {
            const ItemPtr l_candidate = d.GetType("dnet_parent_candidate")->HasItem(Value(ip_socket));
            if (l_candidate.IsNotNull())
                AdoptCandidate(ip_socket, l_candidate);
        }
    }
    SendMessageToChildren(i_message, i_start);
}

void DNetManager::HandleChildMessage(QTcpSocket* ip_socket, MemStream& i_message)
{
    quint8 l_code = 0;
    if (!ReadDistributedCode(i_message, l_code))
    {
        Note(1, QStringLiteral("Error reading message code, closing child connection"));
        CloseChild(ip_socket);
        return;
    }
    const ItemPtr l_child = d.GetType("dnet_child")->HasItem(Value(ip_socket));
    if (l_child.IsNull())
    {
        Release(ip_socket);
        ip_socket->close();
        return;
    }
    Note(1, QStringLiteral("Received message from child, code %1").arg(l_code));
    if (l_code != DN_CHILD_DEPTH)
        return;
    qint32 l_depth = 0;
    if (!ParseDistributedChildDepth(i_message, l_depth))
    {
        CloseChild(ip_socket);
        return;
    }
    Note(1, QStringLiteral("Received child depth %1 from %2").arg(l_depth).arg(l_child["user"].AsString()));
    l_child += d.GetType("dnet_child_depth")->GetItem(Value(l_depth));
    DetermineChildDepth();
}

qint64 DNetManager::ChildShare(size_t i_children)
{
    return Limits::relayBacklogBudget / static_cast<qint64>(std::max<size_t>(i_children, 1));
}

void DNetManager::SendMessageToChildren(const MemStream& i_message, size_t i_from, Relay i_kind)
{
    const ItemSet l_children = d.GetType("dnet_child")->GetItems();
    if (l_children.empty())
        return;
    const QByteArray l_frame = Frame(i_message, i_from);
    // Level and leader are sent only when they change: a child that missed one would keep a wrong place in
    // the tree for good. They go past the share, and a child that cannot take even that much is let go.
    const bool l_treeState = i_kind == Relay::TreeState;
    const qint64 l_share = ChildShare(l_children.size()) + (l_treeState ? Limits::treeStateOverrun : 0);
    // Read once per frame, and only when some child needs it: every frame may go to a thousand children.
    qint64 l_nowMs = -1;
    const std::function<qint64()> l_now = [&l_nowMs]
    {
        if (l_nowMs < 0)
            l_nowMs = Now().toMSecsSinceEpoch();
        return l_nowMs;
    };
    std::vector<QTcpSocket*> l_stalled;
    for (const ItemPtr& l_child : l_children)
        if (QTcpSocket* lp_socket = LiveSocket(l_child))
            if (!WriteToChild(lp_socket, l_frame, l_share, l_now) && (l_treeState || IsStalled(lp_socket, l_now())))
                l_stalled.push_back(lp_socket);
    // Closed only now: closing removes child items the loop still walks.
    for (QTcpSocket* lp_socket : l_stalled)
    {
        Note(1, l_treeState ? QStringLiteral("Child is too far behind to learn our place in the tree, closing "
                                             "child connection")
                            : QStringLiteral("Child is not reading, closing child connection"));
        DropChild(lp_socket);
    }
}

void DNetManager::SendToChild(QTcpSocket* ip_socket, const MemStream& i_message)
{
    // Only our place in the tree goes to one child, when it is adopted: nothing waits for it yet, and the
    // frame always fits.
    WriteToChild(ip_socket, Frame(i_message, 0),
                 ChildShare(static_cast<size_t>(ChildCount())) + Limits::treeStateOverrun,
                 [] { return Now().toMSecsSinceEpoch(); });
}

bool DNetManager::WriteToChild(QTcpSocket* ip_socket, const QByteArray& i_frame, qint64 i_share,
                               const std::function<qint64()>& i_now)
{
    const qint64 l_before = ip_socket->bytesToWrite();
    if (l_before > 0 && l_before + i_frame.size() > i_share)
        return false;
    ChildPace& l_pace = m_paces[ip_socket];
    // A child that has taken everything is keeping up, however long nothing was relayed to it.
    if (l_before == 0)
        l_pace.m_sinceMs = i_now();
    const qint64 l_written = ip_socket->write(i_frame);
    if (l_written > 0)
        l_pace.m_written += static_cast<quint64>(l_written);
    // Pushed once when the backlog crosses the threshold: a child whose system buffer is full would make
    // every later frame a futile system call, and the socket writes by itself as soon as there is room.
    if (l_before <= Limits::childFlushThreshold && ip_socket->bytesToWrite() > Limits::childFlushThreshold)
        ip_socket->flush();
    return true;
}

bool DNetManager::IsStalled(QTcpSocket* ip_socket, qint64 i_nowMs)
{
    ChildPace& l_pace = m_paces[ip_socket];
    // A clock set back restarts the wait rather than closing anyone.
    if (i_nowMs < l_pace.m_sinceMs || i_nowMs < l_pace.m_lookedMs)
    {
        l_pace.m_sinceMs = i_nowMs;
        l_pace.m_lookedMs = i_nowMs;
        return false;
    }
    // Looked at once per interval at most: a child that misses every frame of a flood would otherwise cost a
    // system call for each.
    if (i_nowMs - l_pace.m_lookedMs < Limits::childLookIntervalMs)
        return false;
    l_pace.m_lookedMs = i_nowMs;
    // What the child has taken: what was written to it, less what waits in our buffer and in the
    // system's, which holds megabytes that a slow reader may take a long while to make room in.
    qint64 l_waiting = ip_socket->bytesToWrite();
    int l_unsent = 0;
    if (ip_socket->socketDescriptor() >= 0 &&
        ::ioctl(static_cast<int>(ip_socket->socketDescriptor()), SIOCOUTQ, &l_unsent) == 0)
        l_waiting += l_unsent;
    const quint64 l_taken = l_pace.m_written - static_cast<quint64>(l_waiting);
    if (l_taken != l_pace.m_taken)
    {
        l_pace.m_taken = l_taken;
        l_pace.m_sinceMs = i_nowMs;
        return false;
    }
    return i_nowMs - l_pace.m_sinceMs >= Limits::childStallLimitMs;
}
