// The zlib bodies of the share-list, search-answer and folder-contents messages: packing at level 9, and one
// streaming unpack that grows its output only as data arrives and gives up at a named cap, so that a few
// megabytes from a peer can never cost gigabytes here. Plain functions over bytes; no store, no socket.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

class MemStream;

// Far above a real share list, and below the 2 GiB that a stream's positions can address.
constexpr size_t c_maxUnpackedBodySize = 256u * 1024u * 1024u;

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
// after the end of the zlib stream are ignored.
InflateResult InflateCapped(const char* ip_bytes, size_t i_length, MemStream& o_body,
                            size_t i_cap = c_maxUnpackedBodySize);
const char* InflateResultText(InflateResult i_result);
