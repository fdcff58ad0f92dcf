#include "PeerWire.h"

#include "FrameReader.h"

#include <zlib.h>

namespace
{

// The top bit comes back in at the bottom: 0x80000001 turned once is 0x00000003. Going bit by bit
// avoids a shift by 32, which C++ leaves undefined.
quint32 Rotated(quint32 i_key, int i_times)
{
    quint32 l_key = i_key;
    // Thirty-two turns bring the key back to itself.
    for (int l_i = 0; l_i < i_times % 32; ++l_i)
        l_key = (l_key << 1) | (l_key >> 31);
    return l_key;
}

// Byte i of the obfuscated part is XORed with byte (i % 4) of the key turned left (i / 4 + 1) times, written
// out group by group instead of as a rolling key.
QByteArray Scramble(const QByteArray& i_bytes, quint32 i_key)
{
    QByteArray l_out = i_bytes;
    quint32 l_groupKey = i_key;
    for (int l_i = 0; l_i < l_out.size(); ++l_i)
    {
        if (l_i % 4 == 0)
            l_groupKey = Rotated(i_key, l_i / 4 + 1);
        // The group's key is used low byte first. Key 0x12345678 turned once is 0x2468ACF0, so
        // byte 0 is XORed with 0xF0 and byte 1 with 0xAC; byte 4 starts again from the key turned
        // twice.
        const quint8 l_keyByte = static_cast<quint8>((l_groupKey >> (8 * (l_i % 4))) & 0xFF);
        l_out[l_i] = static_cast<char>(static_cast<quint8>(l_out.at(l_i)) ^ l_keyByte);
    }
    return l_out;
}

quint32 Le32(const QByteArray& i_bytes, int i_offset)
{
    FrameReader l_reader(i_bytes.mid(i_offset, 4));
    return l_reader.ReadU32();
}

} // namespace

namespace PeerWire
{

QByteArray PlainFrame(const QByteArray& i_body)
{
    return MessageBuilder().U32(static_cast<quint32>(i_body.size())).Bytes(i_body).Body();
}

// The length is scrambled together with the body; only the key stays readable. A three-byte body
// gives 4 + 4 + 3 = 11 bytes.
QByteArray ObfuscatedFrame(const QByteArray& i_body, quint32 i_key)
{
    return MessageBuilder().U32(i_key).Bytes(Scramble(PlainFrame(i_body), i_key)).Body();
}

QByteArray Message(quint32 i_code, const QByteArray& i_fields)
{
    return MessageBuilder().U32(i_code).Bytes(i_fields).Body();
}

QByteArray DirectInit(const QByteArray& i_user, const QByteArray& i_type)
{
    return MessageBuilder().U8(1).Str(i_user).Str(i_type).U32(0).Body();
}

QByteArray IndirectInit(quint32 i_token)
{
    return MessageBuilder().U8(0).U32(i_token).Body();
}

QByteArray FileRecord(const Record& i_record)
{
    MessageBuilder l_builder;
    l_builder.U8(1).Str(i_record.name).I64(i_record.size).Str(i_record.extension);
    l_builder.U32(static_cast<quint32>(i_record.attributes.size()));
    for (const auto& l_pair : i_record.attributes)
        l_builder.I32(l_pair.first).I32(l_pair.second);
    return l_builder.Body();
}

QByteArray Compress(const QByteArray& i_bytes)
{
    // l_size goes in as the worst-case room and comes back as the length really written, hence the
    // resize below.
    uLongf l_size = compressBound(static_cast<uLong>(i_bytes.size()));
    QByteArray l_out(static_cast<int>(l_size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(l_out.data()), &l_size,
                  reinterpret_cast<const Bytef*>(i_bytes.constData()), static_cast<uLong>(i_bytes.size()),
                  9) != Z_OK)
        return QByteArray();
    l_out.resize(static_cast<int>(l_size));
    return l_out;
}

// Unpacks in 64 KiB chunks and checks the limit after each, so l_out passes i_limit by one chunk
// at most. o_bytes is assigned only on success.
bool Uncompress(const QByteArray& i_packed, QByteArray& o_bytes, int i_limit)
{
    z_stream l_stream{};
    if (inflateInit(&l_stream) != Z_OK)
        return false;
    l_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(i_packed.constData()));
    l_stream.avail_in = static_cast<uInt>(i_packed.size());
    QByteArray l_out;
    char l_chunk[65536];
    int l_status = Z_OK;
    while (l_status == Z_OK)
    {
        l_stream.next_out = reinterpret_cast<Bytef*>(l_chunk);
        l_stream.avail_out = sizeof l_chunk;
        l_status = inflate(&l_stream, Z_NO_FLUSH);
        l_out.append(l_chunk, static_cast<int>(sizeof l_chunk - l_stream.avail_out));
        // Spent input with output room left means the stream was cut short; after a full chunk
        // more output may still wait inside zlib, so the loop goes on. The limit also overrules a
        // stream that ended in this chunk.
        if (l_out.size() > i_limit || (l_status == Z_OK && l_stream.avail_in == 0 && l_stream.avail_out > 0))
            l_status = Z_DATA_ERROR;
    }
    inflateEnd(&l_stream);
    if (l_status != Z_STREAM_END)
        return false;
    o_bytes = l_out;
    return true;
}

