/*
 * Cuts the byte stream of a distributed connection into messages and packs messages back into
 * frames. ReadDistributedFrame fills a buffer with one message, ReadDistributedCode takes its
 * first byte, and the Parse function for that code must then read the same stream from there. In
 * the other direction a Build function writes code and fields, and BuildDistributedFrame puts the
 * length in front. No state is kept between calls, so an incomplete frame simply waits in the
 * device.
 */
#include "peers/DistributedMessages.h"
#include "store/Limits.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>

DistributedFrameStep ReadDistributedFrame(QIODevice& io_device, MemStream& io_buffer)
{
    if (io_device.bytesAvailable() < 4)
        return DistributedFrameStep::NeedMore;
    // Peeked, not read: the prefix stays in the device, so a call that ends in NeedMore can be
    // repeated from the same frame start.
    char l_prefix[4];
    if (io_device.peek(l_prefix, 4) != 4)
        return DistributedFrameStep::NeedMore;
    const qint32 l_length = qFromLittleEndian<qint32>(l_prefix);
    // Judged before waiting: a length that can never be honoured must not hold the connection open, and a
    // negative one must not be skipped past into the middle of the next frame.
    if (l_length < 0 || quint32(l_length) > Limits::peerFrameLength)
        return DistributedFrameStep::Refused;
    // The length excludes its own 4 bytes: a length of 5 waits until 9 bytes are available.
    if (io_device.bytesAvailable() - 4 < l_length)
        return DistributedFrameStep::NeedMore;
    io_device.skip(4);
    io_buffer.Reset();
    if (l_length > 0)
    {
        io_buffer.EnsureBufferCapacity(static_cast<size_t>(l_length));
        if (io_device.read(io_buffer.GetWriteBuffer(), l_length) != l_length)
            return DistributedFrameStep::Refused;
        // The read filled the raw buffer behind the stream's back; BuildDistributedFrame takes the
        // message's size from this index.
        io_buffer.AdvanceWriteIndex(static_cast<size_t>(l_length));
    }
    return DistributedFrameStep::Frame;
}

QByteArray BuildDistributedFrame(const MemStream& i_message)
{
    // The write index, not the read position, so a message whose code was already read is still
    // framed whole.
    const size_t l_length = i_message.GetWriteIndex();
    QByteArray l_frame(static_cast<qsizetype>(l_length + 4), Qt::Uninitialized);
    qToLittleEndian(static_cast<quint32>(l_length), l_frame.data());
    if (l_length > 0)
        std::copy(i_message.GetBuffer(), i_message.GetBuffer() + l_length, l_frame.data() + 4);
    return l_frame;
}

namespace
{
MemStream Start(quint8 i_code)
{
    MemStream l_message;
    l_message.Write(i_code);
    return l_message;
}
} // namespace

MemStream BuildDistributedLevel(qint32 i_level)
{
    MemStream l_message = Start(DN_LEVEL);
    l_message.Write(i_level);
    return l_message;
}

MemStream BuildDistributedGroupLeader(const QString& i_leader)
{
    MemStream l_message = Start(DN_GROUP_LEADER);
    l_message.Write(i_leader);
    return l_message;
}

MemStream BuildDistributedChildDepth(qint32 i_depth)
{
    MemStream l_message = Start(DN_CHILD_DEPTH);
    l_message.Write(i_depth);
    return l_message;
}

MemStream BuildDistributedSearch(const QString& i_user, quint32 i_ticket, const QString& i_text)
{
    MemStream l_message = Start(DN_SEARCH_REQUEST);
    l_message.Write(c_distributedSearchKind);
    l_message.Write(i_user);
    l_message.Write(i_ticket);
    l_message.Write(i_text);
    return l_message;
}

bool ReadDistributedCode(InputStream& io_message, quint8& o_code)
{
    return io_message.Read(o_code);
}

bool ParseDistributedSearch(InputStream& io_body, DistributedSearch& o_search)
{
    DistributedSearch l_search;
    if (!io_body.Read(l_search.m_kind))
        return false;
    // The reads run left to right in the order BuildDistributedSearch writes. Another kind
    // succeeds with these fields left at their defaults.
    if (l_search.IsSearch() && (!io_body.Read(l_search.m_user) || !io_body.Read(l_search.m_ticket) ||
                                !io_body.Read(l_search.m_text)))
        return false;
    o_search = l_search;
    return true;
}

bool ParseDistributedLevel(InputStream& io_body, qint32& o_level)
{
    return io_body.Read(o_level);
}

bool ParseDistributedGroupLeader(InputStream& io_body, QString& o_leader)
{
    // Read into a local so that a failed read leaves the caller's leader unchanged.
    QString l_leader;
    if (!io_body.Read(l_leader))
        return false;
    o_leader = l_leader;
    return true;
}

bool ParseDistributedChildDepth(InputStream& io_body, qint32& o_depth)
{
    return io_body.Read(o_depth);
}
