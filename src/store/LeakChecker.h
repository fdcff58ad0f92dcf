// Whether the leak checker runs in this build, and its interface when it does: memory the store reaches only
// through words the checker cannot read must be shown to it.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_LEAK_CHECKED 1
#endif
#if defined(QUORVANE_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

// A block the store reaches only through a word that carries a tag or a type in its top bits, which the leak
// checker cannot read as an address: the checker would call it leaked while it is in use. The store frees
// these blocks itself, so the checker is told not to count this one, and to read it for the addresses it holds.
inline void ShowToLeakChecker(const void* ip_block)
{
#if defined(QUORVANE_LEAK_CHECKED)
    __lsan_ignore_object(ip_block);
#else
    (void)ip_block;
#endif
}
