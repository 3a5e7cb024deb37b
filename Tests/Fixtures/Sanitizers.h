// Which sanitizer the test is built with (GCC or Clang), for the tests that
// must scale down or skip under one.
#pragma once

namespace TestSanitizers {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThread = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThread = true;
#else
constexpr bool kThread = false;
#endif
#else
constexpr bool kThread = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddress = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddress = true;
#else
constexpr bool kAddress = false;
#endif
#else
constexpr bool kAddress = false;
#endif

} // namespace TestSanitizers
