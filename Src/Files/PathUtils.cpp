// Tesk::PathUtils: path text (parts, joins, relative paths) and the queries
// of what a path names on the disk.
#include "TeskPathUtils.h"

#include <algorithm>
#include <exception>
#include <string>

#include <boost/filesystem/exception.hpp>

#include "Platform/PathUtils.h"
#include "nuvacore/UTF16String.h"
#include "nuvacore/filesupport/FileSupport.h"
#include "nuvacore/text/NormalizedString.h"

// The constants are made before any other static object of the library, so
// that those may use them.
#define TESK_PATH_CONSTANT __attribute__((init_priority(200)))

namespace Tesk { namespace PathUtils {

namespace {

// Path text here is UTF-16 with "/" between components. A backslash is an ordinary character of a
// name except in two places: SplitPath converts it for paths in Windows form, and ArePathsRelative
// converts it in both of its paths.
constexpr StringChar kSlash = u'/';
constexpr StringChar kBackslash = u'\\';
constexpr StringChar kDot = u'.';

// Copies unit by unit up to the terminating zero, so inText must have one; the zero itself is not
// copied.
String Literal(const char16_t* inText) {
    String text;
    for (; *inText != 0; ++inText) text.push_back(static_cast<StringChar>(*inText));
    return text;
}

void ReplaceBackslashes(String& ioPath) { std::replace(ioPath.begin(), ioPath.end(), kBackslash, kSlash); }

bool StartsWith(const String& inText, StringChar inChar) { return !inText.empty() && inText[0] == inChar; }

// Removes the "/." of every "/./" (as often as one is left), then the second
// "/" of every "//". ".." components, a "." at the end and a leading "./" stay.
String CollapsePath(const String& inPath) {
    // Checking the output rather than the input lets one pass handle chains: in "/././a" each "/"
    // that completes "/./" cuts the text back to "/", and the result is "/a".
    String reduced;
    reduced.reserve(inPath.size());
    for (StringChar unit : inPath) {
        reduced.push_back(unit);
        const std::size_t size = reduced.size();
        if (unit == kSlash && size >= 3 && reduced[size - 2] == kDot && reduced[size - 3] == kSlash)
            reduced.erase(size - 2);
    }
    // Comparing with the last unit kept shortens a run of any length to one "/", a leading run
    // included: "//a" becomes "/a".
    String collapsed;
    collapsed.reserve(reduced.size());
    for (StringChar unit : reduced)
        if (unit != kSlash || collapsed.empty() || collapsed.back() != kSlash) collapsed.push_back(unit);
    return collapsed;
}

String Decimal(UInt64 inNumber) { return nuvacore::AsciiToUTF16(std::to_string(inNumber).c_str()); }

// True when the name is taken by anything, a dangling symbolic link included.
bool IsNameTaken(const String& inPath) {
    // The link itself is looked at, not its target. Any failed lookup counts as a free name,
    // whatever the reason for the failure.
    return !Platform::GetItemKind(Platform::NativePath::FromPath(inPath), false).Failed();
}

} // namespace

const String kPathSeparator TESK_PATH_CONSTANT = Literal(u"/");
const String kOppositePlatformPathSeparator TESK_PATH_CONSTANT = Literal(u"\\");
const String kExtension TESK_PATH_CONSTANT = Literal(u".");
const String kShortUNCPathPrefix TESK_PATH_CONSTANT = Literal(u"\\\\");
// Begins with the short prefix, so the one comparison in IsWinAPIAcceptablePath recognizes both.
const String kLongUNCPathPrefix TESK_PATH_CONSTANT = Literal(u"\\\\?\\UNC");
// Calls into nuvacore while static objects are still being built, so that function must not rely
// on statics set up later.
const String kIllegalFilenameCharacters TESK_PATH_CONSTANT =
    nuvacore::utility::FileUtils::GetIllegalFilenameCharacters();
const String kIllegalFilenameCharactersDisplay TESK_PATH_CONSTANT = Literal(u"\\ / : * ? \" < > |");
// The same list as for file names but without "/", which separates the components of a path.
const String kIllegalPathCharactersDisplay TESK_PATH_CONSTANT = Literal(u"\\ : * ? \" < > |");

// ---------------------------------------------------------------- text arithmetic

String GetPathSeparator() { return kPathSeparator; }

// Tests only for emptiness; characters are not looked at and the disk is not asked.
bool IsValidPath(const String& inPath) { return !inPath.empty(); }

bool IsValidFileName(const String& inName) { return nuvacore::utility::FileUtils::IsValidFileName(inName); }

// Answers whether anything was removed. The remaining characters keep their order, and a name made
// up of illegal ones ends up empty.
bool RemoveIllegalFileNameCharacters(String& ioName) {
    const std::size_t before = ioName.size();
    ioName.erase(std::remove_if(ioName.begin(), ioName.end(),
                                [](StringChar inChar) {
                                    return kIllegalFilenameCharacters.find(inChar) != String::npos;
                                }),
                 ioName.end());
    return ioName.size() != before;
}

// Pure text work; an output passed as null is skipped. Directory, file and extension joined again
// give the path, after any backslash conversion: "/a/b.tar.gz" splits into "/a/", "b.tar" and
// ".gz".
void SplitPath(const String& inPath, String* outDrive, String* outDirectory, String* outFile, String* outExtension) {
    if (outDrive != nullptr) outDrive->clear();
    String path = inPath;
    // "C:\a\b.txt" is split as "C:/a/b.txt". The drive output stays empty and the letter remains
    // in the directory, "C:/a/".
    if (IsWinAPIAcceptablePath(path)) ReplaceBackslashes(path);

    const std::size_t dot = path.rfind(kDot);
    const std::size_t lastSeparator = path.rfind(kSlash);
    // Only a dot behind the last separator starts an extension. Without that test the dot in
    // "/a.b/c" would put fileEnd before fileBegin, and the length given to substr would wrap
    // around.
    const bool hasExtension =
        dot != String::npos && (lastSeparator == String::npos || lastSeparator < dot);
    const std::size_t fileEnd = hasExtension ? dot : path.size();
    const std::size_t fileBegin = lastSeparator == String::npos ? 0 : lastSeparator + 1;

    if (outExtension != nullptr) *outExtension = hasExtension ? path.substr(dot) : String();
    if (outFile != nullptr) *outFile = path.substr(fileBegin, fileEnd - fileBegin);
    if (outDirectory != nullptr)
        *outDirectory = lastSeparator == String::npos ? String() : path.substr(0, lastSeparator + 1);
}

// Matches SplitPath, which leaves its drive output empty for every path.
String GetDrivePart(const String&) { return String(); }

String GetDirectoryPart(const String& inPath) {
    String directory;
    SplitPath(inPath, nullptr, &directory, nullptr, nullptr);
    return directory;
}

String GetFilePart(const String& inPath) {
    String file;
    SplitPath(inPath, nullptr, nullptr, &file, nullptr);
    return file;
}

String GetExtensionPart(const String& inPath) {
    String extension;
    SplitPath(inPath, nullptr, nullptr, nullptr, &extension);
    return extension;
}

String GetFullFilePart(const String& inPath) {
    String file, extension;
    SplitPath(inPath, nullptr, nullptr, &file, &extension);
    return file + extension;
}

// Expects a bare name, not a path: separators are not considered, so "a.b/c" would give "a".
String GetFileNamePart(const String& inName) {
    const std::size_t dot = inName.rfind(kDot);
    return dot == String::npos ? inName : inName.substr(0, dot);
}

// Unlike GetDirectoryPart, splits the normalized form, so the answer may be spelled differently
// from the start of inPath.
String GetFullDirectoryPart(const String& inPath) {
    if (inPath.empty()) return String();
    return GetDirectoryPart(ToNormalizedPath(inPath));
}

// The drive is ignored. "/a", "b" and "txt" give "/a/b.txt"; separator and dot are added only
// where missing.
String MakePath(const String&, const String& inDirectory, const String& inFile, const String& inExtension) {
    String path = inDirectory;
    // An empty directory gets no separator, since that would turn a relative name into one at the
    // root.
    if (!path.empty() && path.back() != kSlash) path.push_back(kSlash);
    path += inFile;
    if (!inExtension.empty() && inExtension[0] != kDot) path.push_back(kDot);
    path += inExtension;
    return path;
}

String MakeFullPath(const String& inDrive, const String& inDirectory, const String& inFile,
                    const String& inExtension) {
    return MakePath(inDrive, inDirectory, inFile, inExtension);
}

bool HasTrailingSlash(const String& inPath) { return !inPath.empty() && inPath.back() == kSlash; }

String AddTrailingSlash(const String& inPath) {
    // An empty path stays empty; adding "/" would make it name the root.
    if (inPath.empty() || HasTrailingSlash(inPath)) return inPath;
    return inPath + kPathSeparator;
}

// Takes off one slash only: "a//" becomes "a/", and "/" becomes empty.
String RemoveTrailingSlash(const String& inPath) {
    if (!HasTrailingSlash(inPath)) return inPath;
    return inPath.substr(0, inPath.size() - 1);
}

// Accepts the extension with or without its dot and compares case exactly. Only the part from the
// last dot counts, so "tar.gz" does not match "b.tar.gz".
bool FileHasExtension(const String& inPath, const String& inExtension) {
    if (inPath.empty() || inExtension.empty()) return false;
    const String extension = GetExtensionPart(inPath);
    return extension == inExtension || extension == kExtension + inExtension;
}

// A free path comes back unchanged. If "/a/b.txt" is taken, "/a/b_1.txt" is tried, then
// "/a/b_2.txt" and so on. Nothing is created, so the name is free only as of the check.
String MakeUniqueFilename(const String& inPath) {
    if (inPath.empty() || !IsNameTaken(inPath)) return inPath;

    // A directory named with a trailing "/" gets its number before the "/".
    std::size_t end = inPath.size();
    while (end > 0 && inPath[end - 1] == kSlash) --end;
    // A path of nothing but "/" is kept whole; otherwise no text would be left to normalize and
    // split.
    if (end == 0) end = inPath.size();
    const String trailing = inPath.substr(end);
    const String normal = ToNormalizedPath(inPath.substr(0, end));

    String directory, file, extension;
    SplitPath(normal, nullptr, &directory, &file, &extension);
    const String stem = directory + file + Literal(u"_");
    // There is no upper limit; the loop ends at the first candidate whose lookup fails.
    for (UInt64 number = 1;; ++number) {
        String candidate = stem + Decimal(number) + extension + trailing;
        if (!IsNameTaken(candidate)) return candidate;
    }
}

// If either part is empty the result is empty, not the other part. A second part starting with "/"
// still goes below the first: "a/" and "/b" make "a///b", collapsed to "a/b".
String CombinePaths(const String& inFirst, const String& inSecond) {
    if (inFirst.empty() || inSecond.empty()) return String();
    return CollapsePath(inFirst + kPathSeparator + inSecond);
}

// Builds the way from the directory of inFrom to the directory of inTo; the file name in inTo is
// not part of it. outRelativePath is written only when the answer is true.
bool ArePathsRelative(const String& inFrom, const String& inTo, String& outRelativePath) {
    if (inFrom.empty() || inTo.empty()) return false;

    auto directoryOf = [](const String& inPath) {
        String path = inPath;
        ReplaceBackslashes(path);
        const std::size_t first = path.find(kSlash);
        // Drops what stands before the first "/", such as "C:". A path without any separator
        // becomes empty, which makes the whole call answer false.
        path.erase(0, first == String::npos ? path.size() : first);
        if (HasTrailingSlash(path)) path.push_back(kDot);
        return CollapsePath(GetFullDirectoryPart(path));
    };
    const String from = directoryOf(inFrom);
    const String to = directoryOf(inTo);
    if (from.empty()) return false;

    std::size_t common = 0;
    // Equal characters may end inside a name, so the cut goes back to the last shared separator.
    // For "/ab/c/" and "/ab/cd/" five characters match, but the rests start at 4: "c/" and "cd/",
    // giving "../cd/".
    std::size_t afterLastSeparator = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) {
        if (from[common] == kSlash) afterLastSeparator = common + 1;
        ++common;
    }
    if (common == 0) return false;

