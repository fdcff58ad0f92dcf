/*
 * Keeps bytes in one array with a read and a write position; what lies between them is still to be
 * read. Bytes get in through WriteBuffer, which copies them and grows the array, or directly:
 * EnsureBufferCapacity, a fill at GetWriteBuffer, then AdvanceWriteIndex. Bytes already read keep
 * their place until Reset. Pointers from the getters hold only until the array is replaced.
 */
#include "store/MemStream.h"

#include <cstring>
#include <limits>
#include <new>

namespace
{

// Kept in release builds: a broken buffer invariant means memory outside the array is about to be touched.
void Require(bool i_condition, const char* ip_text)
{
    if (!i_condition)
        qFatal("ASSERT: \"%s\" in MemStream", ip_text);
}

} // namespace

MemStream::MemStream() : mp_buffer(new Buffer)
{
    mp_buffer->m_bufferSize = c_initialCapacity;
    mp_buffer->mp_bytes.reset(new char[c_initialCapacity]);
}

MemStream::~MemStream() = default;

bool MemStream::ReadBuffer(void* ip_dst, unsigned long i_len)
{
    Buffer& l_buffer = *mp_buffer;
    // Compared before anything moves, so a short read consumes nothing.
    if (i_len > l_buffer.m_writeIndex - l_buffer.m_readIndex)
        return false;
    if (i_len == 0)
        return true;
    std::memcpy(ip_dst, l_buffer.mp_bytes.get() + l_buffer.m_readIndex, i_len);
    l_buffer.m_readIndex += i_len;
    return true;
}

bool MemStream::WriteBuffer(const void* ip_src, unsigned long i_len)
{
    // An empty write leaves the write count alone, so holders of a copy do not take it for a
    // change.
    if (i_len == 0)
        return true;
    Buffer& l_buffer = *mp_buffer;
    // Grows also when the data would reach the very end of the array, so room for at least one more byte
    // always remains after a write.
    if (i_len >= l_buffer.m_bufferSize - l_buffer.m_writeIndex)
    {
        // Keeps l_needed within half of size_t's range, so the doubling below cannot wrap.
        if (i_len > std::numeric_limits<size_t>::max() / 2 - l_buffer.m_writeIndex)
            return false;
        const size_t l_needed = l_buffer.m_writeIndex + i_len;
        size_t l_capacity = l_buffer.m_bufferSize > 0 ? l_buffer.m_bufferSize : 1;
        // Ends strictly above l_needed: from a capacity of 256, a total of 256 gives 512 and 600
        // gives 1024.
        while (l_needed >= l_capacity)
            l_capacity *= 2;
        std::unique_ptr<char[]> lp_bytes(new (std::nothrow) char[l_capacity]);
        if (!lp_bytes)
            return false;
        if (l_buffer.m_writeIndex > 0)
            std::memcpy(lp_bytes.get(), l_buffer.mp_bytes.get(), l_buffer.m_writeIndex);
        // The old array is freed here, before the new bytes are copied, so ip_src must not point
        // into it.
        l_buffer.mp_bytes = std::move(lp_bytes);
        l_buffer.m_bufferSize = l_capacity;
    }
    std::memcpy(l_buffer.mp_bytes.get() + l_buffer.m_writeIndex, ip_src, i_len);
    l_buffer.m_writeIndex += i_len;
    ++l_buffer.m_writeCount;
    return true;
}

size_t MemStream::GetPendingReadLength() const
{
    return mp_buffer->m_writeIndex - mp_buffer->m_readIndex;
}

char* MemStream::GetReadBuffer() const
{
    return mp_buffer->mp_bytes.get() + mp_buffer->m_readIndex;
}

char* MemStream::GetBuffer() const
{
    return mp_buffer->mp_bytes.get();
}

size_t MemStream::GetBufferLength() const
{
    return mp_buffer->m_writeIndex;
}

size_t MemStream::GetReadIndex() const
{
    return mp_buffer->m_readIndex;
}

size_t MemStream::GetWriteIndex() const
{
    return mp_buffer->m_writeIndex;
}

char* MemStream::GetWriteBuffer() const
{
    return mp_buffer->mp_bytes.get() + mp_buffer->m_writeIndex;
}

size_t MemStream::GetBufferCapacity() const
{
    return mp_buffer->m_bufferSize;
}

size_t MemStream::GetWriteCount() const
{
    return mp_buffer->m_writeCount;
}

void MemStream::EnsureBufferCapacity(size_t i_capacity)
{
    Buffer& l_buffer = *mp_buffer;
    Require(l_buffer.m_writeIndex == 0, "mp_buffer->m_writeIndex == 0");
    if (i_capacity <= l_buffer.m_bufferSize)
        return;
    // Nothing unread to keep: the old bytes are dropped, not copied.
    l_buffer.mp_bytes.reset();
    l_buffer.mp_bytes.reset(new char[i_capacity]);
    l_buffer.m_bufferSize = i_capacity;
}

void MemStream::AdvanceWriteIndex(size_t i_count)
{
    Buffer& l_buffer = *mp_buffer;
    // The subtraction cannot wrap while the write position is within the capacity. Filling the
    // array to its end is allowed here: at 1000 of 1000 bytes, the next 1-byte WriteBuffer grows
    // it to 2000.
    Require(i_count <= l_buffer.m_bufferSize - l_buffer.m_writeIndex,
            "mp_buffer->m_writeIndex <= mp_buffer->m_bufferSize");
    l_buffer.m_writeIndex += i_count;
    ++l_buffer.m_writeCount;
}

void MemStream::Reset()
{
    mp_buffer->m_readIndex = 0;
    mp_buffer->m_writeIndex = 0;
    // Without this, a stream reset and refilled to the same length would look unchanged to whoever
    // compares write counts.
    ++mp_buffer->m_writeCount;
}
