#include "peers/PeerFraming.h"

#include "store/Clock.h"
#include "store/MemStream.h"

#include <QtEndian>

#include <cstring>
#include <limits>
#include <random>

namespace
{

ObfuscationKeySource& KeySource()
{
    static ObfuscationKeySource s_source;
    return s_source;
}

quint32 DrawFromGenerator()
{
    // Seeded once, with the time in seconds (the one clock's, which tests own): the key travels in the clear,
    // so it only has to vary.
    static std::minstd_rand s_generator(static_cast<unsigned>(Now().toSecsSinceEpoch()));
    const quint32 l_r1 = static_cast<quint32>(s_generator());
    const quint32 l_r2 = static_cast<quint32>(s_generator());
    const quint32 l_r3 = static_cast<quint32>(s_generator());
    const quint32 l_r4 = static_cast<quint32>(s_generator());
    return CombineKeyDraws(l_r1, l_r2, l_r3, l_r4);
}

} // namespace

quint32 RotateKeyLeft(quint32 i_key)
{
    return (i_key << 1) | (i_key >> 31);
}

ObfuscationMask::ObfuscationMask(quint32 i_key)
{
    quint32 l_key = i_key;
    for (size_t l_group = 0; l_group < c_period / 4; ++l_group)
    {
        l_key = RotateKeyLeft(l_key);
        qToLittleEndian(l_key, m_bytes + 4 * l_group);
    }
    std::memcpy(m_bytes + c_period, m_bytes, c_period);
}

void ObfuscationMask::Apply(size_t i_offset, const char* ip_source, char* ip_target, size_t i_length) const
{
    // Whole periods against one contiguous stretch of the mask, 16 bytes at a time: the 4-byte key groups
    // line up with any 16-byte step, and an optimised build without auto-vectorisation would otherwise go
    // byte by byte.
    using Block = unsigned long long __attribute__((vector_size(16)));
    const unsigned char* lp_mask = m_bytes + i_offset % c_period;
    size_t l_index = 0;
    for (; l_index + c_period <= i_length; l_index += c_period)
        for (size_t l_byte = 0; l_byte < c_period; l_byte += sizeof(Block))
        {
            Block l_data;
            Block l_mask;
            std::memcpy(&l_data, ip_source + l_index + l_byte, sizeof l_data);
            std::memcpy(&l_mask, lp_mask + l_byte, sizeof l_mask);
            l_data ^= l_mask;
            std::memcpy(ip_target + l_index + l_byte, &l_data, sizeof l_data);
        }
    for (size_t l_byte = 0; l_index < i_length; ++l_index, ++l_byte)
        ip_target[l_index] = static_cast<char>(ip_source[l_index] ^ lp_mask[l_byte]);
}

void ApplyObfuscation(quint32 i_key, const char* ip_source, char* ip_target, size_t i_length)
{
    ObfuscationMask(i_key).Apply(0, ip_source, ip_target, i_length);
}

QByteArray BuildObfuscatedPeerFrame(const char* ip_body, size_t i_length, quint32 i_key)
{
    if (i_length > std::numeric_limits<quint32>::max() - 8)
        return QByteArray();
    QByteArray l_frame(static_cast<qsizetype>(i_length + 8), Qt::Uninitialized);
    char* lp_bytes = l_frame.data();
    qToLittleEndian(i_key, lp_bytes);
    char l_length[4];
    qToLittleEndian(static_cast<quint32>(i_length), l_length);
    // The body is obfuscated on its way into the frame: one pass over it, as for a plain frame.
    const ObfuscationMask l_mask(i_key);
    l_mask.Apply(0, l_length, lp_bytes + 4, 4);
    l_mask.Apply(4, ip_body, lp_bytes + 8, i_length);
    return l_frame;
}

QByteArray BuildPeerFrame(const char* ip_body, size_t i_length, bool i_obfuscated)
{
    if (i_obfuscated)
        return BuildObfuscatedPeerFrame(ip_body, i_length, DrawObfuscationKey());
    if (i_length > std::numeric_limits<quint32>::max() - 4)
        return QByteArray();
    QByteArray l_frame(static_cast<qsizetype>(i_length + 4), Qt::Uninitialized);
    qToLittleEndian(static_cast<quint32>(i_length), l_frame.data());
    if (i_length > 0)
        std::memcpy(l_frame.data() + 4, ip_body, i_length);
    return l_frame;
}

QByteArray BuildPeerFrame(const MemStream& i_message, bool i_obfuscated)
{
    return BuildPeerFrame(i_message.GetBuffer(), i_message.GetWriteIndex(), i_obfuscated);
}

quint32 CombineKeyDraws(quint32 i_r1, quint32 i_r2, quint32 i_r3, quint32 i_r4)
{
    return (i_r1 << 24) | ((i_r2 % 256) << 16) | ((i_r3 % 256) << 8) | (i_r4 % 256);
}

quint32 DrawObfuscationKey()
{
    const ObfuscationKeySource& l_source = KeySource();
    return l_source ? l_source() : DrawFromGenerator();
}

ObfuscationKeySource SetObfuscationKeySource(ObfuscationKeySource i_source)
{
    ObfuscationKeySource l_old = std::move(KeySource());
    KeySource() = std::move(i_source);
    return l_old;
}
