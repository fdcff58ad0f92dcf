// The two frame forms of a messaging connection (plain, and obfuscated behind a per-frame key sent in the
// clear) as pure functions over bytes, and the key source that draws those keys. Nothing here touches a
// socket or the store; the frame writer and reader of the messenger are built on these.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <functional>

class MemStream;


quint32 RotateKeyLeft(quint32 i_key);

// The rolling key of one frame as bytes: it turns one bit per 4-byte group, so it repeats after 32 groups,
// and one 128-byte period (kept twice over, so any offset reads it contiguously) is the whole of it.
class ObfuscationMask
{
public:
    // The key whose first turn gives the mask's first group.
    explicit ObfuscationMask(quint32 i_key);
    // XORs `i_length` bytes that stand at `i_offset` of the obfuscated sequence; source and target may be
    // the same bytes.
    void Apply(size_t i_offset, const char* ip_source, char* ip_target, size_t i_length) const;

private:
    static constexpr size_t c_period = 128;
    unsigned char m_bytes[2 * c_period];
};

// XORs `i_length` bytes with the rolling key: before every byte whose index is a multiple of 4 the working
// key (starting as `i_key`) turns left by one bit, and byte i takes byte (i mod 4) of it, least significant
// first. Its own inverse; `ip_source` and `ip_target` may be the same bytes.
void ApplyObfuscation(quint32 i_key, const char* ip_source, char* ip_target, size_t i_length);

// One whole frame holding `i_length` body bytes: the 32-bit length and the body, behind a freshly drawn key
// when `i_obfuscated`. Empty only for a body too long for the 32-bit length field, which no peer could read.
QByteArray BuildPeerFrame(const char* ip_body, size_t i_length, bool i_obfuscated);
// The stream's bytes from its first byte up to its write position, whatever has been read of it.
QByteArray BuildPeerFrame(const MemStream& i_message, bool i_obfuscated);
// The same with a key chosen by the caller.
QByteArray BuildObfuscatedPeerFrame(const char* ip_body, size_t i_length, quint32 i_key);

// The key of the next obfuscated frame: four draws r1..r4 of the process's generator (seeded once with the
// time in seconds) as (r1 << 24) | (r2 % 256) << 16 | (r3 % 256) << 8 | (r4 % 256).
quint32 DrawObfuscationKey();
quint32 CombineKeyDraws(quint32 i_r1, quint32 i_r2, quint32 i_r3, quint32 i_r4);
// Replaces the key source (tests give known keys); an empty function restores the generator. Returns the
// source it replaces.
using ObfuscationKeySource = std::function<quint32()>;
ObfuscationKeySource SetObfuscationKeySource(ObfuscationKeySource i_source);
