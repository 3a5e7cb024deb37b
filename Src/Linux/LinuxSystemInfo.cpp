// The system information of Linux: CPUID and XGETBV, getloadavg and /proc/meminfo.
#include "Linux/LinuxSystemInfo.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "Linux/LinuxProcFiles.h"

namespace Tesk {

namespace Platform {

void GetIntelCPUFeatureFlags_Impl(unsigned int& outEDX, unsigned int& outECX) {
    outEDX = 0;
    outECX = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) != 0) {
        outEDX = edx;
        outECX = ecx;
    }
#endif
}

bool OSSupportsAVX_Impl() {
#if defined(__x86_64__) || defined(__i386__)
    // xgetbv faults unless OSXSAVE is set; the caller has checked it.
    unsigned int eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    constexpr unsigned int kSSEAndAVXState = (1u << 1) | (1u << 2);
    return (eax & kSSEAndAVXState) == kSSEAndAVXState;
#else
    return false;
#endif
}

Answer<double> GetOneMinuteLoadAverage() {
    double average = 0;
    // getloadavg reads /proc/loadavg; it does not set errno when that fails.
    if (::getloadavg(&average, 1) != 1) return {0.0, SystemError::Of(ErrorKind::kUnsupported)};
    return Success(average);
}

Answer<MemoryFigures> GetMemoryFigures() {
    const Answer<std::string> text = Linux::ReadProcFile(AT_FDCWD, "/proc/meminfo");
    if (text.Failed()) return {MemoryFigures(), text.mError};
    return Linux::ParseMemoryInformation(text.mValue);
}

} // namespace Platform

namespace Linux {

namespace {

// The byte count of one "Name: value kB" line's value; false when it has none.
bool ParseKilobytes(const std::string& inText, std::size_t inValueStart, UInt64& outBytes) {
    const char* start = inText.c_str() + inValueStart;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, 10);
    if (end == start) return false;
    constexpr UInt64 kLargest = std::numeric_limits<UInt64>::max();
    if (errno == ERANGE || value > kLargest / 1024) {
        outBytes = kLargest;
        return true;
    }
    // Every figure of meminfo but the page counts is in kB; those are not read.
    outBytes = static_cast<UInt64>(value) * 1024;
    return true;
}

UInt64 SaturatingSum(UInt64 inA, UInt64 inB) {
    return inA > std::numeric_limits<UInt64>::max() - inB ? std::numeric_limits<UInt64>::max() : inA + inB;
}

} // namespace

Platform::Answer<Platform::MemoryFigures> ParseMemoryInformation(const std::string& inText) {
    Platform::MemoryFigures figures;
    bool haveTotal = false, haveAvailable = false;
    UInt64 free = 0, buffers = 0, cached = 0;
    struct Field {
        const char* mName;
        UInt64* mValue;
        bool* mSeen;
    };
    bool ignored = false;
    const Field fields[] = {
        {"MemTotal", &figures.mTotal, &haveTotal},   {"MemAvailable", &figures.mAvailable, &haveAvailable},
        {"MemFree", &free, &ignored},                {"Buffers", &buffers, &ignored},
        {"Cached", &cached, &ignored},               {"SwapTotal", &figures.mSwapTotal, &ignored},
        {"SwapFree", &figures.mSwapFree, &ignored},
    };
    std::size_t lineStart = 0;
    while (lineStart < inText.size()) {
        std::size_t lineEnd = inText.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = inText.size();
        const std::size_t colon = inText.find(':', lineStart);
        if (colon != std::string::npos && colon < lineEnd) {
            const std::string name = inText.substr(lineStart, colon - lineStart);
            for (const Field& field : fields) {
                UInt64 bytes = 0;
                // The value must lie on this line: strtoull would skip a line feed.
                if (name == field.mName && inText.find_first_not_of(" \t", colon + 1) < lineEnd &&
                    ParseKilobytes(inText, colon + 1, bytes)) {
                    *field.mValue = bytes;
                    *field.mSeen = true;
                }
            }
        }
        lineStart = lineEnd + 1;
    }
    if (!haveTotal) return {Platform::MemoryFigures(), Platform::SystemError::Of(Platform::ErrorKind::kNotFound)};
    if (!haveAvailable) figures.mAvailable = SaturatingSum(SaturatingSum(free, buffers), cached);
    return Platform::Success(figures);
}

} // namespace Linux

} // namespace Tesk
