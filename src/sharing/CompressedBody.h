// The zlib bodies of the share-list, search-answer and folder-contents messages: packing at level 9, and one
// streaming unpack that grows its output only as data arrives and gives up at a named cap, so that a few
// megabytes from a peer can never cost gigabytes here. Plain functions over bytes; no store, no socket.
#pragma once

#include "store/InputStream.h"
#include "store/Limits.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <memory>

class MemStream;

enum class InflateResult
{
    Ok,
    Corrupt,  // not a zlib stream, cut short, or empty
    TooLarge, // unpacks past the cap
    NoMemory  // the output could not be had
};

// A zlib stream (RFC 1950) of the bytes, level 9; false only when memory runs out.
bool CompressBody(const char* ip_bytes, size_t i_length, QByteArray& o_compressed);
// The message: the 32-bit code, then the body's bytes (from its first byte to its write position) packed.
bool BuildCompressedMessage(quint32 i_code, const MemStream& i_body, MemStream& o_message);

// Unpacks one zlib stream into `o_body` (written only on Ok; its read position at the first byte). Bytes
// after the end of the zlib stream are ignored. The same unpacking as InflatingStream's, held whole.
InflateResult InflateCapped(const char* ip_bytes, size_t i_length, MemStream& o_body,
                            size_t i_cap = Limits::shareListUnpackedBudget);
const char* InflateResultText(InflateResult i_result);

// A zlib stream read as it unpacks: only a small window of unpacked bytes is held at any time, so a reader
// that keeps little of what it reads never costs the size of the whole body. The packed bytes must outlive
// the stream. A read that the stream cannot satisfy (cut short, corrupt, past the cap, no memory) fails and
// consumes nothing; Status() then tells why.
class InflatingStream : public InputStream
{
public:
    InflatingStream(const char* ip_packed, size_t i_length, size_t i_cap = Limits::shareListUnpackedBudget);
    ~InflatingStream() override;
    InflatingStream(const InflatingStream&) = delete;
    InflatingStream& operator=(const InflatingStream&) = delete;

    bool ReadBuffer(void* ip_dst, unsigned long i_len) override;
    // Ok until the stream fails; a stream that simply ended stays Ok.
    InflateResult Status() const { return m_status; }
    // Unpacks (and discards) whatever is left, so that a stream is only taken as sound once its end and
    // checksum were seen within the cap: Ok, or why not.
    InflateResult Finish();
    // On a stream nothing was read from: the whole body into `o_body` (written only on Ok), in memory that
    // grows only as bytes arrive.
    InflateResult UnpackWhole(MemStream& o_body);

private:
    // The one place where bytes are unpacked, for the window and for a whole body alike, so that every
    // refusal (cut, corrupt, past the cap, no memory) is decided the same way for both. False once the
    // stream has ended or failed.
    bool Step(char* ip_out, size_t i_room, size_t& o_produced);
    bool Fill(size_t i_wanted);

    struct ZState;
    std::unique_ptr<ZState> mp_z;
    size_t m_cap;
    size_t m_inputLeft;
    std::unique_ptr<char[]> mp_window;
    size_t m_windowSize = 0;
    size_t m_begin = 0;
    size_t m_end = 0;
    size_t m_produced = 0;
    bool m_ended = false;
    InflateResult m_status = InflateResult::Ok;
};
