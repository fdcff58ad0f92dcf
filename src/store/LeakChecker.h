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
