// nuvacore: the suite's base library (Linux build).
#pragma once

#if defined(__GNUC__)
#define NUVACORE_API __attribute__((visibility("default")))
#else
#define NUVACORE_API
#endif
