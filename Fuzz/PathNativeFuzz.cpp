// The path <-> operating-system form conversion: every byte string is a file
// name on Linux and must come back unchanged.
#include <cstdint>

#include "FuzzSupport.h"
#include "TeskPathUtils.h"

using Tesk::String;
using Tesk::StdString;

namespace {

void CheckFromNative(const StdString& inNative) {
    const String path = Tesk::PathUtils::MakePathFromNative(inNative);
    FUZZ_CHECK(Tesk::PathUtils::MakeNativePath(path) == inNative);
    // The only lone surrogates are the carriers of undecodable bytes.
    fuzz::ForEachLoneSurrogate(path, [](unsigned inUnit, std::size_t) { FUZZ_CHECK(inUnit >= 0xDC80 && inUnit <= 0xDCFF); });
    if (fuzz::IsValidUTF8(inNative)) FUZZ_CHECK(path == nuvacore::UTF8to16(inNative));
}

void CheckToNative(const String& inPath) {
    const StdString native = Tesk::PathUtils::MakeNativePath(inPath);
    FUZZ_CHECK((native.find('\0') != StdString::npos) == (inPath.find(Tesk::StringChar(0)) != String::npos));
    const String back = Tesk::PathUtils::MakePathFromNative(native);
    if (!fuzz::HasLoneSurrogate(inPath)) {
        FUZZ_CHECK(fuzz::IsValidUTF8(native));
        FUZZ_CHECK(back == inPath);
    }
    FUZZ_CHECK(Tesk::PathUtils::MakeNativePath(back) == native);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    CheckFromNative(StdString(reinterpret_cast<const char*>(inData), inSize));
    CheckToNative(fuzz::UnitsFromBytes(inData, inSize));
    return 0;
}
