/*
 * Moves a user's statistics through a stream field by field, and turns a wait in seconds into a
 * timer interval.
 */
#include "server/UserStats.h"

#include <limits>

bool UserStats::Read(InputStream& i_stream)
{
    // Stops at the first failed read, leaving the later fields unchanged.
    return i_stream.Read(m_averageSpeed) && i_stream.Read(m_unused1) && i_stream.Read(m_sharedFiles) &&
           i_stream.Read(m_unused2);
}

bool UserStats::Write(OutputStream& o_stream) const
{
    return o_stream.Write(m_averageSpeed) && o_stream.Write(m_unused1) && o_stream.Write(m_sharedFiles) &&
           o_stream.Write(m_unused2);
}

qint64 WishListWaitMilliseconds(quint32 i_seconds)
{
    // For example, 2,147,484 s gives 2,147,484,000 ms, which is clamped to 2,147,483,647.
    const qint64 l_milliseconds = static_cast<qint64>(i_seconds) * 1000;
    const qint64 l_largest = std::numeric_limits<int>::max();
    return l_milliseconds > l_largest ? l_largest : l_milliseconds;
}
