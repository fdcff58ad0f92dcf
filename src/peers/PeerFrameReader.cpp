#include "peers/PeerFrameReader.h"

#include "peers/PeerFraming.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace
{

// Reads `i_count` bytes into `op_into`. A read that takes all a socket holds takes the socket's block itself:
// a socket keeps the emptied block of its last read (16 KiB) for as long as it stays open, which for
// thousands of idle connections is as much as everything else they cost together. The next bytes the peer
// sends come in a new block.
qint64 ReadFrom(QIODevice& io_device, char* op_into, qint64 i_count)
{
    if (!io_device.isSequential() || i_count != io_device.bytesAvailable())
        return io_device.read(op_into, i_count);
    const QByteArray l_block = io_device.read(i_count);
    std::memcpy(op_into, l_block.constData(), static_cast<size_t>(l_block.size()));
    return l_block.size();
}

} // namespace

PeerFrameReader::PeerFrameReader() = default;

PeerFrameReader::Step PeerFrameReader::Next(QIODevice& io_device, qint64& io_available)
{
    if (m_refused)
        return Step::Refused;
    if (m_frameComplete)
    {
        m_frameComplete = false;
        m_headerRead = false;
        if (m_buffer.GetBufferCapacity() > Limits::peerReadBufferKept)
            m_buffer = MemStream();
        else
            m_buffer.Reset();
    }
    if (m_awaitingFileToken)
    {
        if (io_available < 4)
            return Step::NeedMore;
        char l_token[4];
        if (ReadFrom(io_device, l_token, 4) != 4)
        {
            m_refused = true;
            return Step::Refused;
        }
        io_available -= 4;
        m_fileToken = qFromLittleEndian<quint32>(l_token);
        m_awaitingFileToken = false;
        return Step::FileToken;
    }
    if (!m_headerRead)
    {
        const Step l_step = ReadHeader(io_device, io_available);
        if (l_step != Step::Frame)
            return l_step;
        // An empty body is complete with its header: waiting for more bytes would hold it back until the
        // peer happened to send something else.
        if (m_messageLength == 0)
        {
            m_frameComplete = true;
            return Step::Frame;
        }
    }
    return ReadBody(io_device, io_available);
}

PeerFrameReader::Step PeerFrameReader::ReadHeader(QIODevice& io_device, qint64& io_available)
{
    const qint64 l_headerSize = m_obfuscated ? 8 : 4;
    // Nothing is consumed before the whole header is there.
    if (io_available < l_headerSize)
        return Step::NeedMore;
    char l_header[8];
    if (ReadFrom(io_device, l_header, l_headerSize) != l_headerSize)
    {
        m_refused = true;
        return Step::Refused;
    }
    io_available -= l_headerSize;
    if (m_obfuscated)
    {
        m_key = RotateKeyLeft(qFromLittleEndian<quint32>(l_header));
        m_messageLength = qFromLittleEndian<quint32>(l_header + 4) ^ m_key;
        // The body's groups go on from the length's key.
        m_mask = ObfuscationMask(m_key);
    }
    else
        m_messageLength = qFromLittleEndian<quint32>(l_header);
    if (m_messageLength > m_frameLimit)
    {
        m_refused = true;
        return Step::Refused;
    }
    m_headerRead = true;
    return Step::Frame;
}

PeerFrameReader::Step PeerFrameReader::ReadBody(QIODevice& io_device, qint64& io_available)
{
    const size_t l_before = m_buffer.GetWriteIndex();
    const qint64 l_wanted = std::min<qint64>(io_available, static_cast<qint64>(m_messageLength - l_before));
    if (l_wanted <= 0)
        return Step::NeedMore;
    GrowBuffer(l_before + static_cast<size_t>(l_wanted));
    // An obfuscated body is read in cache-sized pieces and each is decoded in place while it is still hot.
    const qint64 l_piece = m_obfuscated ? c_decodePiece : l_wanted;
    qint64 l_read = 0;
    while (l_read < l_wanted)
    {
        const qint64 l_count =
            ReadFrom(io_device, m_buffer.GetWriteBuffer(), std::min(l_piece, l_wanted - l_read));
        if (l_count <= 0)
            break;
        if (m_obfuscated)
            m_mask.Apply(m_buffer.GetWriteIndex(), m_buffer.GetWriteBuffer(), m_buffer.GetWriteBuffer(),
                         static_cast<size_t>(l_count));
        m_buffer.AdvanceWriteIndex(static_cast<size_t>(l_count));
        l_read += l_count;
    }
    if (l_read < l_wanted)
    {
        // The device held fewer bytes than it announced; nothing more will come of this read.
        io_available = 0;
        if (l_read == 0)
            return Step::NeedMore;
    }
    else
        io_available -= l_read;
    const size_t l_after = m_buffer.GetWriteIndex();
    if (l_before / c_activityStride != l_after / c_activityStride)
        m_activityMark = true;
    if (l_after < m_messageLength)
        return Step::NeedMore;
    m_frameComplete = true;
    return Step::Frame;
}

void PeerFrameReader::GrowBuffer(size_t i_needed)
{
    const size_t l_capacity = m_buffer.GetBufferCapacity();
    if (i_needed <= l_capacity)
        return;
    const size_t l_room = std::min<size_t>(m_messageLength, std::max(i_needed, 2 * l_capacity));
    if (m_buffer.GetWriteIndex() == 0)
    {
        m_buffer.EnsureBufferCapacity(l_room);
        return;
    }
    MemStream l_grown;
    l_grown.EnsureBufferCapacity(l_room);
    std::memcpy(l_grown.GetWriteBuffer(), m_buffer.GetBuffer(), m_buffer.GetWriteIndex());
    l_grown.AdvanceWriteIndex(m_buffer.GetWriteIndex());
    m_buffer = l_grown;
}

MemStream PeerFrameReader::Message() const
{
    return m_buffer;
}

bool PeerFrameReader::TakeActivityMark()
{
    const bool l_mark = m_activityMark;
    m_activityMark = false;
    return l_mark;
}
