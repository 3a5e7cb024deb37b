// Path Strings and the bytes of Linux system calls, through the base library's
// escaping UTF-8 codec, and the normal (absolute) form of a path's bytes.
#include "Linux/LinuxPathConversion.h"

#include "Platform/NativePath.h"

#include <unistd.h>

#include <cstdlib>

#include "nuvacore/UTF16String.h"
#include "nuvacore/utility/ScopeExit.h"

namespace Tesk { namespace Linux {

std::string PathToNative(const String& inPath) { return nuvacore::UTF16toUTF8Escaped(inPath.data(), inPath.size()); }

String PathFromNative(const char* inBytes, std::size_t inLength) {
    return nuvacore::UTF8to16Escaped(inBytes, inLength);
}

String PathFromNative(const std::string& inBytes) { return PathFromNative(inBytes.data(), inBytes.size()); }

void AppendPathFromNative(const char* inBytes, std::size_t inLength, String& ioPath) {
    // A name never takes more units than it has bytes.
    const std::size_t start = ioPath.size();
    ioPath.resize(start + inLength);
    ioPath.resize(start + nuvacore::ConvertUTF8toUTF16Escaped(inBytes, inLength, &ioPath[start]));
}

std::string NormalizedNativePath(const String& inPath) {
    std::string native = PathToNative(inPath);
    if (native.empty() || native[0] == '/') return native;
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) return native;
    const nuvacore::utility::ScopeExit freeCurrent([&] { std::free(current); });
    std::string absolute(current);
    if (absolute.empty() || absolute[0] != '/') return native;
    if (absolute.back() != '/') absolute.push_back('/');
    absolute += native;
    return absolute;
}

bool IsUsableNativePath(const std::string& inNative) { return Platform::IsUsableNativeBytes(inNative); }

}} // namespace Tesk::Linux
