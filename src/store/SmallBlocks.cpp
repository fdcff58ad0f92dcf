#include "store/SmallBlocks.h"

#include "store/LargePages.h"
#include "store/LeakChecker.h"
#include "store/Poisoning.h"

#include <cstdint>
#include <new>
#include <vector>

namespace
{
const size_t g_largest = 256;
const size_t g_chunkBytes = size_t(1) << 20;
// A class's first chunks come from the ordinary heap, where pages cost memory only once touched; a class
// that outgrows them belongs to a large store, which is built faster in large pages (LargePages). Those
// chunks are smaller slices of large pages shared by every class, so that the part of each class's last
// chunk not yet handed out stays small although a large page is resident whole.
const unsigned g_smallChunks = 2;
const size_t g_sliceBytes = size_t(64) << 10;

// A block past the pools comes from the heap, and the store may reach it only through a tagged word.
void* FromHeap(size_t i_bytes)
{
    void* lp_block = ::operator new(i_bytes == 0 ? 1 : i_bytes);
    ShowToLeakChecker(lp_block);
    return lp_block;
}

char* TakeSlice()
{
    static char* s_next = nullptr;
    static char* s_end = nullptr;
    if (s_next == s_end)
    {
        s_next = static_cast<char*>(LargePages::Allocate(LargePages::s_pageBytes));
        s_end = s_next + LargePages::s_pageBytes;
    }
    char* lp_slice = s_next;
    s_next += g_sliceBytes;
    return lp_slice;
}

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
    unsigned chunks[s_classes] = {};

    static size_t ClassOf(size_t i_bytes) { return (i_bytes + Granule - 1) / Granule - 1; }

    // Only the bytes asked for are open to the sanitizer, the class's slack included in what it guards.
    void* Allocate(size_t i_bytes)
    {
        const size_t l_class = ClassOf(i_bytes);
        const size_t l_size = (l_class + 1) * Granule;
        if (FreeBlock* lp_block = free[l_class])
        {
            STORE_UNPOISON(lp_block, sizeof(FreeBlock));
            free[l_class] = lp_block->next;
            STORE_POISON(lp_block, l_size);
            STORE_UNPOISON(lp_block, i_bytes);
            return lp_block;
        }
        if (next[l_class] == end[l_class])
        {
            const bool l_large = chunks[l_class] >= g_smallChunks;
            const size_t l_bytes = l_large ? g_sliceBytes : g_chunkBytes;
            char* lp_chunk = l_large ? TakeSlice() : static_cast<char*>(::operator new(l_bytes));
            ++chunks[l_class];
            next[l_class] = lp_chunk;
            end[l_class] = lp_chunk + l_bytes / l_size * l_size;
            STORE_POISON(lp_chunk, l_bytes);
        }
        void* lp_block = next[l_class];
        next[l_class] += l_size;
        STORE_UNPOISON(lp_block, i_bytes);
        return lp_block;
    }

    void Free(void* ip_block, size_t i_bytes)
    {
        const size_t l_class = ClassOf(i_bytes);
        FreeBlock* lp_block = static_cast<FreeBlock*>(ip_block);
        STORE_UNPOISON(lp_block, sizeof(FreeBlock));
        lp_block->next = free[l_class];
        free[l_class] = lp_block;
        STORE_POISON(lp_block, (l_class + 1) * Granule);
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
        return FromHeap(i_bytes);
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
        return static_cast<char*>(FromHeap(i_bytes));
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
