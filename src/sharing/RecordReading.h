// Bounded reads that the shared-file records share: a byte string or a count is checked against the stream
// limit and, where the stream can tell, against the bytes it still holds, before anything is allocated.
#pragma once

#include <QtGlobal>

#include <string>

class InputStream;

namespace RecordReading
{
// The unread bytes of a memory stream, or the largest number for a stream that cannot tell.
quint64 Remaining(const InputStream& i_stream);
// A 32-bit count, then the bytes, ending at the first NUL; false (target unchanged) on a count above
// 131072 or beyond the bytes left.
bool ReadBytes(InputStream& io_stream, std::string& o_bytes);
// A 32-bit count of elements that each take at least `i_minimumSize` bytes: false on a count above 131072
// (so every negative one) or one that cannot fit in what is left.
bool ReadCount(InputStream& io_stream, quint64 i_minimumSize, quint32& o_count);
} // namespace RecordReading
