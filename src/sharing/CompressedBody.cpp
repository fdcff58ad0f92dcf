#include "sharing/CompressedBody.h"

#include "store/MemStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace
{

constexpr size_t c_firstPiece = 64 * 1024;
// Share lists and search answers pack to a sixth or a tenth of their size; room for sixteen times the
// packed bytes takes in nearly every real body at once.
constexpr size_t c_expectedRatio = 16;

struct Piece
{
    std::unique_ptr<char[]> mp_bytes;
    size_t m_size = 0;
    size_t m_used = 0;
};

class InflateStream
{
public:
    InflateStream() { std::memset(&m_stream, 0, sizeof m_stream); }
    ~InflateStream()
    {
        if (m_open)
            inflateEnd(&m_stream);
    }
    bool Open()
    {
        m_open = inflateInit(&m_stream) == Z_OK;
        return m_open;
    }
    z_stream m_stream;

private:
    bool m_open = false;
};

} // namespace

bool CompressBody(const char* ip_bytes, size_t i_length, QByteArray& o_compressed)
{
    if (i_length > std::numeric_limits<uLong>::max() / 2 - 12)
        return false;
    uLongf l_size = compressBound(static_cast<uLong>(i_length));
    QByteArray l_out;
    try
    {
        l_out.resize(static_cast<qsizetype>(l_size));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (compress2(reinterpret_cast<Bytef*>(l_out.data()), &l_size, reinterpret_cast<const Bytef*>(ip_bytes),
                  static_cast<uLong>(i_length), 9) != Z_OK)
        return false;
    l_out.resize(static_cast<qsizetype>(l_size));
    o_compressed = std::move(l_out);
    return true;
}

bool BuildCompressedMessage(quint32 i_code, const MemStream& i_body, MemStream& o_message)
{
    QByteArray l_packed;
    if (!CompressBody(i_body.GetBuffer(), i_body.GetWriteIndex(), l_packed))
        return false;
    MemStream l_message;
    if (!l_message.Write(i_code) ||
        !l_message.WriteBuffer(l_packed.constData(), static_cast<unsigned long>(l_packed.size())))
        return false;
    o_message = l_message;
    return true;
}

InflateResult InflateCapped(const char* ip_bytes, size_t i_length, MemStream& o_body, size_t i_cap)
{
    InflatingStream l_stream(ip_bytes, i_length, i_cap);
    return l_stream.UnpackWhole(o_body);
}

const char* InflateResultText(InflateResult i_result)
{
    switch (i_result)
    {
    case InflateResult::Ok:
        return "unpacked";
    case InflateResult::Corrupt:
        return "not a whole zlib stream";
    case InflateResult::TooLarge:
        return "over the size limit once unpacked";
    case InflateResult::NoMemory:
        return "more than the memory at hand";
    }
    return "";
}

namespace
{
// Large enough that a record or a name never needs more than one refill, small enough to be noise.
constexpr size_t c_windowSize = 256 * 1024;
} // namespace

struct InflatingStream::ZState
{
    InflateStream m_inflate;
};

InflatingStream::InflatingStream(const char* ip_packed, size_t i_length, size_t i_cap)
    : mp_z(std::make_unique<ZState>()), m_cap(i_cap), m_inputLeft(i_length)
{
    // An empty body is no zlib stream at all, and fails like a corrupt one.
    if (i_length == 0)
    {
        m_status = InflateResult::Corrupt;
        return;
    }
    if (!mp_z->m_inflate.Open())
    {
        m_status = InflateResult::NoMemory;
        return;
    }
    mp_z->m_inflate.m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ip_packed));
}

InflatingStream::~InflatingStream() = default;

bool InflatingStream::Step(char* ip_out, size_t i_room, size_t& o_produced)
{
    o_produced = 0;
    if (m_status != InflateResult::Ok || m_ended)
        return false;
    z_stream& l_stream = mp_z->m_inflate.m_stream;
    if (l_stream.avail_in == 0 && m_inputLeft > 0)
    {
        const uInt l_chunk = static_cast<uInt>(std::min<size_t>(m_inputLeft, 1u << 30));
        l_stream.avail_in = l_chunk;
        m_inputLeft -= l_chunk;
    }
    const uInt l_room = static_cast<uInt>(std::min<size_t>(i_room, 1u << 30));
    l_stream.next_out = reinterpret_cast<Bytef*>(ip_out);
    l_stream.avail_out = l_room;
    const int l_code = inflate(&l_stream, Z_NO_FLUSH);
    o_produced = l_room - l_stream.avail_out;
    m_produced += o_produced;
    if (m_produced > m_cap)
        m_status = InflateResult::TooLarge;
    else if (l_code == Z_STREAM_END)
        m_ended = true;
    else if (l_code == Z_MEM_ERROR)
        m_status = InflateResult::NoMemory;
    else if (l_code != Z_OK && l_code != Z_BUF_ERROR)
        m_status = InflateResult::Corrupt;
    // Every byte given and room left, yet no end: the stream was cut short.
    else if (l_stream.avail_in == 0 && m_inputLeft == 0 && l_stream.avail_out > 0)
        m_status = InflateResult::Corrupt;
    return m_status == InflateResult::Ok;
}

