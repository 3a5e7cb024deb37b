// Identifiers from the system's random bytes, and their text form.
#include "nuvacore/utility/Guid.h"

#include <sys/random.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "nuvacore/system/Posix.h"

namespace nuvacore { namespace utility {

namespace {

// Fills the buffer from the kernel's random source. getrandom blocks only
// until the pool is first seeded; /dev/urandom serves kernels without it.
void FillRandom(std::uint8_t* outBytes, std::size_t inCount) {
    std::size_t filled = 0;
    while (filled < inCount) {
        const ssize_t got =
            posix::RetryOnInterrupt([&] { return ::getrandom(outBytes + filled, inCount - filled, 0); });
        // Bytes already received are kept, and the fallback below fills only the rest.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled == inCount) return;

    const posix::ScopedDescriptor fd(
        posix::RetryOnInterrupt([] { return ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); }));
    if (!fd) throw std::system_error(errno, std::generic_category(), "no source of random bytes");
    while (filled < inCount) {
        const ssize_t got =
            posix::RetryOnInterrupt([&] { return ::read(fd.Get(), outBytes + filled, inCount - filled); });
        // A read of 0 bytes is an end of file and sets no errno, so EIO stands in for it. An
        // exception here means that the buffer is not completely filled.
        if (got <= 0) throw std::system_error(got < 0 ? errno : EIO, std::generic_category(), "reading /dev/urandom");
        filled += static_cast<std::size_t>(got);
    }
}

// Takes both letter cases, so 'b' and 'B' give 11. The result -1 marks any other character.
int HexValue(char inChar) {
    if (inChar >= '0' && inChar <= '9') return inChar - '0';
    if (inChar >= 'a' && inChar <= 'f') return inChar - 'a' + 10;
    if (inChar >= 'A' && inChar <= 'F') return inChar - 'A' + 10;
    return -1;
}

// Offsets of the four dashes in "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
bool IsDashPosition(std::size_t inIndex) {
    return inIndex == 8 || inIndex == 13 || inIndex == 18 || inIndex == 23;
}

} // namespace

// Of the 128 random bits, 6 are overwritten by the version and variant, which leaves 122. Throws
// std::system_error from FillRandom rather than return a weaker identifier.
Guid Guid::CreateUnique() {
    std::array<std::uint8_t, 16> bytes;
    FillRandom(bytes.data(), bytes.size());
    // The low four bits stay random: 0xAB becomes 0x4B. In the text form this puts a 4 right after
    // the second dash.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF and the digit after the third dash is 8,
    // 9, A or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Guid(bytes);
}

// Accepts 36 characters, or 38 with braces around them, in either letter case. On failure outGuid
// is left as it was.
bool Guid::FromString(const std::string& inText, Guid& outGuid) {
    std::string text = inText;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;

    std::array<std::uint8_t, 16> bytes{};
    std::size_t byteIndex = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (IsDashPosition(i)) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        const int high = HexValue(text[i]);
        // The index stays in range because each group between dashes has an even number of digits:
        // pairs never straddle a dash, and the last one is at 34 and 35.
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0 || IsDashPosition(i + 1)) return false;
        // Two digits make one byte, so "3F" gives 3 * 16 + 15 = 63.
        bytes[byteIndex++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    outGuid = Guid(bytes);
    return true;
}

// Gives upper-case digits without braces, a form that FromString reads back to the same bytes.
std::string Guid::AsString() const {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < mBytes.size(); ++i) {
        // Dashes go before these bytes, which puts them at offsets 8, 13, 18 and 23 of the text,
        // where IsDashPosition expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[mBytes[i] >> 4]);
        text.push_back(kDigits[mBytes[i] & 0x0F]);
    }
    return text;
}

// Never true for a result of CreateUnique, whose version and variant bits are not zero.
bool Guid::IsNil() const {
    for (std::uint8_t byte : mBytes)
        if (byte != 0) return false;
    return true;
}

}} // namespace nuvacore::utility
