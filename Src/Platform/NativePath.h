// A path as the system takes it. Portable code makes one at the seam, once per
// operation, and hands it down; nothing below converts the String again.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// The bytes of a path in the system's own form: normalised (absolute, "." and
// ".." and doubled separators resolved as text, links not resolved, a trailing
// "/" kept) and usable in a system call (not empty, no zero byte).
// True when inBytes can be handed to a system call as a path or a name: not
// empty and holding no zero byte. The one rule for every path and name that
// reaches the system.
bool IsUsableNativeBytes(const std::string& inBytes);

class NativePath {
public:
    // Names nothing: IsUsable() is false.
    NativePath() = default;

    // inPath in normal form. A path that cannot name anything (empty, or
    // holding U+0000) gives a NativePath that is not usable.
    static NativePath FromPath(const String& inPath);
    // Bytes already in the system's form (a name read from a directory joined
    // to its parent, say), taken as they are.
    static NativePath FromNativeBytes(std::string inBytes);

    bool IsUsable() const { return IsUsableNativeBytes(mBytes); }
    const std::string& Bytes() const { return mBytes; }
    const char* CString() const { return mBytes.c_str(); }
    // Back to the library's String form (undecodable bytes as U+DC80..U+DCFF).
    String ToPath() const;

private:
    explicit NativePath(std::string inBytes) : mBytes(std::move(inBytes)) {}
    std::string mBytes;
};

// One name inside a directory (the last part of a destination, say) in the
// system's bytes, taken as it is. Usable under the rule of paths: a name
// holding U+0000 is not, since cut short it would name another item.
class NativeName {
public:
    // Names nothing: IsUsable() is false.
    NativeName() = default;

    static NativeName FromName(const String& inName);

    bool IsUsable() const { return IsUsableNativeBytes(mBytes); }
    const std::string& Bytes() const { return mBytes; }
    const char* CString() const { return mBytes.c_str(); }

private:
    explicit NativeName(std::string inBytes) : mBytes(std::move(inBytes)) {}
    std::string mBytes;
};

// The system bytes of inPath without normalising it (for names and relative
// parts): UTF-8, with U+DC80..U+DCFF as the single bytes 0x80..0xFF.
std::string PathToNativeBytes(const String& inPath);
// The String of inLength system bytes: strict UTF-8, each byte that does not
// decode becoming U+DC00 + byte, so it converts back to the same bytes.
String PathFromNativeBytes(const char* inBytes, std::size_t inLength);

}} // namespace Tesk::Platform
