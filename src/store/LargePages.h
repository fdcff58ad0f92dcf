// Memory for the store's big, long-lived pools and tables in whole 2 MB pages, which the system backs with
// large pages where it offers them. A store of a million files touches a few hundred megabytes as it is
// built or loaded; in small pages the page faults and address-translation misses cost more than the work
// itself. Never hand out less than a large page: small users belong in SmallBlocks.
#pragma once

#include <cstddef>

namespace LargePages
{
constexpr size_t s_pageBytes = size_t(2) << 20;

// At least that many bytes, rounded up to whole large pages, aligned to one and zero-filled (fresh pages:
// nothing is touched here). Throws std::bad_alloc when the system has no memory for it.
void* Allocate(size_t i_bytes);
// Gives back what Allocate returned for the same size.
void Free(void* ip_memory, size_t i_bytes);
} // namespace LargePages
