// One 64-bit word that holds a block's address with a few marks of our own in its low bits and a 16-bit
// number in its top bits, so that a record the size of a pointer says what it points at. Every place of the
// store that packs such a word goes through here; an address that would lose bits aborts instead of being
// stored mangled.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace TaggedWord
{

// A user-space address leaves its top 16 bits zero on x86-64 and on AArch64 as Linux runs it (a process only
// gets addresses past 48 bits there by asking for them with mmap hints, which nothing here does). Elsewhere
// the packing would have to be thought through again, so the build stops rather than guess.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__) || defined(_M_ARM64)
constexpr bool c_addressesFit48Bits = true;
#else
constexpr bool c_addressesFit48Bits = false;
#endif
static_assert(sizeof(void*) == 8 && sizeof(std::uintptr_t) == 8, "tagged words need 64-bit addresses");
static_assert(c_addressesFit48Bits, "tagged words need user-space addresses that stop at 48 bits");

constexpr std::uint64_t c_highBits = std::uint64_t(UINT16_MAX) << 48;

// `ip_block` with `i_tag` in the low bits that `i_lowMask` names and `i_high` in the top 16 bits. The block
// must be aligned so that `i_lowMask`'s bits are zero in its address and lie below 2^48; one that is not
// would corrupt every word it went into, so the process stops at once.
inline std::uint64_t Pack(const void* ip_block, std::uint32_t i_lowMask, std::uint32_t i_tag,
                          std::uint16_t i_high = 0)
{
    const std::uint64_t l_address = std::uint64_t(std::uintptr_t(ip_block));
    if ((l_address & (c_highBits | i_lowMask)) != 0 || (i_tag & ~i_lowMask) != 0)
        std::abort();
    return l_address | i_tag | std::uint64_t(i_high) << 48;
}

// The block's address back from a word made by Pack with the same mask.
inline void* Address(std::uint64_t i_word, std::uint32_t i_lowMask)
{
    return reinterpret_cast<void*>(std::uintptr_t(i_word & ~c_highBits & ~std::uint64_t(i_lowMask)));
}

inline std::uint16_t High(std::uint64_t i_word)
{
    return std::uint16_t(i_word >> 48);
}

} // namespace TaggedWord
