// Build settings of the application-properties library.
#pragma once

#if defined(__GNUC__)
#define KIVO_API __attribute__((visibility("default")))
#else
#define KIVO_API
#endif
