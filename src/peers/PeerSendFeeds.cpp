/*
 * Keeps a queue of frames per socket and cuts wire-ready slices from the front one. `Queue` adds
 * the wire size to the feed's totals, `Take` subtracts what it hands out, and `Drop` discards the
 * rest. A feed is in the map only while it has at least one entry, which is why the size queries
 * call `front()` without checking for an empty queue. Alongside the feeds, `Hold` and `Release`
 * count how many entries share each frame's bytes.
 */
#include "peers/PeerSendFeeds.h"

#include "peers/PeerFraming.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

void PeerSendFeeds::Queue(const void* ip_socket, const QByteArray& i_plainFrame, bool i_obfuscated,
                          quint32 i_key, Pace i_pace)
{
    Entry l_entry{i_plainFrame, i_obfuscated, i_key, i_pace, 0};
    Feed& l_feed = m_feeds[ip_socket];
    l_feed.waiting += l_entry.WireSize();
    if (i_pace == Pace::Paced)
        l_feed.paced += l_entry.WireSize();
    Hold(i_plainFrame);
    l_feed.entries.push_back(std::move(l_entry));
}

qint64 PeerSendFeeds::WaitingBytes(const void* ip_socket) const
{
    const auto l_found = m_feeds.constFind(ip_socket);
    return l_found == m_feeds.constEnd() ? 0 : l_found->waiting;
}

qint64 PeerSendFeeds::FrameUnderWay(const void* ip_socket) const
{
    const auto l_found = m_feeds.constFind(ip_socket);
    // The whole wire size, however much of the frame is already handed out.
    return l_found == m_feeds.constEnd() ? 0 : l_found->entries.front().WireSize();
}

qint64 PeerSendFeeds::WaitingBehind(const void* ip_socket) const
{
    const auto l_found = m_feeds.constFind(ip_socket);
    if (l_found == m_feeds.constEnd())
        return 0;
    const Entry& l_front = l_found->entries.front();
    // `waiting` has already lost the front frame's handed-out bytes, so only its remainder comes
    // off. With plain frames of 100 and 50 bytes and 30 taken, `waiting` is 120, the front has 70
    // left, and 50 wait behind it.
    return l_found->waiting - (l_front.WireSize() - l_front.offset);
}

qint64 PeerSendFeeds::PacedBehind(const void* ip_socket) const
{
    const auto l_found = m_feeds.constFind(ip_socket);
    if (l_found == m_feeds.constEnd())
        return 0;
    const Entry& l_front = l_found->entries.front();
    // Unlike `waiting`, `paced` keeps a frame's full size until its last byte is out, so the front
    // frame is subtracted whole.
    return l_found->paced - (l_front.pace == Pace::Paced ? l_front.WireSize() : 0);
}

QByteArray PeerSendFeeds::Take(const void* ip_socket, qint64 i_most)
{
    const auto l_found = m_feeds.find(ip_socket);
    if (l_found == m_feeds.end() || i_most <= 0)
        return QByteArray();
    Feed& l_feed = l_found.value();
    Entry& l_entry = l_feed.entries.front();
    // A slice never crosses into the next frame, so it may be shorter than asked for even when
    // more frames wait.
    const qint64 l_count = std::min(i_most, l_entry.WireSize() - l_entry.offset);
    QByteArray l_slice(l_count, Qt::Uninitialized);
    if (!l_entry.obfuscated)
        std::memcpy(l_slice.data(), l_entry.plain.constData() + l_entry.offset, size_t(l_count));
    else
    {
        // The key goes in the clear; the frame behind it is masked from the key's first turn on.
        qint64 l_done = 0;
        if (l_entry.offset < 4)
        {
            char l_key[4];
            qToLittleEndian(l_entry.key, l_key);
            l_done = std::min<qint64>(4 - l_entry.offset, l_count);
            std::memcpy(l_slice.data(), l_key + l_entry.offset, size_t(l_done));
        }
        const qint64 l_plainOffset = l_entry.offset + l_done - 4;
        ObfuscationMask(l_entry.key)
            .Apply(size_t(l_plainOffset), l_entry.plain.constData() + l_plainOffset, l_slice.data() + l_done,
                   size_t(l_count - l_done));
    }
    l_entry.offset += l_count;
    l_feed.waiting -= l_count;
    if (l_entry.offset == l_entry.WireSize())
    {
        if (l_entry.pace == Pace::Paced)
            l_feed.paced -= l_entry.WireSize();
        // Must come before the pop: the count is keyed by the bytes' address, which another frame
        // could reuse once this entry lets go of them.
        Release(l_entry.plain);
        l_feed.entries.pop_front();
        if (l_feed.entries.empty())
            m_feeds.erase(l_found);
    }
    return l_slice;
}

void PeerSendFeeds::Drop(const void* ip_socket)
{
    const auto l_found = m_feeds.find(ip_socket);
    if (l_found == m_feeds.end())
        return;
    for (const Entry& l_entry : l_found->entries)
        Release(l_entry.plain);
    m_feeds.erase(l_found);
}

void PeerSendFeeds::Hold(const QByteArray& i_frame)
{
    // Copies of a `QByteArray` share one address until one is changed, so only the first holder
    // adds to the total. Equal frames built separately count separately.
    if (m_holders[i_frame.constData()]++ == 0)
        m_heldBytes += i_frame.size();
}

void PeerSendFeeds::Release(const QByteArray& i_frame)
{
    const auto l_found = m_holders.find(i_frame.constData());
    if (l_found == m_holders.end())
        return;
    if (--l_found.value() == 0)
    {
        m_holders.erase(l_found);
        m_heldBytes -= i_frame.size();
    }
}
