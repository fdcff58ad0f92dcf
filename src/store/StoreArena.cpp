#include "store/StoreArena.h"

#include "store/LeakChecker.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <sys/mman.h>

namespace
{
struct Reservation
{
    char* base = nullptr;
    size_t size = 0;
    size_t used = 0;
    size_t committed = 0;
    Type** regionOwners = nullptr;
};

Reservation& TheReservation()
{
    static Reservation s_reservation = []
    {
        Reservation l_reservation;
        // Address space only: pages cost memory once touched. Smaller tries for systems that cap it; never
        // more than 32 GiB, the reach of a 32-bit reference in eighths.
        for (size_t l_gigabytes : {size_t(32), size_t(4), size_t(1)})
        {
            const size_t l_size = l_gigabytes << 30;
            void* lp_base =
                ::mmap(nullptr, l_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (lp_base != MAP_FAILED)
            {
                // The regions' owners, for the whole range; address space as well until written.
                void* lp_owners = ::mmap(nullptr, (l_size >> StoreArena::s_regionShift) * sizeof(Type*),
                                         PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                                         0);
                if (lp_owners == MAP_FAILED)
                {
                    ::munmap(lp_base, l_size);
                    continue;
                }
                l_reservation.base = static_cast<char*>(lp_base);
                l_reservation.size = l_size;
                l_reservation.regionOwners = static_cast<Type**>(lp_owners);
                // The first bytes are never handed out, so that reference 0 names nothing.
                l_reservation.used = 64;
                break;
            }
        }
        return l_reservation;
    }();
    return s_reservation;
}

const size_t g_commitStep = size_t(4) << 20;
} // namespace

void* StoreArena::Allocate(size_t i_bytes)
{
    return Take((i_bytes + 63) & ~size_t(63), 64);
}

void* StoreArena::AllocateRegions(size_t i_bytes, Type* ip_owner)
{
    if (i_bytes == 0 || i_bytes % s_regionBytes != 0)
        throw std::bad_alloc();
    char* lp_memory = static_cast<char*>(Take(i_bytes, s_regionBytes));
    const size_t l_first = size_t(lp_memory - sp_base) >> s_regionShift;
    for (size_t l_region = 0; l_region < i_bytes / s_regionBytes; ++l_region)
        sp_regionOwners[l_first + l_region] = ip_owner;
    return lp_memory;
}

void* StoreArena::Take(size_t i_bytes, size_t i_alignment)
{
    Reservation& l_reservation = TheReservation();
    sp_base = l_reservation.base;
    sp_regionOwners = l_reservation.regionOwners;
    if (!l_reservation.base)
        throw std::bad_alloc();
    // The bytes skipped to reach a region's start are never handed out nor touched.
    const size_t l_start = (l_reservation.used + i_alignment - 1) / i_alignment * i_alignment;
    if (l_start > l_reservation.size || i_bytes > l_reservation.size - l_start)
        throw std::bad_alloc();
    if (l_start + i_bytes > l_reservation.committed)
    {
        size_t l_until = (l_start + i_bytes + g_commitStep - 1) / g_commitStep * g_commitStep;
        if (l_until > l_reservation.size)
            l_until = l_reservation.size;
        if (::mprotect(l_reservation.base + l_reservation.committed, l_until - l_reservation.committed,
                       PROT_READ | PROT_WRITE) != 0)
            throw std::bad_alloc();
#if defined(QUORVANE_LEAK_CHECKED)
        // Types and items live here, not on the heap, so the leak checker must read these pages for what
        // they hold: otherwise a type's relations or an item's slab look unreachable.
        __lsan_register_root_region(l_reservation.base + l_reservation.committed,
                                    l_until - l_reservation.committed);
#endif
        // Large pages where the system offers them: a big store is touched page by page while it is
        // built or loaded, and first touches of small pages dominated that time.
        ::madvise(l_reservation.base + l_reservation.committed, l_until - l_reservation.committed,
                  MADV_HUGEPAGE);
        l_reservation.committed = l_until;
    }
    l_reservation.used = l_start + i_bytes;
    return l_reservation.base + l_start;
}

size_t StoreArena::UsedBytes()
{
    sp_base = TheReservation().base;
    return TheReservation().used;
}
