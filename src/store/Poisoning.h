// Memory the store carves out of its own chunks (item slots, small blocks) is invisible to the address
// sanitizer, which sees only the chunk. Marking what is not handed out as poisoned lets sanitized builds
// catch a handle kept past its item and a write past a block's end, as they would for heap blocks.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QUORVANE_ASAN)
#define QUORVANE_ASAN 1
#endif

#ifdef QUORVANE_ASAN
#include <sanitizer/asan_interface.h>
#define STORE_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define STORE_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define STORE_POISON(address, size) ((void)(address), (void)(size))
#define STORE_UNPOISON(address, size) ((void)(address), (void)(size))
#endif
