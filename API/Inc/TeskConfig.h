// Build settings shared by every public header.
#pragma once

#if defined(__GNUC__)
#define TESK_API __attribute__((visibility("default")))
#else
#define TESK_API
#endif

// The library's version.
//@{
#define TESK_VERSION_MAJOR 0
#define TESK_VERSION_MINOR 1
#define TESK_VERSION_PATCH 0
#define TESK_VERSION_STRING "0.1.0"
//@}
