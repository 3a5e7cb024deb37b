// 16-byte globally unique identifiers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nuvacore/Config.h"

namespace nuvacore { namespace utility {

class NUVACORE_API Guid {
public:
    // The nil identifier (all zero).
    Guid() : mBytes{} {}
    explicit Guid(const std::array<std::uint8_t, 16>& inBytes) : mBytes(inBytes) {}

    // A new random (version 4) identifier from the kernel's random source (getrandom,
    // else /dev/urandom). Throws std::system_error when neither gives bytes.
    static Guid CreateUnique();
    // Parses the AsString() form (braces optional, either case); false on bad text.
    static bool FromString(const std::string& inText, Guid& outGuid);

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper-case hexadecimal.
    std::string AsString() const;
    const std::array<std::uint8_t, 16>& Bytes() const { return mBytes; }
    bool IsNil() const;

    friend bool operator==(const Guid& a, const Guid& b) { return a.mBytes == b.mBytes; }
    friend bool operator!=(const Guid& a, const Guid& b) { return a.mBytes != b.mBytes; }
    // Byte-wise order, so the order agrees with the order of AsString().
    friend bool operator<(const Guid& a, const Guid& b) { return a.mBytes < b.mBytes; }

private:
    std::array<std::uint8_t, 16> mBytes;
};

}} // namespace nuvacore::utility
