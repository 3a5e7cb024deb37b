// The preferences' platform part on Linux: XDG folders, whole-file reads,
// fsync of folders, renames that never replace, flock, and XML property
// lists through libplist.
#include "Platform/Preferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <plist/plist.h>

#include "Linux/LinuxProcFiles.h"
#include "nuvacore/UTF16String.h"
#include "nuvacore/system/Posix.h"

namespace Tesk { namespace Platform {

using nuvacore::posix::RetryOnInterrupt;
using nuvacore::posix::ScopedDescriptor;

// ------------------------------------------------------------------ places

Answer<NativePath> UserPreferencesFolder() {
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as is an unset or empty one, so the folder never
    // depends on the current directory.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            // The password database is asked only when HOME is missing or relative. Its entry
            // lives in static storage, so pw_dir is copied into base before anything else can call
            // getpwuid.
            const passwd* entry = ::getpwuid(::getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') return {NativePath(), SystemError::Of(ErrorKind::kNotFound)};
        base = std::string(home) + "/.config";
    }
    return Success(NativePath::FromNativeBytes(base + "/Tesk/Preferences"));
}

// ------------------------------------------------------------------ files

Answer<std::string> ReadWholeFile(const NativePath& inPath) {
    return Linux::ReadProcFile(AT_FDCWD, inPath.CString(), std::numeric_limits<std::size_t>::max());
}

// Creates each missing folder from the top down, private to the user (0700). The search starts at
// index 1 to step over the root slash: "/a/b" makes "/a", then, when no further slash is found,
// "/a/b" itself. Folders that already exist keep their mode.
SystemError MakeFolders(const NativePath& inFolder) {
    const std::string& path = inFolder.Bytes();
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return SystemError::FromErrno();
        if (slash == std::string::npos) break;
    }
    // EEXIST above also covers a plain file holding the name, so the final path is examined once
    // more and gives ENOTDIR if it is not a directory.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return SystemError::FromErrno();
    return S_ISDIR(status.st_mode) ? SystemError() : SystemError::FromCode(ENOTDIR);
}

// Flushes the directory that holds inPath, because syncing a file does not make its new or changed
// name durable. For "/x" the last slash is at 0, and the folder is "/" rather than an empty
// string.
SystemError SyncFolderOf(const NativePath& inPath) {
    const std::string& path = inPath.Bytes();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    ScopedDescriptor handle(RetryOnInterrupt([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!handle) return SystemError::FromErrno();
    // EINVAL comes from file systems that cannot sync a directory; it counts as success since
    // nothing more can be done there.
    if (::fsync(handle.Get()) != 0 && errno != EINVAL) return SystemError::FromErrno();
    return SystemError();
}

// Moves the file to the first free name and answers that name. With suffix ".bad" the candidates
// are "file.bad", "file.bad.2", "file.bad.3" and so on up to 9999, after which the answer is
// EEXIST. Each attempt is a single step that fails if the name is taken, so no separate existence
// check can be outrun by another process.
Answer<NativePath> KeepAside(const NativePath& inPath, const std::string& inSuffix) {
    for (int number = 1; number < 10000; ++number) {
        const std::string candidate =
            inPath.Bytes() + inSuffix + (number == 1 ? std::string() : "." + std::to_string(number));
        if (::renameat2(AT_FDCWD, inPath.CString(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return Success(NativePath::FromNativeBytes(candidate));
        if (errno == EEXIST) continue;
        // Only these two codes lead to the hard link below; other failures, such as a missing
        // source, would recur with every number and end the search.
        if (errno != EINVAL && errno != ENOSYS) return {NativePath(), SystemError::FromErrno()};
        // A file system without RENAME_NOREPLACE: a hard link never replaces either.
        if (::link(inPath.CString(), candidate.c_str()) == 0) {
            ::unlink(inPath.CString());
            return Success(NativePath::FromNativeBytes(candidate));
        }
        if (errno != EEXIST) return {NativePath(), SystemError::FromErrno()};
    }
    return {NativePath(), SystemError::FromCode(EEXIST)};
}

// Best effort: a folder that cannot be opened counts as nothing removed, and an entry that cannot
// be unlinked is skipped and not counted. inMatches sees every entry name, "." and ".." and
// subfolders included, but flag 0 makes unlinkat refuse directories.
int RemoveFilesMatching(const NativePath& inFolder, const std::function<bool(const std::string&)>& inMatches) {
    DIR* folder = ::opendir(inFolder.CString());
    if (folder == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!inMatches(name)) continue;
        if (::unlinkat(::dirfd(folder), name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(folder);
    return removed;
}

// ------------------------------------------------------------------ locking

Answer<std::shared_ptr<FileLock>> FileLock::Acquire(const NativePath& inLockFile) {
    // Waits without a time limit until the lock is free. The file's contents are never touched; it
    // exists only to be locked. O_CLOEXEC keeps a program started later from inheriting the
    // descriptor and holding the lock on.
    ScopedDescriptor handle(
        RetryOnInterrupt([&] { return ::open(inLockFile.CString(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }));
    if (!handle) return {nullptr, SystemError::FromErrno()};
    // flock locks belong to the open file description, so two threads of one
    // process, each with its own descriptor, exclude each other as well.
    if (RetryOnInterrupt([&] { return ::flock(handle.Get(), LOCK_EX); }) != 0) return {nullptr, SystemError::FromErrno()};
    // Release hands the descriptor to the FileLock, so the lock lasts as long as the last
    // shared_ptr to it. On the earlier returns ScopedDescriptor still owns the descriptor.
    return Success(std::shared_ptr<FileLock>(new FileLock(handle.Release())));
}

// Closing the descriptor drops the flock; no explicit unlock is needed.
FileLock::~FileLock() { ::close(mHandle); }

// ------------------------------------------------------------------ format

namespace {

// Used twice: on the text before libplist parses it, and on the node tree in ToValue. The text
// check counts the root dictionary as level 1 while ToDictionary starts at 0, so a value inside
// the 128th container has depth 128 and is still accepted.
constexpr int kMaximumDepth = 128;

// Owns a whole tree through its root, since plist_free also frees the children. Nodes obtained
// from inside the tree are borrowed and must not get an owner of their own.
struct PlistOwner {
    plist_t mNode;
    ~PlistOwner() {
        if (mNode != nullptr) plist_free(mNode);
    }
};

// The file's text is UTF-8 whatever the platform's paths are: the base
// library's escaping codec, not the path conversion.
String FromUTF8(const char* inText, std::size_t inLength) { return nuvacore::UTF8to16Escaped(inText, inLength); }
String FromUTF8(const char* inText) { return FromUTF8(inText, inText != nullptr ? std::strlen(inText) : 0); }
std::string ToUTF8(const String& inText) { return nuvacore::UTF16toUTF8Escaped(inText.data(), inText.size()); }

// The file's UTF-8 is decoded strictly; a byte that does not decode keeps its
// value as U+DC80..U+DCFF and is written back as the same byte, so rewriting
// a file never changes what another program put in it.
bool ToValue(plist_t inNode, int inDepth, PreferenceValue& outValue);

// Converts entry by entry and stops at the first one that cannot be represented, leaving
// outDictionary partly filled. The key is a copy to be freed on every path, while the item still
// belongs to the tree.
bool ToDictionary(plist_t inNode, int inDepth, PreferenceValue::Dictionary& outDictionary) {
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(inNode, &iterator);
    bool good = true;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(inNode, iterator, &key, &item);
        // A null item marks the end of the dictionary, not an error, so good stays true and an
        // empty dictionary succeeds.
        if (item == nullptr) {
            std::free(key);
            break;
        }
        PreferenceValue value;
        good = key != nullptr && ToValue(item, inDepth + 1, value);
        if (good) outDictionary[FromUTF8(key)] = std::move(value);
        std::free(key);
        if (!good) break;
    }
    std::free(iterator);
    return good;
}

// Converts one node and, for containers, everything below it. False means too deep, a node type
// without a counterpart here, or a string that would not survive rewriting; it travels up through
// all levels, so one bad value rejects the whole file.
bool ToValue(plist_t inNode, int inDepth, PreferenceValue& outValue) {
    if (inDepth > kMaximumDepth) return false;
    using Kind = PreferenceValue::Kind;
    switch (plist_get_node_type(inNode)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(inNode, &value);
        outValue.mKind = Kind::kBoolean;
        outValue.mInteger = value != 0;
        return true;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(inNode, &value);
        outValue.mKind = Kind::kInteger;
        // The cast keeps the 64 bits as they are and FromValue casts them back, so -1 goes out as
        // 2^64 - 1 and returns as -1.
        outValue.mInteger = static_cast<SInt64>(value);
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(inNode, &value);
        outValue.mKind = Kind::kReal;
        outValue.mReal = value;
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(inNode, &seconds, &microseconds);
        outValue.mKind = Kind::kDate;
        // Both parts become one number of seconds: 10 and 250000 give 10.25. FromValue splits it
        // again.
        outValue.mReal = double(seconds) + double(microseconds) / 1e6;
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        // This pointer leads into the node, so it is not freed, unlike the copy plist_get_data_val
        // makes below.
        const char* text = plist_get_string_ptr(inNode, &length);
        // A zero byte inside would be cut off when written again.
        if (text == nullptr || std::strlen(text) != length) return false;
        outValue.mKind = Kind::kString;
        outValue.mString = FromUTF8(text, std::size_t(length));
        return true;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(inNode, &bytes, &length);
        outValue.mKind = Kind::kData;
        // With null bytes the range is empty, whatever length says.
        outValue.mData.assign(bytes, bytes + (bytes != nullptr ? length : 0));
        std::free(bytes);
        return true;
    }
    case PLIST_DICT:
        outValue = PreferenceValue::MakeDictionary();
        // The depth is passed on unchanged because ToDictionary adds the one level for its items;
        // the array case adds it itself.
        return ToDictionary(inNode, inDepth, *outValue.mDictionary);
    case PLIST_ARRAY: {
        outValue = PreferenceValue::MakeArray();
        const uint32_t count = plist_array_get_size(inNode);
        for (uint32_t index = 0; index < count; ++index) {
            PreferenceValue item;
            if (!ToValue(plist_array_get_item(inNode, index), inDepth + 1, item)) return false;
            outValue.mArray->push_back(std::move(item));
        }
        return true;
    }
    default:
        return false;
    }
}

plist_t FromValue(const PreferenceValue& inValue);

// Builds a new tree the caller must free. Setting an item hands the child node to the dictionary,
// so freeing the root is enough.
plist_t FromDictionary(const PreferenceValue::Dictionary& inDictionary) {
    plist_t dictionary = plist_new_dict();
    for (const auto& entry : inDictionary)
        plist_dict_set_item(dictionary, ToUTF8(entry.first).c_str(), FromValue(entry.second));
    return dictionary;
}

plist_t FromValue(const PreferenceValue& inValue) {
    using Kind = PreferenceValue::Kind;
    switch (inValue.mKind) {
    case Kind::kBoolean: return plist_new_bool(inValue.mInteger != 0);
    case Kind::kInteger: return plist_new_uint(static_cast<uint64_t>(inValue.mInteger));
    case Kind::kReal: return plist_new_real(inValue.mReal);
    case Kind::kDate: {
        // Truncates toward zero so that both parts carry the same sign: -1.5 gives whole -1 and
        // -500000 microseconds, which ToValue adds up to -1.5 again.
        const double whole = inValue.mReal < 0 ? -double(SInt64(-inValue.mReal)) : double(SInt64(inValue.mReal));
        return plist_new_date(int32_t(whole), int32_t((inValue.mReal - whole) * 1e6));
    }
    case Kind::kString: return plist_new_string(ToUTF8(inValue.mString).c_str());
    case Kind::kData: return plist_new_data(inValue.mData.data(), inValue.mData.size());
    case Kind::kDictionary: return FromDictionary(*inValue.mDictionary);
    case Kind::kArray: {
        plist_t array = plist_new_array();
        for (const PreferenceValue& item : *inValue.mArray) plist_array_append_item(array, FromValue(item));
        return array;
    }
    }
    // Reached only by a kind outside the cases above; an empty dictionary keeps a null node out of
    // the tree.
    return plist_new_dict();
}

// What XML 1.0 forbids in a document and libplist would still hand on: a zero
// byte, and a character reference to a control character other than tab,
// line feed and carriage return (libplist asserts on a zero inside a string).
bool HoldsForbiddenCharacters(const std::string& inBytes) {
    if (inBytes.find('\0') != std::string::npos) return true;
    // Looks at each numeric reference in the raw text, wherever it stands. "&#x1F;" gives 1 * 16 +
    // 15 = 31, below 0x20, and is refused; "&#10;" is a line feed and passes; "&#;" has no digits
    // and is left to the parser.
    for (std::size_t at = inBytes.find("&#"); at != std::string::npos; at = inBytes.find("&#", at + 2)) {
        std::size_t digit = at + 2;
        const bool hex = digit < inBytes.size() && (inBytes[digit] == 'x' || inBytes[digit] == 'X');
        if (hex) ++digit;
        unsigned long value = 0;
        std::size_t count = 0;
        // Reading at most nine digits bounds the value, so a long run of digits cannot wrap round
        // to a small number where unsigned long has 64 bits.
        for (; digit < inBytes.size() && count < 9; ++digit, ++count) {
            const char c = inBytes[digit];
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) break;
            value = value * (hex ? 16 : 10) + unsigned(v);
        }
        if (count > 0 && value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0D) return true;
    }
    return false;
}

// libplist's reader recurses once per level: refuse deeper nesting before it
// sees the text, counting opening and closing container tags.
bool NestingWithinLimit(const std::string& inBytes) {
    // Scans the text without parsing it, so tags inside comments count too. Only opening tags can
    // exceed the limit: the 129th container open at once makes the answer false.
    int depth = 0;
    for (std::size_t at = inBytes.find('<'); at != std::string::npos; at = inBytes.find('<', at + 1)) {
        const bool closing = at + 1 < inBytes.size() && inBytes[at + 1] == '/';
        const std::size_t name = at + (closing ? 2 : 1);
        // Compares only the first letters of the tag name, so attributes or spaces after it do not
        // matter. name is at most the size of the text, which compare accepts without throwing.
        const bool container = inBytes.compare(name, 4, "dict") == 0 || inBytes.compare(name, 5, "array") == 0;
        if (!container) continue;
        const std::size_t end = inBytes.find('>', name);
        // A self-closing tag such as "<dict/>" has no closing partner, so counting it would raise
        // the depth for good.
        const bool empty = end != std::string::npos && end > 0 && inBytes[end - 1] == '/';
        if (closing) --depth;
        else if (!empty && ++depth > kMaximumDepth) return false;
    }
    return true;
}

} // namespace

// Reads the text of a preference file into outRoot, which is changed only on success. The size
// limit keeps the later cast to uint32_t exact, and the text scans come first because they must
// refuse input before libplist works on it.
bool ParsePreferenceFile(const std::string& inBytes, PreferenceValue::Dictionary& outRoot) {
    if (inBytes.empty() || inBytes.size() > 0x7FFFFFFF || !NestingWithinLimit(inBytes) ||
        HoldsForbiddenCharacters(inBytes))
        return false;
    // libplist's XML reader wants to see an XML text; anything else (its
    // binary form among them) is not a preference file of ours.
    const std::size_t start = inBytes.find_first_not_of(" \t\r\n");
    // A byte order mark is not among the skipped characters, so a text starting with one is
    // refused.
    if (start == std::string::npos || inBytes[start] != '<') return false;
    PlistOwner root{nullptr};
    plist_from_xml(inBytes.data(), uint32_t(inBytes.size()), &root.mNode);
    // Covers both text libplist could not parse and a well-formed list whose root is not a
    // dictionary.
    if (root.mNode == nullptr || plist_get_node_type(root.mNode) != PLIST_DICT) return false;
    PreferenceValue::Dictionary dictionary;
    if (!ToDictionary(root.mNode, 0, dictionary)) return false;
    // The conversion may stop halfway, so it fills a local dictionary that is swapped in only when
    // complete. The caller's old contents are then dropped with the local.
    outRoot.swap(dictionary);
    return true;
}

// The reverse of ParsePreferenceFile. libplist allocates the text, which is copied and then freed
// here. If it delivers none the result is empty, which ParsePreferenceFile would refuse, so a
// caller can tell it from an empty dictionary.
std::string FormatPreferenceFile(const PreferenceValue::Dictionary& inRoot) {
    PlistOwner root{FromDictionary(inRoot)};
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.mNode, &text, &length);
    std::string bytes(text != nullptr ? text : "", text != nullptr ? length : 0);
    std::free(text);
    return bytes;
}

}} // namespace Tesk::Platform
