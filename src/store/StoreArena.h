// The one stretch of address space that item slabs and types are carved from, in increasing addresses and
// never returned. Because the store hands out addresses in the order it asks for them, the order of items
// and types (by address) follows the order in which the program made them, never the heap's whims.
#pragma once

#include <cstddef>

class StoreArena
{
public:
    // Memory for one object or slab, aligned to 64 bytes and zero-filled; never freed. Throws
    // std::bad_alloc once the reserved range is used up.
    static void* Allocate(size_t i_bytes);
};
