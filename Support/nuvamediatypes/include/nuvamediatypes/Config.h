// nuvamediatypes: the suite's media-types library (Linux build).
#pragma once

#if defined(__GNUC__)
#define NUVAMEDIATYPES_API __attribute__((visibility("default")))
#else
#define NUVAMEDIATYPES_API
#endif
