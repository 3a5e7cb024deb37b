// Native paths on Linux: the normal form and the byte conversion of the path codec.
#include "Platform/NativePath.h"

#include "Linux/LinuxPathConversion.h"

namespace Tesk { namespace Platform {

NativePath NativePath::FromPath(const String& inPath) {
    return NativePath(Linux::NormalizedNativePath(inPath));
}

NativePath NativePath::FromNativeBytes(std::string inBytes) { return NativePath(std::move(inBytes)); }

String NativePath::ToPath() const { return Linux::PathFromNative(mBytes); }

std::string PathToNativeBytes(const String& inPath) { return Linux::PathToNative(inPath); }

String PathFromNativeBytes(const char* inBytes, std::size_t inLength) {
    return Linux::PathFromNative(inBytes, inLength);
}

}} // namespace Tesk::Platform
