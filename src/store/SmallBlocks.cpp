#include "store/SmallBlocks.h"

#include <cstdint>
#include <new>
#include <vector>

namespace
{
const size_t g_granule = 16;
const size_t g_largest = 256;
const size_t g_classes = g_largest / g_granule;
const size_t g_chunkBytes = size_t(1) << 20;

struct FreeBlock
{
    FreeBlock* next;
};

struct Pool
{
    FreeBlock* free[g_classes] = {};
    char* next[g_classes] = {};
    char* end[g_classes] = {};
};

// Never destroyed: items freed while the store itself goes at exit still hand their blocks back here.
Pool& ThePool()
{
    static Pool* s_pool = new Pool;
    return *s_pool;
}

size_t ClassOf(size_t i_bytes)
{
    return (i_bytes + g_granule - 1) / g_granule - 1;
}
} // namespace

void* SmallBlocks::Allocate(size_t i_bytes)
{
    if (i_bytes == 0 || i_bytes > g_largest)
        return ::operator new(i_bytes == 0 ? 1 : i_bytes);
    Pool& l_pool = ThePool();
    const size_t l_class = ClassOf(i_bytes);
    if (FreeBlock* lp_block = l_pool.free[l_class])
    {
        l_pool.free[l_class] = lp_block->next;
        return lp_block;
    }
    const size_t l_size = (l_class + 1) * g_granule;
    if (l_pool.next[l_class] == l_pool.end[l_class])
    {
        char* lp_chunk = static_cast<char*>(::operator new(g_chunkBytes));
        l_pool.next[l_class] = lp_chunk;
        l_pool.end[l_class] = lp_chunk + g_chunkBytes / l_size * l_size;
    }
    void* lp_block = l_pool.next[l_class];
    l_pool.next[l_class] += l_size;
    return lp_block;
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
    Pool& l_pool = ThePool();
    const size_t l_class = ClassOf(i_bytes);
    FreeBlock* lp_block = static_cast<FreeBlock*>(ip_block);
    lp_block->next = l_pool.free[l_class];
    l_pool.free[l_class] = lp_block;
}