QByteArray CompressedMessage(quint32 i_code, const QByteArray& i_body)
{
    return Message(i_code, Compress(i_body));
}

QByteArray ZlibBomb(int i_packedBytes)
{
    // One self-contained stretch of 64 MiB of zeros: after a full flush the compressor keeps no history, so
    // the stretch can be repeated as often as wanted inside one stream.
    z_stream l_stream{};
    // Negative window bits give raw deflate without header or trailer, so the header can be
    // written once by hand below.
    deflateInit2(&l_stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray l_zeros(1 << 20, '\0');
    QByteArray l_piece;
    char l_out[65536];
    auto l_feed = [&](int i_flush, int i_length)
    {
        l_stream.next_in = reinterpret_cast<Bytef*>(l_zeros.data());
        l_stream.avail_in = static_cast<uInt>(i_length);
        do
        {
            l_stream.next_out = reinterpret_cast<Bytef*>(l_out);
            l_stream.avail_out = sizeof l_out;
            deflate(&l_stream, i_flush);
            l_piece.append(l_out, static_cast<int>(sizeof l_out - l_stream.avail_out));
        } while (l_stream.avail_out == 0);
    };
    for (int l_mib = 0; l_mib < 63; ++l_mib)
        l_feed(Z_NO_FLUSH, l_zeros.size());
    // The 64th MiB carries the full flush, which also ends the piece on a byte boundary, so copies
    // join as plain bytes.
    l_feed(Z_FULL_FLUSH, l_zeros.size());
    deflateEnd(&l_stream);

    // A zlib header, the stretch repeated, a final empty block; the checksum is left out on purpose.
    QByteArray l_bomb("\x78\xDA", 2);
    // Only whole pieces are added: a size below one piece leaves just the header and the final
    // block, with no zeros.
    while (l_bomb.size() + l_piece.size() <= i_packedBytes)
        l_bomb.append(l_piece);
    l_bomb.append(QByteArray("\x03\x00", 2));
    return l_bomb;
}

QByteArray DistributedFrame(quint8 i_code, const QByteArray& i_fields)
{
    // The length counts the code byte too, so a message without fields announces 1.
    return MessageBuilder().U32(static_cast<quint32>(1 + i_fields.size())).U8(i_code).Bytes(i_fields).Body();
}

QList<QByteArray> FrameCutter::Append(const QByteArray& i_bytes)
{
    Feed(i_bytes);
    QList<QByteArray> l_bodies;
    QByteArray l_body;
    while (TakeFrame(l_body))
        l_bodies.append(l_body);
    return l_bodies;
}

void FrameCutter::Feed(const QByteArray& i_bytes)
{
    if (!m_broken)
        m_pending.append(i_bytes);
}

bool FrameCutter::TakeFrame(QByteArray& o_body)
{
    const int l_header = m_obfuscated ? 8 : 4;
    if (m_broken || m_pending.size() < l_header)
        return false;
    quint32 l_length = 0;
    // The length is the first scrambled group, so the key turned once uncovers it before the body
    // has arrived.
    if (m_obfuscated)
        l_length = Le32(m_pending, 4) ^ Rotated(Le32(m_pending, 0), 1);
    else
        l_length = Le32(m_pending, 0);
    // Judged from the header alone, without waiting for the body. A length equal to the limit
    // passes, and the int casts below stay in range.
    if (l_length > c_frameLimit)
    {
        m_broken = true;
        m_pending.clear();
        return false;
    }
    if (static_cast<quint64>(m_pending.size() - l_header) < l_length)
        return false;
    const int l_frameSize = l_header + static_cast<int>(l_length);
    if (m_obfuscated)
        DeobfuscateFrame(m_pending.left(l_frameSize), o_body);
    else
        o_body = m_pending.mid(4, static_cast<int>(l_length));
    m_pending.remove(0, l_frameSize);
    return true;
}

QByteArray FrameCutter::TakePending()
{
    const QByteArray l_pending = m_pending;
    m_pending.clear();
    return l_pending;
}

bool DeobfuscateFrame(const QByteArray& i_frame, QByteArray& o_body)
{
    if (i_frame.size() < 8)
        return false;
    const QByteArray l_plain = Scramble(i_frame.mid(4), Le32(i_frame, 0));
    const quint32 l_length = Le32(l_plain, 0);
    // Surplus bytes fail as well as missing ones: exactly one frame is expected.
    if (static_cast<quint64>(l_plain.size() - 4) != l_length)
        return false;
    o_body = l_plain.mid(4);
    return true;
}

QList<QByteArray> DistributedCutter::Append(const QByteArray& i_bytes)
{
    QList<QByteArray> l_messages;
    if (m_broken)
        return l_messages;
    m_pending.append(i_bytes);
    while (m_pending.size() >= 4)
    {
        // Read as signed, so a length with the high bit set turns negative and breaks the cutter.
        // Messages cut earlier in the same call are still returned.
        const qint32 l_length = static_cast<qint32>(Le32(m_pending, 0));
        if (l_length < 0 || static_cast<quint32>(l_length) > c_frameLimit)
        {
            m_broken = true;
            m_pending.clear();
            break;
        }
        if (m_pending.size() - 4 < l_length)
            break;
        l_messages.append(m_pending.mid(4, l_length));
        m_pending.remove(0, 4 + l_length);
    }
    return l_messages;
}

} // namespace PeerWire
