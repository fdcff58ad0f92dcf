/*
 * Maps anonymous memory in whole pages and hands it back in slices. Map counts its pages as held;
 * Unmap only queues the block and adds the holder to the leftover queue, and FreeSome later cuts
 * pages off the front block with munmap. One PageReleases object carries the blocks and the
 * counters, without a lock. Unmap needs the size given to Map, because no size is stored with a
 * mapped block.
 */
#include "store/MappedPages.h"

#include "store/LeakChecker.h"
#include "store/LeftoverQueue.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <new>

namespace
{
struct Block
{
    char* start;
    size_t pages;
};

// The blocks given back and not yet unmapped, oldest first: the front one is unmapped from its start on.
class PageReleases : public LeftoverHolder
{
public:
    size_t Count() const override { return m_waiting; }

    // With blocks of 3 and 5 pages waiting and 4 units, this unmaps 3 pages, drops that block,
    // then unmaps 1 page of the next; 4 stay waiting, so it returns true. m_mostAtOnce becomes 3,
    // since each munmap counts apart.
    bool FreeSome(size_t i_units) override
    {
        while (i_units > 0 && !m_blocks.empty())
        {
            Block& l_block = m_blocks.front();
            const size_t l_pages = std::min(i_units, l_block.pages);
            ::munmap(l_block.start, l_pages * MappedPages::PageBytes());
            m_mostAtOnce = std::max(m_mostAtOnce, l_pages);
            l_block.start += l_pages * MappedPages::PageBytes();
            l_block.pages -= l_pages;
            m_waiting -= l_pages;
            m_held -= l_pages;
            i_units -= l_pages;
            if (l_block.pages == 0)
                m_blocks.pop_front();
        }
        return m_waiting > 0;
    }

    // The pages join m_waiting but stay in m_held until FreeSome unmaps them.
    void Add(char* ip_start, size_t i_pages)
    {
        m_blocks.push_back({ip_start, i_pages});
        m_waiting += i_pages;
        LeftoverQueue::Instance().Add(*this);
    }

    std::deque<Block> m_blocks;
    size_t m_waiting = 0;
    size_t m_held = 0;
    size_t m_mostAtOnce = 0;
};

// Never destroyed: a queue task must not be cancelled after the scheduler is gone.
PageReleases& Releases()
{
    static PageReleases* sp_releases = new PageReleases;
    return *sp_releases;
}

size_t PagesFor(size_t i_bytes)
{
    // Rounds up, to at least one page since mmap refuses a length of 0: with 4096-byte pages, 0
    // and 4096 bytes give 1, 4097 gives 2.
    return (std::max<size_t>(i_bytes, 1) + MappedPages::PageBytes() - 1) / MappedPages::PageBytes();
}
} // namespace

size_t MappedPages::PageBytes()
{
    static const size_t s_bytes = size_t(::sysconf(_SC_PAGESIZE));
    return s_bytes;
}

void* MappedPages::Map(size_t i_bytes)
{
    const size_t l_pages = PagesFor(i_bytes);
    if (l_pages > SIZE_MAX / PageBytes())
        throw std::bad_alloc();
    void* lp_block = ::mmap(nullptr, l_pages * PageBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lp_block == MAP_FAILED)
        throw std::bad_alloc();
#if defined(QUORVANE_LEAK_CHECKED)
    // What the block's entries own lives on the heap, reached only from here.
    __lsan_register_root_region(lp_block, l_pages * PageBytes());
#endif
    Releases().m_held += l_pages;
    return lp_block;
}

void MappedPages::Unmap(void* ip_block, size_t i_bytes)
{
    if (!ip_block)
        return;
    const size_t l_pages = PagesFor(i_bytes);
#if defined(QUORVANE_LEAK_CHECKED)
    // Done before the block is queued, so the leak checker does not scan pages already unmapped.
    __lsan_unregister_root_region(ip_block, l_pages * PageBytes());
#endif
    Releases().Add(static_cast<char*>(ip_block), l_pages);
}

void MappedPages::GiveBackAllNow()
{
    Releases().FreeAllNow();
}

size_t MappedPages::PagesHeld()
{
    return Releases().m_held;
}

size_t MappedPages::PagesWaiting()
{
    return Releases().m_waiting;
}

size_t MappedPages::MostPagesGivenBackAtOnce()
{
    return Releases().m_mostAtOnce;
}

void MappedPages::ResetMostGivenBack()
{
    Releases().m_mostAtOnce = 0;
}
