/*
 * Turns text, byte strings and records into WriteBuffer calls. Text and both byte string types
 * meet in WriteCountedBytes, which sends the count through WriteCount and then the bytes, while a
 * record writes itself through its own Write.
 */
#include "store/OutputStream.h"

#include "store/Persistent.h"

OutputStream::~OutputStream() = default;

bool OutputStream::Write(bool i_value)
{
    return WriteBuf(static_cast<unsigned char>(i_value ? 1 : 0));
}

bool OutputStream::WriteCount(size_t i_count)
{
    if (i_count > std::numeric_limits<quint32>::max())
        return false;
    return WriteBuf(static_cast<quint32>(i_count));
}

bool OutputStream::WriteCountedBytes(const char* ip_bytes, size_t i_length)
{
    if (!WriteCount(i_length))
        return false;
    // An empty string is complete after its count, so no zero-length WriteBuffer call is made.
    return i_length == 0 || WriteBuffer(ip_bytes, i_length);
}

bool OutputStream::Write(const QString& i_text)
{
    const QByteArray l_utf8 = i_text.toUtf8();
    // The length is taken after the cut: "ab", NUL, "c" goes out as count 2 and two bytes.
    const qsizetype l_nul = l_utf8.indexOf('\0');
    const size_t l_length = static_cast<size_t>(l_nul < 0 ? l_utf8.size() : l_nul);
    return WriteCountedBytes(l_utf8.constData(), l_length);
}

bool OutputStream::Write(const std::string& i_bytes)
{
    return WriteCountedBytes(i_bytes.data(), i_bytes.size());
}

bool OutputStream::Write(const QByteArray& i_bytes)
{
    return WriteCountedBytes(i_bytes.constData(), static_cast<size_t>(i_bytes.size()));
}

bool OutputStream::Write(const StreamWritable& i_record)
{
    return i_record.Write(*this);
}