    const String restOfFrom = from.substr(afterLastSeparator);
    const String restOfTo = to.substr(afterLastSeparator);

    String relative;
    // The target is the same directory or lies below it: "/a/" to "/a/b/" gives "./b/", and two
    // equal directories give ".".
    if (restOfFrom.empty()) {
        relative = kExtension;
    } else {
        // One ".." for each component left: "b/c/" has two separators and gives "../..". A last
        // component without a slash is counted separately.
        std::size_t levels = static_cast<std::size_t>(std::count(restOfFrom.begin(), restOfFrom.end(), kSlash));
        if (!HasTrailingSlash(restOfFrom)) ++levels;
        relative = Literal(u"..");
        for (std::size_t level = 1; level < levels; ++level) relative += Literal(u"/..");
    }
    if (!restOfTo.empty()) relative += kPathSeparator + restOfTo;
    outRelativePath = relative;
    return true;
}

bool IsWinDriveLetter(unsigned short inChar) {
    return (inChar >= u'A' && inChar <= u'Z') || (inChar >= u'a' && inChar <= u'z');
}

bool IsWinAPIAcceptablePath(const String& inPath) {
    // compare shortens its range to the text available, so empty and one-character paths are fine
    // here.
    if (inPath.compare(0, kShortUNCPathPrefix.size(), kShortUNCPathPrefix) == 0) return true;
    return inPath.size() >= 2 && IsWinDriveLetter(inPath[0]) && inPath[1] == u':';
}

// ---------------------------------------------------------------- queries

String ToNormalizedPath(const String& inPath) {
    if (inPath.empty()) return String();
    return Platform::NativePath::FromPath(inPath).ToPath();
}

bool IsNormalizedPath(const String& inPath) { return !inPath.empty() && inPath == ToNormalizedPath(inPath); }

bool ExistsOnDisk(const String& inPath) {
    // Links are followed, so a dangling one does not exist here although IsNameTaken reports its
    // name as taken.
    return !inPath.empty() && !Platform::GetItemKind(Platform::NativePath::FromPath(inPath), true).Failed();
}

bool IsDirectory(const String& inPath) {
    if (inPath.empty()) return false;
    const Platform::Answer<Platform::ItemKind> kind =
        Platform::GetItemKind(Platform::NativePath::FromPath(inPath), true);
    // A failed lookup also answers false, so false does not prove that something else is there.
    return !kind.Failed() && kind.mValue == Platform::ItemKind::kDirectory;
}

// An empty path counts as an empty directory; any other path that cannot be examined throws
// instead of answering.
bool IsDirectoryEmpty(const String& inPath) {
    if (inPath.empty()) return true;
    const Platform::NativePath path = Platform::NativePath::FromPath(inPath);
    const Platform::Answer<bool> empty = Platform::IsDirectoryEmpty(path);
    if (empty.Failed()) {
        // Recorded before the throw, so that GetLastSystemError and GetLastSystemErrorPath can
        // answer for this thread once the exception is caught.
        Platform::Record(empty.mError, path.Bytes());
        throw boost::filesystem::filesystem_error(
            "Tesk::PathUtils::IsDirectoryEmpty", boost::filesystem::path(path.Bytes()),
            boost::system::error_code(empty.mError.Code(), boost::system::system_category()));
    }
    return empty.mValue;
}

// Every failure of the write check reads as read-only, whatever its cause; an empty path does not.
bool IsReadOnly(const String& inPath) {
    return !inPath.empty() && Platform::CheckWritable(Platform::NativePath::FromPath(inPath)).Failed();
}

bool IsHidden(const String& inPath) { return StartsWith(GetLeafDisplayStringFromPath(inPath), kDot); }

bool IsHiddenOrBeginsWithDot(const String& inPath) {
    // Both tests are needed: SplitPath takes the whole of ".profile" as an extension and leaves
    // the file part empty, so only the leaf test finds its dot.
    return StartsWith(GetFilePart(inPath), kDot) || IsHidden(inPath);
}

void FilterHiddenFiles(std::vector<String>& ioPaths) {
    ioPaths.erase(std::remove_if(ioPaths.begin(), ioPaths.end(), IsHiddenOrBeginsWithDot), ioPaths.end());
}

String GetLeafDisplayStringFromPath(const String& inPath) {
    if (inPath.empty()) return String();
    // Searching bytes for "/" is sound in UTF-8, where that byte never occurs inside a longer
    // sequence.
    const std::string native = Platform::NativePath::FromPath(inPath).Bytes();
    std::size_t end = native.size();
    while (end > 0 && native[end - 1] == '/') --end;
    // Nothing but slashes means the root, shown by its volume label, or as "/" when it has none.
    if (end == 0) {
        const std::string label = Platform::RootVolumeLabel();
        return nuvacore::UTF8to16(label.empty() ? std::string("/") : label);
    }
    const std::size_t slash = native.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return nuvacore::UTF8to16(native.substr(begin, end - begin));
}

// For showing only: a root label or the NFC form can differ from the path on disk. Input that is
// not in normalized form is returned untouched.
String GetDisplayStringFromPath(const String& inPath) {
    if (inPath.empty() || inPath != ToNormalizedPath(inPath)) return inPath;

    auto dropTrailingSlashes = [](String& ioPath) {
        while (ioPath.size() > 1 && ioPath.back() == kSlash) ioPath.pop_back();
    };
    String path = inPath;
    dropTrailingSlashes(path);
    String display;
    // Works from the last component towards the front, putting each leaf before what is there:
    // "/a/b" gives "/b", then "/a/b". Cutting "/a" at its separator leaves nothing, so the root is
    // not visited for such a path.
    while (!path.empty()) {
        const String leaf = GetLeafDisplayStringFromPath(path);
        const bool isRoot = path.find_first_not_of(kSlash) == String::npos;
        if (!isRoot || leaf != kPathSeparator) display = kPathSeparator + leaf + display;
        else if (display.empty()) display = kPathSeparator;  // a root volume without a label
        const std::size_t lastSeparator = path.rfind(kSlash);
        path.erase(lastSeparator == String::npos ? 0 : lastSeparator);
        dropTrailingSlashes(path);
    }
    try {
        return nuvacore::NormalizedString(display, nuvacore::NormalizationForm::kNFC);
    } catch (const std::exception&) {
        return display;  // shown as it is rather than not at all
    }
}

String GetTempDirectory() { return nuvacore::filesupport::Dir::TempDir().FullPath(); }

StdString MakeNativePath(const String& inPath) { return Platform::PathToNativeBytes(inPath); }

String MakePathFromNative(const StdString& inNative) {
    // The length is passed along, so the conversion need not look for a terminating zero.
    return Platform::PathFromNativeBytes(inNative.data(), inNative.size());
}

}} // namespace Tesk::PathUtils
