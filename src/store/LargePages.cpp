#include "store/LargePages.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace
{
size_t Rounded(size_t i_bytes)
{
    return (i_bytes + LargePages::s_pageBytes - 1) / LargePages::s_pageBytes * LargePages::s_pageBytes;
}
} // namespace

void* LargePages::Allocate(size_t i_bytes)
{
    const size_t l_bytes = Rounded(i_bytes == 0 ? 1 : i_bytes);
    // One page more than asked, so that an aligned start lies within; the ends around it go back at once.
    const size_t l_mapped = l_bytes + s_pageBytes;
    void* lp_mapped = ::mmap(nullptr, l_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lp_mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* lp_start = static_cast<char*>(lp_mapped);
    char* lp_aligned =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(lp_start) + s_pageBytes - 1) & ~(s_pageBytes - 1));
    if (lp_aligned != lp_start)
        ::munmap(lp_start, size_t(lp_aligned - lp_start));
    char* lp_end = lp_aligned + l_bytes;
    const size_t l_tail = size_t((lp_start + l_mapped) - lp_end);
    if (l_tail != 0)
        ::munmap(lp_end, l_tail);
    // Advice only: where the system offers no large pages the memory works as small ones.
    ::madvise(lp_aligned, l_bytes, MADV_HUGEPAGE);
    return lp_aligned;
}

void LargePages::Free(void* ip_memory, size_t i_bytes)
{
    if (ip_memory)
        ::munmap(ip_memory, Rounded(i_bytes == 0 ? 1 : i_bytes));
}
