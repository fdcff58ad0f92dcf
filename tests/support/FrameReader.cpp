/*
 * Reads little-endian numbers, byte strings and lists one after another from a body, with
 * m_position marking the next unread byte. Numbers go through Take() and raw bytes through
 * ReadBytes(), while strings and lists start with a 32-bit count. The first read that asks for
 * more than is left sets m_failed, after which every read gives zero, false or empty.
 */
#include "FrameReader.h"

FrameReader::FrameReader(const QByteArray& i_body) : m_body(i_body) {}

bool FrameReader::Take(int i_width, quint64& o_value)
{
    // Cleared before the check because the callers ignore the result and return this value, which
    // must be 0 on failure.
    o_value = 0;
    if (m_failed || Remaining() < i_width)
    {
        m_failed = true;
        return false;
    }
    // Lowest byte first: 0x34, 0x12 gives 0x1234. The cast to quint8 keeps a byte of 0x80 or more
    // from spreading its sign over the higher bytes.
    for (int l_i = 0; l_i < i_width; ++l_i)
        o_value |= static_cast<quint64>(static_cast<quint8>(m_body.at(m_position + l_i))) << (8 * l_i);
    m_position += i_width;
    return true;
}

quint8 FrameReader::ReadU8()
{
    quint64 l_value;
    Take(1, l_value);
    return static_cast<quint8>(l_value);
}

quint16 FrameReader::ReadU16()
{
    quint64 l_value;
    Take(2, l_value);
    return static_cast<quint16>(l_value);
}

quint32 FrameReader::ReadU32()
{
    quint64 l_value;
    Take(4, l_value);
    return static_cast<quint32>(l_value);
}

qint32 FrameReader::ReadI32()
{
    return static_cast<qint32>(ReadU32());
}

quint64 FrameReader::ReadU64()
{
    quint64 l_value;
    Take(8, l_value);
    return l_value;
}

qint64 FrameReader::ReadI64()
{
    return static_cast<qint64>(ReadU64());
}

bool FrameReader::ReadBool()
{
    return ReadU8() != 0;
}

QByteArray FrameReader::ReadString()
{
    const quint32 l_count = ReadU32();
    if (m_failed)
        return QByteArray();
    // Compared as unsigned 64-bit numbers, so a count near 2^32 cannot wrap into a small one.
    if (static_cast<quint64>(l_count) > static_cast<quint64>(Remaining()))
    {
        m_failed = true;
        return QByteArray();
    }
    return ReadBytes(static_cast<int>(l_count));
}

QString FrameReader::ReadText()
{
    return QString::fromUtf8(ReadString());
}

QByteArray FrameReader::ReadBytes(int i_count)
{
    // A negative count would pass the comparison with Remaining(), so it is refused separately.
    if (m_failed || i_count < 0 || i_count > Remaining())
    {
        m_failed = true;
        return QByteArray();
    }
    const QByteArray l_bytes = m_body.mid(m_position, i_count);
    m_position += i_count;
    return l_bytes;
}

QStringList FrameReader::ReadTextList()
{
    QStringList l_texts;
    const quint32 l_count = ReadU32();
    // Each text takes at least its 4-byte count, which bounds a believable count by what is left.
    if (m_failed || static_cast<quint64>(l_count) * 4 > static_cast<quint64>(Remaining()))
    {
        m_failed = true;
        return l_texts;
    }
    for (quint32 l_i = 0; l_i < l_count && !m_failed; ++l_i)
        l_texts.append(ReadText());
    // A list is given whole or not at all: a count of 2 with 8 bytes left passes the check above,
    // but a first text of 4 bytes uses them all and the second fails.
    if (m_failed)
        l_texts.clear();
    return l_texts;
}

QList<qint32> FrameReader::ReadI32List()
{
    QList<qint32> l_values;
    const quint32 l_count = ReadU32();
    // Multiplied in 64 bits, as 0x40000000 * 4 would wrap to 0 in 32. Once this passes, no read in
    // the loop can fail.
    if (m_failed || static_cast<quint64>(l_count) * 4 > static_cast<quint64>(Remaining()))
    {
        m_failed = true;
        return l_values;
    }
    for (quint32 l_i = 0; l_i < l_count; ++l_i)
        l_values.append(ReadI32());
    return l_values;
}
