// PathUtils text arithmetic on arbitrary UTF-16: the documented relations
// between the parts of a path, the trailing-slash functions, CombinePaths,
// ArePathsRelative and the normal form.
#include <algorithm>
#include <cstdint>

#include "FuzzSupport.h"
#include "TeskPathUtils.h"

using Tesk::String;
namespace PU = Tesk::PathUtils;

namespace {

// Turns each input into one or two UTF-16 paths, runs the single-path checks on both and then the
// two-path checks on the pair. Nothing is kept between inputs. Each check calls the path functions
// and compares their results with one another or with plain string searches, so a failure means
// that two readings of the same path disagree.
const String kSlash(1, '/');

bool Contains(const String& inText, const char* inNeedle) {
    return inText.find(nuvacore::AsciiToUTF16(inNeedle)) != String::npos;
}

void CheckParts(const String& inPath) {
    // drive starts as "x" so that the check for an empty drive shows SplitPath clearing it, not
    // merely leaving it alone.
    String drive(1, 'x'), directory, file, extension;
    PU::SplitPath(inPath, &drive, &directory, &file, &extension);
    FUZZ_CHECK(drive.empty());
    FUZZ_CHECK(PU::GetDrivePart(inPath).empty());
    FUZZ_CHECK(PU::GetDirectoryPart(inPath) == directory);
    FUZZ_CHECK(PU::GetFilePart(inPath) == file);
    FUZZ_CHECK(PU::GetExtensionPart(inPath) == extension);
    FUZZ_CHECK(PU::GetFullFilePart(inPath) == file + extension);

    FUZZ_CHECK(directory.empty() || directory.back() == '/');
    FUZZ_CHECK(file.find('/') == String::npos);
    // The search from index 1 skips the leading dot: ".gz" passes, ".tar.gz" does not, and a lone
    // "." is accepted.
    FUZZ_CHECK(extension.empty() || (extension[0] == '.' && extension.find('.', 1) == String::npos));
    FUZZ_CHECK(extension.find('/') == String::npos);

    // Joining the parts gives the path back (backslashes of the other
    // platform's paths read as separators).
    String expected = inPath;
    // Only paths of the Windows form are rewritten: "C:\a\b.c" must join to "C:/a/b.c", while in
    // "a\b" the backslash is an ordinary character and has to survive.
    if (PU::IsWinAPIAcceptablePath(inPath)) std::replace(expected.begin(), expected.end(), u'\\', u'/');
    FUZZ_CHECK(PU::MakePath(drive, directory, file, extension) == expected);
    FUZZ_CHECK(PU::MakeFullPath(drive, directory, file, extension) == expected);

    if (!extension.empty()) {
        FUZZ_CHECK(PU::FileHasExtension(inPath, extension));
        // For the extension "." the text after the dot would be empty, so the form without a dot
        // is tried only on longer ones.
        if (extension.size() > 1) FUZZ_CHECK(PU::FileHasExtension(inPath, extension.substr(1)));
    }

    const String stem = PU::GetFileNamePart(inPath);
    // The stem is a prefix of the whole path, directory included, cut at the last dot. For "a.b.c"
    // the stem "a.b" has size 3, unit 3 is a dot and no other dot follows from 4 on. A stem as
    // long as the path means nothing was cut.
    FUZZ_CHECK(inPath.compare(0, stem.size(), stem) == 0);
    FUZZ_CHECK(stem.size() == inPath.size() || inPath[stem.size()] == '.');
    FUZZ_CHECK(stem.size() == inPath.size() || inPath.find('.', stem.size() + 1) == String::npos);

    FUZZ_CHECK(PU::IsValidPath(inPath) == !inPath.empty());
    // compare clamps its count to the text, so empty and one-unit paths simply compare unequal.
    // The drive-letter branch indexes directly and needs the size test first.
    FUZZ_CHECK(PU::IsWinAPIAcceptablePath(inPath) ==
               (inPath.compare(0, 2, String(2, '\\')) == 0 ||
                (inPath.size() >= 2 && PU::IsWinDriveLetter(inPath[0]) && inPath[1] == ':')));
}

void CheckTrailingSlash(const String& inPath) {
    const String added = PU::AddTrailingSlash(inPath);
    const String removed = PU::RemoveTrailingSlash(inPath);
    FUZZ_CHECK(PU::HasTrailingSlash(inPath) == (!inPath.empty() && inPath.back() == '/'));
    if (inPath.empty()) {
        // An empty path stays empty, since adding a slash would turn it into the root directory.
        FUZZ_CHECK(added.empty() && removed.empty());
        return;
    }
    FUZZ_CHECK(PU::HasTrailingSlash(added));
    if (PU::HasTrailingSlash(inPath)) {
        FUZZ_CHECK(added == inPath);
        // Exactly one slash goes: "a//" becomes "a/", not "a".
        FUZZ_CHECK(removed + kSlash == inPath);
    } else {
        FUZZ_CHECK(added == inPath + kSlash);
        FUZZ_CHECK(removed == inPath);
        FUZZ_CHECK(PU::RemoveTrailingSlash(added) == inPath);
    }
}

void CheckFileName(const String& inName) {
    String cleaned = inName;
    const bool removed = PU::RemoveIllegalFileNameCharacters(cleaned);
    FUZZ_CHECK(removed == (cleaned.size() != inName.size()));
    FUZZ_CHECK(cleaned.find_first_of(PU::kIllegalFilenameCharacters) == String::npos);
    // What is left keeps its order.
    std::size_t at = 0;
    // Looks for each kept unit after the previous match, so repeated units need separate matches.
    // If "a/b" became "ab", "a" matches at 0 and the search for "b" starts at 1 and finds 2.
    for (Tesk::StringChar unit : cleaned) {
        at = inName.find(unit, at);
        FUZZ_CHECK(at != String::npos);
        ++at;
    }

    // These conditions are necessary, not sufficient: a name that is refused is not checked
    // further.
    if (PU::IsValidFileName(inName)) {
        FUZZ_CHECK(!inName.empty());
        FUZZ_CHECK(inName != nuvacore::AsciiToUTF16(".") && inName != nuvacore::AsciiToUTF16(".."));
        FUZZ_CHECK(inName.find_first_of(PU::kIllegalFilenameCharacters) == String::npos);
        // The limit counts bytes of the native form, not UTF-16 units: 100 units of three UTF-8
        // bytes each make 300 bytes and are too long.
        FUZZ_CHECK(PU::MakeNativePath(inName).size() <= 255);
        fuzz::ForEachLoneSurrogate(inName, [](unsigned inUnit, std::size_t) { FUZZ_CHECK(inUnit >= 0xDC80 && inUnit <= 0xDCFF); });
    }
}

void CheckCombine(const String& inFirst, const String& inSecond) {
    const String combined = PU::CombinePaths(inFirst, inSecond);
    if (inFirst.empty() || inSecond.empty()) {
        // One empty side empties the result; the other side is not returned in its place.
        FUZZ_CHECK(combined.empty());
        return;
    }
    FUZZ_CHECK(!combined.empty());
    // Either input may bring repeated slashes or "." components itself, so the whole result is
    // searched, not just the joint.
    FUZZ_CHECK(!Contains(combined, "//"));
    FUZZ_CHECK(!Contains(combined, "/./"));
    // ".." components stay.
    if (!Contains(inFirst + kSlash + inSecond, "..")) FUZZ_CHECK(!Contains(combined, ".."));
}

void CheckRelative(const String& inFrom, const String& inTo) {
    // A recognisable starting value shows whether a failed call wrote to its output.
    const String untouched = nuvacore::AsciiToUTF16("untouched");
    String relative = untouched;
    const bool related = PU::ArePathsRelative(inFrom, inTo, relative);
    auto hasSeparator = [](const String& inPath) { return inPath.find_first_of(nuvacore::AsciiToUTF16("/\\")) != String::npos; };
    // Each of these conditions rules a relation out. Paths that pass them all may still be
    // unrelated, so there is no check the other way.
    if (inFrom.empty() || inTo.empty() || !hasSeparator(inFrom) || !hasSeparator(inTo)) FUZZ_CHECK(!related);
    if (!related) {
        FUZZ_CHECK(relative == untouched);
        return;
    }
    FUZZ_CHECK(!relative.empty() && relative[0] == '.');
}

void CheckNormalForm(const String& inPath) {
    const String normal = PU::ToNormalizedPath(inPath);
    if (inPath.empty()) {
        FUZZ_CHECK(normal.empty());
        // The empty path is its own normal form and yet does not count as normalized, so it has to
        // return before the checks below.
        FUZZ_CHECK(!PU::IsNormalizedPath(inPath));
        return;
    }
    FUZZ_CHECK(!normal.empty() && normal[0] == '/');
    FUZZ_CHECK(PU::ToNormalizedPath(normal) == normal);
    FUZZ_CHECK(PU::IsNormalizedPath(normal));
    // The root is left out because "/" ends in a slash whether or not the input did.
    if (normal != kSlash) FUZZ_CHECK(PU::HasTrailingSlash(normal) == PU::HasTrailingSlash(inPath));
    FUZZ_CHECK(PU::GetFullDirectoryPart(inPath) == PU::GetDirectoryPart(normal));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    if (inSize > 4096) return 0;
    const String all = fuzz::UnitsFromBytes(inData, inSize);
    // A U+0001 unit splits the input into two paths for the functions of two.
    const std::size_t split = all.find(Tesk::StringChar(1));
    // Only the first U+0001 splits; later ones stay in the second path. Without one the second
    // path is empty, which sends the two-path checks through their empty-input branches.
    const String first = split == String::npos ? all : all.substr(0, split);
    const String second = split == String::npos ? String() : all.substr(split + 1);

    for (const String* path : {&first, &second}) {
        CheckParts(*path);
        CheckTrailingSlash(*path);
        CheckFileName(*path);
        CheckNormalForm(*path);
    }
    CheckCombine(first, second);
    CheckRelative(first, second);
    return 0;
}
