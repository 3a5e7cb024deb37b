// File-name rules and directories.
#pragma once

#include <cstddef>

#include "nuvacore/Config.h"
#include "nuvacore/UTF16String.h"

namespace nuvacore {

namespace utility {

class NUVACORE_API FileUtils {
public:
    // The longest file name, in bytes on disk.
    static constexpr std::size_t kMaxFileNameBytes = 255;

    // The characters a file name may not hold: \ / : * ? " < > | and U+0000.
    static UTF16String GetIllegalFilenameCharacters();

    // True when inName can be one file name: not empty, not "." or "..", none of
    // the illegal characters, and at most kMaxFileNameBytes bytes on disk. The
    // lone surrogates U+DC80..U+DCFF stand for single bytes of a name that is
    // not UTF-8 and count one byte each; any other unpaired surrogate makes the
    // name invalid.
    static bool IsValidFileName(const UTF16String& inName);
};

} // namespace utility

namespace filesupport {

// A directory named by its path.
class NUVACORE_API Dir {
public:
    Dir() = default;
    // The directory at inPath; an empty path makes an empty Dir.
    explicit Dir(const UTF16String& inPath);

    // The temporary directory: $TMPDIR when it is an absolute UTF-8 path naming
    // an existing directory, otherwise /tmp.
    static Dir TempDir();

    // The path, ending with exactly one "/" (empty for an empty Dir).
    const UTF16String& FullPath() const { return mPath; }

private:
    UTF16String mPath;
};

} // namespace filesupport

} // namespace nuvacore
