#include "peers/PeerFrameReader.h"

#include "peers/PeerFraming.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstring>

PeerFrameReader::PeerFrameReader() = default;

PeerFrameReader::Step PeerFrameReader::Next(QIODevice& io_device, qint64& io_available)
{
    if (m_refused)
        return Step::Refused;
    if (m_frameComplete)
    {
        m_frameComplete = false;
        m_headerRead = false;
        m_buffer.Reset();
    }
    if (m_awaitingFileToken)
    {
        if (io_available < 4)
            return Step::NeedMore;
        char l_token[4];
        if (io_device.read(l_token, 4) != 4)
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
    if (io_device.read(l_header, l_headerSize) != l_headerSize)
    {
        m_refused = true;
        return Step::Refused;
    }
    io_available -= l_headerSize;
    if (m_obfuscated)
    {
        m_key = RotateKeyLeft(qFromLittleEndian<quint32>(l_header));
        m_messageLength = qFromLittleEndian<quint32>(l_header + 4) ^ m_key;
    }
    else
        m_messageLength = qFromLittleEndian<quint32>(l_header);
    if (m_messageLength > c_maxPeerFrameLength)
    {
        m_refused = true;
        return Step::Refused;
    }
    m_headerRead = true;
    return Step::Frame;
}

PeerFrameReader::Step PeerFrameReader::ReadBody(QIODevice& io_device, qint64& io_available)
{
    if (m_buffer.GetWriteIndex() == 0)
        m_buffer.EnsureBufferCapacity(m_messageLength);
    const size_t l_before = m_buffer.GetWriteIndex();
    const qint64 l_wanted = std::min<qint64>(io_available, static_cast<qint64>(m_messageLength - l_before));
    if (l_wanted <= 0)
        return Step::NeedMore;
    const qint64 l_read = io_device.read(m_buffer.GetWriteBuffer(), l_wanted);
    if (l_read <= 0)
    {
        // The device held fewer bytes than it announced; nothing more will come of this read.
        io_available = 0;
        return Step::NeedMore;
    }
    io_available -= l_read;
    m_buffer.AdvanceWriteIndex(static_cast<size_t>(l_read));
    const size_t l_after = m_buffer.GetWriteIndex();
    if (l_before / c_activityStride != l_after / c_activityStride)
        m_activityMark = true;
    if (l_after < m_messageLength)
        return Step::NeedMore;
    m_frameComplete = true;
    return Step::Frame;
}

MemStream PeerFrameReader::Message() const
{
    if (!m_obfuscated)
        return m_buffer;
    MemStream l_message;
    const size_t l_length = m_buffer.GetWriteIndex();
    if (l_length == 0)
        return l_message;
    l_message.EnsureBufferCapacity(l_length);
    ApplyObfuscation(m_key, m_buffer.GetBuffer(), l_message.GetWriteBuffer(), l_length);
    l_message.AdvanceWriteIndex(l_length);
    return l_message;
}

bool PeerFrameReader::TakeActivityMark()
{
    const bool l_mark = m_activityMark;
    m_activityMark = false;
    return l_mark;
}