bool InflatingStream::Fill(size_t i_wanted)
{
    while (m_end - m_begin < i_wanted)
    {
        if (m_status != InflateResult::Ok || m_ended)
            return false;
        // Room for what is wanted, behind the unread bytes moved to the front.
        const size_t l_needed = std::max(c_windowSize, i_wanted);
        if (m_windowSize < l_needed)
        {
            std::unique_ptr<char[]> lp_window(new (std::nothrow) char[l_needed]);
            if (!lp_window)
            {
                m_status = InflateResult::NoMemory;
                return false;
            }
            if (m_end > m_begin)
                std::memcpy(lp_window.get(), mp_window.get() + m_begin, m_end - m_begin);
            mp_window = std::move(lp_window);
            m_windowSize = l_needed;
            m_end -= m_begin;
            m_begin = 0;
        }
        else if (m_begin > 0)
        {
            std::memmove(mp_window.get(), mp_window.get() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        size_t l_produced = 0;
        Step(mp_window.get() + m_end, m_windowSize - m_end, l_produced);
        m_end += l_produced;
        // Past the cap nothing more is handed out; a stream that turns bad further on still gives the bytes
        // that came before, so a reader that needs only its head is served.
        if (m_status == InflateResult::TooLarge)
            return false;
    }
    return true;
}

InflateResult InflatingStream::UnpackWhole(MemStream& o_body)
{
    if (m_status != InflateResult::Ok)
        return m_status;
    // The output may reach one byte past the cap: that byte is the proof that the stream goes beyond it.
    const size_t l_limit = m_cap + 1;
    // A real body unpacks straight into the stream that carries it: room for a generous ratio costs address
    // space, not memory, until bytes land in it. Only a body beyond that goes on in further pieces.
    MemStream l_first;
    size_t l_firstSize = std::min(std::max(c_firstPiece, m_inputLeft * c_expectedRatio), l_limit);
    try
    {
        l_first.EnsureBufferCapacity(l_firstSize);
    }
    catch (const std::bad_alloc&)
    {
        return m_status = InflateResult::NoMemory;
    }
    l_firstSize = std::min(l_first.GetBufferCapacity(), l_limit);
    size_t l_total = 0;
    std::vector<Piece> l_pieces;
    while (!m_ended)
    {
        char* lp_out = nullptr;
        size_t l_room = 0;
        if (l_pieces.empty() && l_total < l_firstSize)
        {
            lp_out = l_first.GetWriteBuffer() + l_total;
            l_room = l_firstSize - l_total;
        }
        else
        {
            if (l_pieces.empty() || l_pieces.back().m_used == l_pieces.back().m_size)
            {
                // Each further piece is as large as everything before it: few pieces for a large body, and
                // a stream that stops (or reaches the cap) has cost no more than it produced.
                const size_t l_size = std::min({l_total, l_limit - l_total, size_t(1u << 30)});
                Piece l_piece;
                l_piece.mp_bytes.reset(new (std::nothrow) char[l_size]);
                if (!l_piece.mp_bytes)
                    return m_status = InflateResult::NoMemory;
                l_piece.m_size = l_size;
                l_pieces.push_back(std::move(l_piece));
            }
            Piece& l_piece = l_pieces.back();
            lp_out = l_piece.mp_bytes.get() + l_piece.m_used;
            l_room = l_piece.m_size - l_piece.m_used;
        }
        size_t l_produced = 0;
        const bool l_going = Step(lp_out, l_room, l_produced);
        if (l_pieces.empty())
            l_first.AdvanceWriteIndex(l_produced);
        else
            l_pieces.back().m_used += l_produced;
        l_total += l_produced;
        if (!l_going && !m_ended)
            return m_status;
    }
    if (l_pieces.empty())
    {
        o_body = l_first;
        return InflateResult::Ok;
    }

    MemStream l_body;
    try
    {
        l_body.EnsureBufferCapacity(l_total);
    }
    catch (const std::bad_alloc&)
    {
        return m_status = InflateResult::NoMemory;
    }
    std::memcpy(l_body.GetWriteBuffer(), l_first.GetBuffer(), l_first.GetWriteIndex());
    l_body.AdvanceWriteIndex(l_first.GetWriteIndex());
    for (const Piece& l_piece : l_pieces)
    {
        std::memcpy(l_body.GetWriteBuffer(), l_piece.mp_bytes.get(), l_piece.m_used);
        l_body.AdvanceWriteIndex(l_piece.m_used);
    }
    o_body = l_body;
    return InflateResult::Ok;
}

bool InflatingStream::ReadBuffer(void* ip_dst, unsigned long i_len)
{
    if (i_len == 0)
        return true;
    if (!Fill(i_len))
        return false;
    std::memcpy(ip_dst, mp_window.get() + m_begin, i_len);
    m_begin += i_len;
    return true;
}

InflateResult InflatingStream::Finish()
{
    while (m_status == InflateResult::Ok && !m_ended)
    {
        m_begin = m_end = 0;
        Fill(c_windowSize);
    }
    return m_status;
}
