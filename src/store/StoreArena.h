// The one stretch of address space that item slabs and types are carved from, in increasing addresses and
// never returned. Because the store hands out addresses in the order it asks for them, the order of items
// and types (by address) follows the order in which the program made them, never the heap's whims. Item
// slabs take whole regions of their own, and each region remembers its type, so that an item needs no
// pointer to its type.
#pragma once

#include <cstddef>
#include <cstdint>

class Type;

class StoreArena
{
public:
    // A page: a type with a handful of items costs no more than one.
    static constexpr unsigned s_regionShift = 12;
    static constexpr size_t s_regionBytes = size_t(1) << s_regionShift;

    // Memory for one object, aligned to 64 bytes and zero-filled; never freed. Throws std::bad_alloc once
    // the reserved range is used up.
    static void* Allocate(size_t i_bytes);
    // Memory for an item slab of that type: whole regions (i_bytes is a multiple of s_regionBytes), aligned
    // to a region, zero-filled and never freed; the regions name the type from now on.
    static void* AllocateRegions(size_t i_bytes, Type* ip_owner);
    // The type whose slab holds that address, which must lie in an item slab.
    static Type* RegionOwner(const void* ip_address)
    {
        return sp_regionOwners[size_t(static_cast<const char*>(ip_address) - sp_base) >> s_regionShift];
    }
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
    static void* Take(size_t i_bytes, size_t i_alignment);

    static inline char* sp_base = nullptr;
    // One entry per region of the whole reserved range; only the pages of entries written become resident.
    static inline Type** sp_regionOwners = nullptr;
};
