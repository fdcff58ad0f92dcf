// The one stretch of address space that item slabs and types are carved from, in increasing addresses and
// never returned. Because the store hands out addresses in the order it asks for them, the order of items
// and types (by address) follows the order in which the program made them, never the heap's whims.
#pragma once

#include <cstddef>
#include <cstdint>

class StoreArena
{
public:
    // Memory for one object or slab, aligned to 64 bytes and zero-filled; never freed. Throws
    // std::bad_alloc once the reserved range is used up.
    static void* Allocate(size_t i_bytes);
    // Every address handed out so far lies in [Base(), Base() + UsedBytes()), and the range never grows
    // past 32 GiB, so that an 8-byte aligned object in it is named by its offset in eighths in 32 bits.
    static char* Base() { return sp_base; }
    static size_t UsedBytes();

    static uint32_t RefOf(const void* ip_object)
    {
        return uint32_t(size_t(static_cast<const char*>(ip_object) - sp_base) >> 3);
    }
    static void* AtRef(uint32_t i_ref) { return sp_base + (size_t(i_ref) << 3); }

private:
    static inline char* sp_base = nullptr;
};
