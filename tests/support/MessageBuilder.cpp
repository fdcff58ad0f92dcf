/*
 * Builds message bodies by appending fields to m_body in the order of the calls, each method
 * returning the builder so that calls can be chained. Integers pass through one little-endian
 * routine, and strings and lists put a 32-bit count in front. Frame adds the header to a copy, so
 * a builder can be framed repeatedly or extended afterwards.
 */
#include "MessageBuilder.h"

#include <QStringList>

namespace
{
// Lowest byte first: 0x1234 with width 2 appends 34 12.
template <typename T> void AppendLittleEndian(QByteArray& io_bytes, T i_value, int i_width)
{
    // Shifts on the unsigned value, so the encoding never depends on the host's byte order.
    quint64 l_value = static_cast<quint64>(i_value);
    for (int l_i = 0; l_i < i_width; ++l_i)
        io_bytes.append(static_cast<char>((l_value >> (8 * l_i)) & 0xFF));
}
} // namespace

MessageBuilder& MessageBuilder::U8(quint8 i_value)
{
    AppendLittleEndian(m_body, i_value, 1);
    return *this;
}

MessageBuilder& MessageBuilder::U16(quint16 i_value)
{
    AppendLittleEndian(m_body, i_value, 2);
    return *this;
}

MessageBuilder& MessageBuilder::U32(quint32 i_value)
{
    AppendLittleEndian(m_body, i_value, 4);
    return *this;
}

MessageBuilder& MessageBuilder::I32(qint32 i_value)
{
    // The cast keeps the bit pattern, so -1 is written as FF FF FF FF.
    return U32(static_cast<quint32>(i_value));
}

MessageBuilder& MessageBuilder::U64(quint64 i_value)
{
    AppendLittleEndian(m_body, i_value, 8);
    return *this;
}

MessageBuilder& MessageBuilder::I64(qint64 i_value)
{
    return U64(static_cast<quint64>(i_value));
}

MessageBuilder& MessageBuilder::Bool(bool i_value)
{
    return U8(i_value ? 1 : 0);
}

MessageBuilder& MessageBuilder::Str(const QString& i_text)
{
    // Converted first so that the count is in bytes, not characters: "é" is written as count 2,
    // then C3 A9.
    return Str(i_text.toUtf8());
}

MessageBuilder& MessageBuilder::Str(const QByteArray& i_bytes)
{
    U32(static_cast<quint32>(i_bytes.size()));
    m_body.append(i_bytes);
    return *this;
}

MessageBuilder& MessageBuilder::Bytes(const QByteArray& i_bytes)
{
    // No count goes in front, so this can also add deliberately malformed or hand-made fields.
    m_body.append(i_bytes);
    return *this;
}

MessageBuilder& MessageBuilder::StrList(const QStringList& i_texts)
{
    U32(static_cast<quint32>(i_texts.size()));
    for (const QString& l_text : i_texts)
        Str(l_text);
    return *this;
}

MessageBuilder& MessageBuilder::I32List(const QList<qint32>& i_values)
{
    U32(static_cast<quint32>(i_values.size()));
    for (qint32 l_value : i_values)
        I32(l_value);
    return *this;
}

MessageBuilder& MessageBuilder::Stats(quint32 i_speed, quint64 i_second, quint32 i_files, quint32 i_fourth)
{
    return U32(i_speed).U64(i_second).U32(i_files).U32(i_fourth);
}

MessageBuilder& MessageBuilder::Address(quint32 i_ip, qint32 i_port)
{
    return U32(i_ip).I32(i_port);
}

QByteArray MessageBuilder::Frame(quint32 i_code) const
{
    return Frame(i_code, m_body);
}

QByteArray MessageBuilder::Frame(quint32 i_code, const QByteArray& i_body)
{
    QByteArray l_frame;
    l_frame.reserve(8 + i_body.size());
    // The length covers the code and the body but not itself: a 3-byte body gives length 7 in a
    // frame of 11 bytes.
    AppendLittleEndian(l_frame, static_cast<quint32>(4 + i_body.size()), 4);
    AppendLittleEndian(l_frame, i_code, 4);
    l_frame.append(i_body);
    return l_frame;
}

quint32 MessageBuilder::Ipv4(const QString& i_dotted)
{
    const QStringList l_parts = i_dotted.split(QLatin1Char('.'));
    if (l_parts.size() != 4)
        return 0;
    quint32 l_ip = 0;
    for (const QString& l_part : l_parts)
    {
        bool l_ok = false;
        const uint l_byte = l_part.toUInt(&l_ok);
        if (!l_ok || l_byte > 255)
            return 0;
        l_ip = (l_ip << 8) | l_byte;
    }
    return l_ip;
}
