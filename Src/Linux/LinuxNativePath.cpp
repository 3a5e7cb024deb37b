// Native paths on Linux: the normal form and the byte conversion of the path codec.
#include "Platform/NativePath.h"

#include "Linux/LinuxPathConversion.h"

namespace Tesk { namespace Platform {

bool IsUsableNativeBytes(const std::string& inBytes) {
    // A zero byte ends the string the system reads: the rest would be lost.
    return !inBytes.empty() && inBytes.find('\0') == std::string::npos;
}

NativePath NativePath::FromPath(const String& inPath) {
    return NativePath(Linux::NormalizedNativePath(inPath));
}

NativePath NativePath::FromNativeBytes(std::string inBytes) { return NativePath(std::move(inBytes)); }

NativeName NativeName::FromName(const String& inName) { return NativeName(Linux::PathToNative(inName)); }

String NativePath::ToPath() const { return Linux::PathFromNative(mBytes); }

std::string PathToNativeBytes(const String& inPath) { return Linux::PathToNative(inPath); }

String PathFromNativeBytes(const char* inBytes, std::size_t inLength) {
    return Linux::PathFromNative(inBytes, inLength);
}

}} // namespace Tesk::Platform
