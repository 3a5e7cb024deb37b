// UTF-8 -> UTF-16 -> UTF-8 through nuvacore's conversions: the input read as
// UTF-8 bytes, and the same input read as UTF-16 units.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "nuvacore/UTF16String.h"

using nuvacore::UTF16String;
using nuvacore::UTF8String;

namespace {

// Holds the allocating conversion against a separate validity check, then against the conversion
// into a caller's buffer, and finally converts the result back.
void CheckFromUTF8(const std::uint8_t* inData, std::size_t inSize) {
    bool error = false;
    std::size_t errorOffset = ~std::size_t(0);
    const UTF16String wide = nuvacore::UTF8to16(inData, inSize, &error, &errorOffset);
    const std::size_t validPrefix = fuzz::ValidUTF8Prefix(inData, inSize);
    const bool valid = validPrefix == inSize;

    FUZZ_CHECK(error == !valid);
    if (!valid) FUZZ_CHECK(errorOffset == validPrefix);
    // A sequence of one to three bytes becomes one unit and one of four bytes becomes two, so the
    // units never outnumber the bytes. The buffer below relies on this bound; its extra element
    // keeps it non-empty for empty input.
    FUZZ_CHECK(wide.size() <= inSize);
    FUZZ_CHECK(!fuzz::HasLoneSurrogate(wide));

    // The no-allocation form gives the same units.
    std::vector<nuvacore::UTF16Char> buffer(inSize + 1);
    bool bufferError = false;
    std::size_t bufferErrorOffset = ~std::size_t(0);
    const std::size_t written = nuvacore::ConvertUTF8toUTF16(inData, inSize, buffer.data(), &bufferError, &bufferErrorOffset);
    FUZZ_CHECK(written == wide.size());
    FUZZ_CHECK(UTF16String(buffer.data(), written) == wide);
    FUZZ_CHECK(bufferError == error);
    if (error) FUZZ_CHECK(bufferErrorOffset == errorOffset);

    const UTF8String back = nuvacore::UTF16to8(wide);
    FUZZ_CHECK(fuzz::IsValidUTF8(back));
    // Only valid input can come back byte for byte, since malformed parts were replaced on the way
    // to UTF-16.
    if (valid) FUZZ_CHECK(back == UTF8String(inData, inSize));
    // Once repaired the text is stable.
    FUZZ_CHECK(nuvacore::UTF8to16(back) == wide);
}

void CheckFromUTF16(const std::uint8_t* inData, std::size_t inSize) {
    const UTF16String units = fuzz::UnitsFromBytes(inData, inSize);
    const UTF8String narrow = nuvacore::UTF16to8(units);
    FUZZ_CHECK(fuzz::IsValidUTF8(narrow));
    // A single unit needs at most three bytes, and a surrogate pair needs four for its two units.
    // U+FFFD, which stands in for a lone surrogate, also takes three, so repair stays within the
    // bound that sizes the buffer below.
    FUZZ_CHECK(narrow.size() <= 3 * units.size());
    FUZZ_CHECK(nuvacore::UTF8LengthOfUTF16(units.data(), units.size()) == narrow.size());
    FUZZ_CHECK(nuvacore::UTF16toStdString(units) == std::string(narrow.begin(), narrow.end()));

    std::vector<nuvacore::UTF8Char> buffer(3 * units.size() + 1);
    const std::size_t written = nuvacore::ConvertUTF16toUTF8(units.data(), units.size(), buffer.data());
    FUZZ_CHECK(UTF8String(buffer.data(), written) == narrow);

    const UTF16String back = nuvacore::UTF8to16(narrow);
    if (!fuzz::HasLoneSurrogate(units)) {
        FUZZ_CHECK(back == units);
    } else {
        // Each lone surrogate, and only it, became U+FFFD.
        UTF16String expected = units;
        // The replacement is one unit for one unit, so indexes into units are valid in expected
        // too: D800 0041 becomes FFFD 0041.
        fuzz::ForEachLoneSurrogate(units, [&](unsigned, std::size_t inIndex) { expected[inIndex] = 0xFFFD; });
        FUZZ_CHECK(back == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    CheckFromUTF8(inData, inSize);
    CheckFromUTF16(inData, inSize);
    return 0;
}
