#include "store/SmallBlocks.h"

#include <cstdint>
#include <new>
#include <vector>

namespace
{
const size_t g_largest = 256;
const size_t g_chunkBytes = size_t(1) << 20;

struct FreeBlock
{
    FreeBlock* next;
};

template <size_t Granule> struct Pool
{
    static constexpr size_t s_classes = g_largest / Granule;

    FreeBlock* free[s_classes] = {};
    char* next[s_classes] = {};
    char* end[s_classes] = {};

    static size_t ClassOf(size_t i_bytes) { return (i_bytes + Granule - 1) / Granule - 1; }

    void* Allocate(size_t i_bytes)
    {
        const size_t l_class = ClassOf(i_bytes);
        if (FreeBlock* lp_block = free[l_class])
        {
            free[l_class] = lp_block->next;
            return lp_block;
        }
        const size_t l_size = (l_class + 1) * Granule;
        if (next[l_class] == end[l_class])
        {
            char* lp_chunk = static_cast<char*>(::operator new(g_chunkBytes));
            next[l_class] = lp_chunk;
            end[l_class] = lp_chunk + g_chunkBytes / l_size * l_size;
        }
        void* lp_block = next[l_class];
        next[l_class] += l_size;
        return lp_block;
    }

    void Free(void* ip_block, size_t i_bytes)
    {
        const size_t l_class = ClassOf(i_bytes);
        FreeBlock* lp_block = static_cast<FreeBlock*>(ip_block);
        lp_block->next = free[l_class];
        free[l_class] = lp_block;
    }
};

// 16-byte classes keep partner arrays of pointer-sized records aligned; byte strings need no alignment
// beyond what a free-list link needs, so their classes are finer.
typedef Pool<16> AlignedPool;
typedef Pool<8> BytePool;

// Never destroyed: items freed while the store itself goes at exit still hand their blocks back here.
AlignedPool& TheAlignedPool()
{
    static AlignedPool* s_pool = new AlignedPool;
    return *s_pool;
}

BytePool& TheBytePool()
{
    static BytePool* s_pool = new BytePool;
    return *s_pool;
}
} // namespace

void* SmallBlocks::Allocate(size_t i_bytes)
{
    if (i_bytes == 0 || i_bytes > g_largest)
        return ::operator new(i_bytes == 0 ? 1 : i_bytes);
    return TheAlignedPool().Allocate(i_bytes);
}

void SmallBlocks::Free(void* ip_block, size_t i_bytes)
{
    if (!ip_block)
        return;
    if (i_bytes == 0 || i_bytes > g_largest)
    {
        ::operator delete(ip_block);
        return;
    }
    TheAlignedPool().Free(ip_block, i_bytes);
}

char* SmallBlocks::AllocateBytes(size_t i_bytes)
{
    if (i_bytes == 0 || i_bytes > g_largest)
        return static_cast<char*>(::operator new(i_bytes == 0 ? 1 : i_bytes));
    return static_cast<char*>(TheBytePool().Allocate(i_bytes < sizeof(FreeBlock) ? sizeof(FreeBlock) : i_bytes));
}

void SmallBlocks::FreeBytes(char* ip_block, size_t i_bytes)
{
    if (!ip_block)
        return;
    if (i_bytes == 0 || i_bytes > g_largest)
    {
        ::operator delete(ip_block);
        return;
    }
    TheBytePool().Free(ip_block, i_bytes < sizeof(FreeBlock) ? sizeof(FreeBlock) : i_bytes);
}
