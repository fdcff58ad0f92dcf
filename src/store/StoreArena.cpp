#include "store/StoreArena.h"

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
                l_reservation.base = static_cast<char*>(lp_base);
                l_reservation.size = l_size;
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
    Reservation& l_reservation = TheReservation();
    sp_base = l_reservation.base;
    const size_t l_bytes = (i_bytes + 63) & ~size_t(63);
    if (!l_reservation.base || l_bytes > l_reservation.size - l_reservation.used)
        throw std::bad_alloc();
    if (l_reservation.used + l_bytes > l_reservation.committed)
    {
        size_t l_until = (l_reservation.used + l_bytes + g_commitStep - 1) / g_commitStep * g_commitStep;
        if (l_until > l_reservation.size)
            l_until = l_reservation.size;
        if (::mprotect(l_reservation.base + l_reservation.committed, l_until - l_reservation.committed,
                       PROT_READ | PROT_WRITE) != 0)
            throw std::bad_alloc();
        // Large pages where the system offers them: a big store is touched page by page while it is
        // built or loaded, and first touches of small pages dominated that time.
        ::madvise(l_reservation.base + l_reservation.committed, l_until - l_reservation.committed,
                  MADV_HUGEPAGE);
        l_reservation.committed = l_until;
    }
    void* lp_memory = l_reservation.base + l_reservation.used;
    l_reservation.used += l_bytes;
    return lp_memory;
}

size_t StoreArena::UsedBytes()
{
    sp_base = TheReservation().base;
    return TheReservation().used;
}
