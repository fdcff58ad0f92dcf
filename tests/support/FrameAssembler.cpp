/*
 * Received bytes gather in m_pending, from which Append() cuts complete frames, leaving an
 * incomplete rest for the next call. An excessive length sets m_broken, and later bytes are
 * ignored until Reset().
 */
#include "FrameAssembler.h"

#include "FrameReader.h"
#include "MessageBuilder.h"

QByteArray WireFrame::Bytes() const
{
    return MessageBuilder::Frame(code, body);
}

QList<WireFrame> FrameAssembler::Append(const QByteArray& i_bytes)
{
    QList<WireFrame> l_frames;
    if (m_broken)
        return l_frames;
    m_pending.append(i_bytes);
    int l_offset = 0;
    while (m_pending.size() - l_offset >= 4)
    {
        FrameReader l_prefix(m_pending.mid(l_offset, 4));
        const quint32 l_length = l_prefix.ReadU32();
        if (l_length > c_maximumLength)
        {
            m_broken = true;
            m_pending.clear();
            // Frames cut earlier in this same call are still returned.
            return l_frames;
        }
        if (static_cast<quint64>(m_pending.size() - l_offset - 4) < l_length)
            break;
        if (l_length < 4)
            ++m_shortFrames;
        else
        {
            FrameReader l_code(m_pending.mid(l_offset + 4, 4));
            WireFrame l_frame;
            l_frame.code = l_code.ReadU32();
            // The length counts code and body but not itself: a length of 6 means a 2-byte body
            // and 10 bytes consumed.
            l_frame.body = m_pending.mid(l_offset + 8, static_cast<int>(l_length) - 4);
            l_frames.append(l_frame);
        }
        l_offset += 4 + static_cast<int>(l_length);
    }
    m_pending.remove(0, l_offset);
    return l_frames;
}

void FrameAssembler::Reset()
{
    m_pending.clear();
    m_broken = false;
    m_shortFrames = 0;
}
