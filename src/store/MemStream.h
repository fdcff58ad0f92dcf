// The one concrete byte stream: a growable in-memory buffer on which every wire message is built and taken
// apart. Copies share one buffer and its read and write positions, so a stream and its copies must be used
// by one thread at a time.
#pragma once

#include "store/InputStream.h"
#include "store/OutputStream.h"
#include "store/Persistent.h"
#include "store/rcptr.h"

#include <cstddef>
#include <memory>

class MemStream : public virtual InputStream, public virtual OutputStream
{
public:
    static constexpr size_t c_initialCapacity = 256;

    // An empty stream with 256 bytes of capacity.
    MemStream();
    ~MemStream() override;

    // Copies out `i_len` bytes and advances the read position, or, with fewer unread bytes, returns false and
    // changes nothing.
    bool ReadBuffer(void* ip_dst, unsigned long i_len) override;
    // Appends at the write position, doubling the capacity as needed. Fails (changing nothing) only when
    // the memory cannot be had.
    bool WriteBuffer(const void* ip_src, unsigned long i_len) override;

    size_t GetPendingReadLength() const;
    // The first unread byte.
    char* GetReadBuffer() const;
    // The first stored byte, read or not: a sender writes GetBufferLength() bytes from here.
    char* GetBuffer() const;
    size_t GetBufferLength() const;
    size_t GetReadIndex() const;
    size_t GetWriteIndex() const;
    // Where a socket reader puts bytes before AdvanceWriteIndex.
    char* GetWriteBuffer() const;
    size_t GetBufferCapacity() const;
    // Changes with every write and reset, shared by the copies: a copy kept beside something derived from
    // the stream (a frame) tells whether the stream has been written again since.
    size_t GetWriteCount() const;

    // For a frame reader on an empty stream (fatal otherwise): at least `i_capacity` bytes of room, so the
    // frame is read straight into the buffer. Bounding the frame length is the caller's duty.
    void EnsureBufferCapacity(size_t i_capacity);
    // Counts `i_count` bytes put at GetWriteBuffer() as written; beyond the capacity is fatal.
    void AdvanceWriteIndex(size_t i_count);
    // Both positions back to 0; the capacity and the bytes stay.
    void Reset();

private:
    // Shared by every copy of the stream. 0 <= m_readIndex <= m_writeIndex <= m_bufferSize; the array never
    // shrinks.
    struct Buffer
    {
        size_t m_readIndex = 0;
        size_t m_writeIndex = 0;
        size_t m_bufferSize = 0;
        size_t m_writeCount = 0;
        std::unique_ptr<char[]> mp_bytes;
    };

    rcptr<Buffer> mp_buffer;
};
