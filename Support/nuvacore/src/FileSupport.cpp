// File-name rules and directories of the base library.
#include "nuvacore/filesupport/FileSupport.h"

#include <sys/stat.h>

#include <cstdlib>

namespace nuvacore {

namespace utility {

namespace {

// Decides which names are acceptable as a single path component and gives directory paths one
// uniform form. The table serves both the query for illegal characters and the name check, so the
// two cannot disagree. Its closing 0 is an entry like the others, not just an end mark: NUL is
// refused in names and is part of the returned string.
constexpr UTF16Char kIllegal[] = {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|', 0};

bool IsIllegal(UTF16Char inChar) {
    for (UTF16Char illegal : kIllegal)
        if (inChar == illegal) return true;
    return false;
}

} // namespace

UTF16String FileUtils::GetIllegalFilenameCharacters() {
    return UTF16String(kIllegal, sizeof(kIllegal) / sizeof(kIllegal[0]));
}

bool FileUtils::IsValidFileName(const UTF16String& inName) {
    if (inName.empty()) return false;
    if (inName.size() == 1 && inName[0] == u'.') return false;
    if (inName.size() == 2 && inName[0] == u'.' && inName[1] == u'.') return false;
    // Counts the bytes the name takes in UTF-8, since the limit is on bytes and not on UTF-16
    // units: "é" adds 2, "€" adds 3 and a surrogate pair adds 4.
    std::size_t bytes = 0;
    const std::size_t count = inName.size();
    for (std::size_t i = 0; i < count; ++i) {
        const UTF16Char unit = inName[i];
        if (IsIllegal(unit)) return false;
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by a low one; the pair is then counted once and
            // its second unit skipped.
            if (i + 1 >= count || inName[i + 1] < 0xDC00 || inName[i + 1] > 0xDFFF) return false;
            bytes += 4;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (unit < 0xDC80 || unit > 0xDCFF) return false;
            bytes += 1;  // an escaped byte of a name that is not UTF-8
        } else {
            bytes += 3;
        }
        if (bytes > kMaxFileNameBytes) return false;
    }
    return true;
}

} // namespace utility

namespace filesupport {

// A non-empty path ends in exactly one slash: "/tmp" and "/tmp//" both become "/tmp/", and "/"
// stays "/". An empty path stays empty and so does not turn into the root.
Dir::Dir(const UTF16String& inPath) {
    if (inPath.empty()) return;
    std::size_t end = inPath.size();
    while (end > 0 && inPath[end - 1] == u'/') --end;
    mPath.assign(inPath, 0, end);
    mPath.push_back(u'/');
}

Dir Dir::TempDir() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    // TMPDIR counts only if it is an absolute path that decodes cleanly and names an existing
    // directory; otherwise the result is /tmp.
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        bool malformed = false;
        UTF16String path = UTF8to16(fromEnvironment, &malformed);
        struct stat status;
        if (!malformed && ::stat(fromEnvironment, &status) == 0 && S_ISDIR(status.st_mode))
            return Dir(path);
    }
    return Dir(AsciiToUTF16("/tmp"));
}

} // namespace filesupport

} // namespace nuvacore
