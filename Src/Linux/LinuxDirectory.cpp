// Directory streams on Linux: readdir (getdents64 underneath) with d_type,
// descending by openat so deep trees never resolve long paths again.
#include "Linux/LinuxDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Linux/LinuxPathConversion.h"

namespace Tesk { namespace DirectoryPlatform {

namespace {

DIR* AsDir(void* inStream) { return static_cast<DIR*>(inStream); }

EntryKind KindOf(unsigned char inType) {
    switch (inType) {
        case DT_DIR: return EntryKind::kDirectory;
        case DT_LNK: return EntryKind::kLink;
        case DT_UNKNOWN: return EntryKind::kUnknown;
        default: return EntryKind::kOther;
    }
}

// Wraps an open directory descriptor (taking it over); null on failure.
void* StreamFromDescriptor(int inDescriptor, Identity& outIdentity) {
    if (inDescriptor < 0) return nullptr;
    struct stat status;
    if (::fstat(inDescriptor, &status) != 0 || !S_ISDIR(status.st_mode)) {
        ::close(inDescriptor);
        return nullptr;
    }
    DIR* stream = ::fdopendir(inDescriptor);
    if (stream == nullptr) {
        ::close(inDescriptor);
        return nullptr;
    }
    outIdentity.mDevice = static_cast<UInt64>(status.st_dev);
    outIdentity.mInode = static_cast<UInt64>(status.st_ino);
    return stream;
}

} // namespace

DirectoryStream::DirectoryStream(void* inStream) : mStream(inStream) {}

DirectoryStream::~DirectoryStream() { ::closedir(AsDir(mStream)); }

std::unique_ptr<DirectoryStream> DirectoryStream::Open(const String& inPath) {
    std::string path;
    if (!Linux::ToNativePath(inPath, path)) return nullptr;
    Identity identity;
    void* stream = StreamFromDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), identity);
    if (stream == nullptr) return nullptr;
    std::unique_ptr<DirectoryStream> result(new DirectoryStream(stream));
    result->mIdentity = identity;
    return result;
}

std::unique_ptr<DirectoryStream> DirectoryStream::OpenEntry(const Entry& inEntry) const {
    Identity identity;
    void* stream = StreamFromDescriptor(
        ::openat(::dirfd(AsDir(mStream)), inEntry.mName, O_RDONLY | O_DIRECTORY | O_CLOEXEC), identity);
    if (stream == nullptr) return nullptr;
    std::unique_ptr<DirectoryStream> result(new DirectoryStream(stream));
    result->mIdentity = identity;
    return result;
}

bool DirectoryStream::ReadBatch(std::size_t inMaximum, std::vector<Entry>& outEntries) {
    outEntries.clear();
    mNames.clear();
    while (outEntries.size() < inMaximum) {
        errno = 0;
        dirent* entry = ::readdir(AsDir(mStream));
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        const std::size_t length = std::char_traits<char>::length(name);
        // The offset for now; the pointer once the batch is complete and mNames stays put.
        outEntries.push_back(Entry{reinterpret_cast<const char*>(mNames.size()), length, KindOf(entry->d_type)});
        mNames.append(name, length + 1);
    }
    for (Entry& entry : outEntries) entry.mName = mNames.data() + reinterpret_cast<std::size_t>(entry.mName);
    return !outEntries.empty();
}

bool DirectoryStream::IsDirectory(const Entry& inEntry) const {
    if (inEntry.mKind == EntryKind::kDirectory) return true;
    if (inEntry.mKind == EntryKind::kOther) return false;
    struct stat status;
    return ::fstatat(::dirfd(AsDir(mStream)), inEntry.mName, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

int MakeDirectory(const String& inPath) {
    std::string path;
    if (!Linux::ToNativePath(inPath, path)) return ENOENT;
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int RemoveDirectory(const String& inPath) {
    std::string path;
    if (!Linux::ToNativePath(inPath, path)) return ENOENT;
    if (::rmdir(path.c_str()) == 0) return 0;
    const int error = errno;
    // A path that runs through a file (or loops, or is too long) names nothing.
    struct stat status;
    if ((error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) && ::lstat(path.c_str(), &status) != 0)
        return ENOENT;
    return error;
}

bool GetMode(const String& inPath, UInt32& outMode) {
    std::string path;
    if (!Linux::ToNativePath(inPath, path)) return false;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    outMode = static_cast<UInt32>(status.st_mode & 07777);
    return true;
}

}} // namespace Tesk::DirectoryPlatform
