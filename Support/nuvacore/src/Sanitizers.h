// Which sanitizer this translation unit is built with, for the allocators
// that tell AddressSanitizer about memory they pool themselves.
#pragma once

// NUVACORE_ASAN is defined under AddressSanitizer (GCC or Clang), and the
// poisoning interface is then available.
#if defined(__SANITIZE_ADDRESS__)
#define NUVACORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVACORE_ASAN 1
#endif
#endif

#if defined(NUVACORE_ASAN)
#include <sanitizer/asan_interface.h>
#endif
