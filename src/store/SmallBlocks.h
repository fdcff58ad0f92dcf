// Blocks of up to 256 bytes for the store's partner arrays and long values, handed out from large chunks by
// size class so that a small block costs no allocator header. GUI thread only, like the store; never returns
// memory to the system, only to its own free lists.
#pragma once

#include <cstddef>

class SmallBlocks
{
public:
    // A block of at least that many bytes, aligned to 16. Free it with the same size.
    static void* Allocate(size_t i_bytes);
    static void Free(void* ip_block, size_t i_bytes);
    // A block for bytes that need no alignment (a value's text): size classes step by 8 bytes, so a block
    // wastes at most 7. Free it with FreeBytes and the same size.
    static char* AllocateBytes(size_t i_bytes);
    static void FreeBytes(char* ip_block, size_t i_bytes);
};
