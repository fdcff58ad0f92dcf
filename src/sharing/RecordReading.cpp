/*
 * Guards reads of length-prefixed data: ReadBytes takes its length through ReadCount, which
 * consults Remaining, so the buffer is sized only from a checked length.
 */
#include "sharing/RecordReading.h"

#include "store/Limits.h"
#include "store/MemStream.h"

#include <limits>

namespace RecordReading
{

quint64 Remaining(const InputStream& i_stream)
{
    if (const MemStream* lp_memory = dynamic_cast<const MemStream*>(&i_stream))
        return lp_memory->GetPendingReadLength();
    return std::numeric_limits<quint64>::max();
}

bool ReadCount(InputStream& io_stream, quint64 i_minimumSize, quint32& o_count)
{
    quint32 l_count = 0;
    if (!io_stream.Read(l_count))
        return false;
    // The product is 64-bit; with 10 bytes left, 3 elements of 4 bytes need 12 and fail.
    if (l_count > Limits::streamReadLength || l_count * i_minimumSize > Remaining(io_stream))
        return false;
    o_count = l_count;
    return true;
}

bool ReadBytes(InputStream& io_stream, std::string& o_bytes)
{
    quint32 l_length = 0;
    if (!ReadCount(io_stream, 1, l_length))
        return false;
    std::string l_bytes(l_length, '\0');
    if (l_length > 0 && !io_stream.ReadBuffer(l_bytes.data(), l_length))
        return false;
    // All l_length bytes are already consumed, so cutting here leaves the stream at the next
    // field.
    const size_t l_nul = l_bytes.find('\0');
    if (l_nul != std::string::npos)
        l_bytes.resize(l_nul);
    o_bytes = std::move(l_bytes);
    return true;
}

} // namespace RecordReading
