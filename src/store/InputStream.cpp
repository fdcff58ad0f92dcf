#include "store/InputStream.h"

#include "store/Limits.h"
#include "store/Persistent.h"
#include "store/Value.h"

InputStream::~InputStream() = default;

bool InputStream::Read(bool& o_value)
{
    unsigned char l_byte = 0;
    if (!ReadBuf(l_byte))
        return false;
    o_value = l_byte != 0;
    return true;
}

bool InputStream::ReadCount(quint32& o_count)
{
    quint32 l_count = 0;
    if (!ReadBuf(l_count))
        return false;
    // Taken as unsigned, so a count that a peer meant as negative is far above the limit too.
    if (l_count > Limits::streamReadLength)
        return false;
    o_count = l_count;
    return true;
}

bool InputStream::ReadCountedBytes(std::string& o_bytes)
{
    quint32 l_count = 0;
    if (!ReadCount(l_count))
        return false;
    std::string l_bytes(static_cast<size_t>(l_count), '\0');
    if (l_count > 0 && !ReadBuffer(l_bytes.data(), l_count))
        return false;
    o_bytes = std::move(l_bytes);
    return true;
}

bool InputStream::Read(std::string& o_bytes)
{
    std::string l_bytes;
    if (!ReadCountedBytes(l_bytes))
        return false;
    const size_t l_nul = l_bytes.find('\0');
    if (l_nul != std::string::npos)
        l_bytes.resize(l_nul);
    o_bytes = std::move(l_bytes);
    return true;
}

bool InputStream::Read(QByteArray& o_bytes)
{
    std::string l_bytes;
    if (!Read(l_bytes))
        return false;
    o_bytes = QByteArray(l_bytes.data(), static_cast<qsizetype>(l_bytes.size()));
    return true;
}

bool InputStream::Read(QString& o_text)
{
    std::string l_bytes;
    if (!Read(l_bytes))
        return false;
    // ToQString keeps exactly-UTF-8 bytes as UTF-8 and hands anything else to the user's code page.
    o_text = ToQString(l_bytes);
    return true;
}

bool InputStream::Read(StreamReadable& io_record)
{
    return io_record.Read(*this);
}
