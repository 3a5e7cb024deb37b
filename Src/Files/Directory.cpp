// Tesk::Directory: the listing walk, directory creation, and the bulk copy,
// move and delete of directories.
#include "TeskDirectory.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "Linux/LinuxDirectory.h"
#include "Linux/LinuxFileOperations.h"
#include "Linux/LinuxPathConversion.h"
#include "TeskCheck.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "TeskStringUtils.h"
#include "nuvacore/utility/Guid.h"

namespace Tesk {

namespace {

using DirectoryPlatform::DirectoryStream;

// Names read per platform call.
constexpr std::size_t kBatchSize = 200;

// The kinds of bulk operation that FileOperation carries out.
namespace MacFileOperation {
enum Type { kCopy = 0, kMove = 1, kDelete = 2 };
} // namespace MacFileOperation

// One listing in progress: its output, its limit, the shared counter and the
// directories on the way down (never entered twice, so links cannot loop).
struct Walk {
    bool mRecursive;
    unsigned int mLimit;
    unsigned int mCount;
    std::vector<String>& mPaths;
    std::vector<bool>* mIsDirectory;  // when the caller wants to know
    std::vector<DirectoryPlatform::Identity> mDescent;

    bool LimitReached() const { return mLimit != Directory::kNoLimit && mCount >= mLimit; }
    bool OnDescent(const DirectoryPlatform::Identity& inIdentity) const {
        return std::find(mDescent.begin(), mDescent.end(), inIdentity) != mDescent.end();
    }
};

bool ExtensionMatches(String const& inPath, String const& inFilter) {
    return CaseInsensitive::EqualString<String>()(PathUtils::GetExtensionPart(inPath), inFilter);
}

// Lists the directory open in ioStream, whose path is inPath. The filter and
// the cancel function apply to this directory only, never to those below it.
void WalkDirectory(DirectoryStream& ioStream, String const& inPath, Walk& ioWalk, String const* inFilter,
                   Directory::CancelFunction const* inCancel) {
    std::size_t batchSize = kBatchSize;
    if (ioWalk.mLimit != Directory::kNoLimit)
        batchSize = std::min<std::size_t>(kBatchSize, ioWalk.mLimit > ioWalk.mCount ? ioWalk.mLimit - ioWalk.mCount : 0);
    std::vector<DirectoryPlatform::Entry> entries;
    // An empty directory adds nothing and asks nothing.
    if (!ioStream.ReadBatch(batchSize, entries)) return;
    if (inCancel != nullptr && (*inCancel)()) return;
    const String prefix = PathUtils::AddTrailingSlash(inPath);
    do {
        for (const DirectoryPlatform::Entry& entry : entries) {
            String path = prefix + Linux::PathFromNative(entry.mName, entry.mLength);
            bool isDirectory = false;
            bool known = false;
            if (ioWalk.mRecursive && entry.mLength > 0) {
                isDirectory = ioStream.IsDirectory(entry);
                known = true;
                if (isDirectory) {
                    std::unique_ptr<DirectoryStream> child = ioStream.OpenEntry(entry);
                    if (child && !ioWalk.OnDescent(child->GetIdentity())) {
                        ioWalk.mDescent.push_back(child->GetIdentity());
                        WalkDirectory(*child, path, ioWalk, nullptr, nullptr);
                        ioWalk.mDescent.pop_back();
                    }
                }
            }
            if (ioWalk.LimitReached()) return;
            if (!known && (inFilter != nullptr || ioWalk.mIsDirectory != nullptr)) {
                isDirectory = ioStream.IsDirectory(entry);
                known = true;
            }
            if (inFilter != nullptr && !isDirectory && !ExtensionMatches(path, *inFilter)) continue;
            ioWalk.mPaths.push_back(std::move(path));
            if (ioWalk.mIsDirectory != nullptr) ioWalk.mIsDirectory->push_back(isDirectory);
            ++ioWalk.mCount;
            if (inCancel != nullptr && (*inCancel)()) return;
        }
    } while (!ioWalk.LimitReached() && ioStream.ReadBatch(batchSize, entries));
}

// Runs the listing of inPath into outPaths (and the directory flags into
// outIsDirectory when given). Throws eDirectoryNoLongerValid when inPath is
// no longer a directory.
void List(String const& inPath, std::vector<String>& outPaths, std::vector<bool>* outIsDirectory, bool inRecursive,
          unsigned int inMaxCount, String const* inFilter, Directory::CancelFunction const& inCancel) {
    std::unique_ptr<DirectoryStream> stream = DirectoryStream::Open(inPath);
    if (!stream && !PathUtils::IsDirectory(inPath)) throw eDirectoryNoLongerValid();
    outPaths.clear();
    if (outIsDirectory != nullptr) outIsDirectory->clear();
    if (!stream) return;  // a directory that cannot be read
    Walk walk{inRecursive, inMaxCount, 0, outPaths, outIsDirectory, {}};
    walk.mDescent.push_back(stream->GetIdentity());
    WalkDirectory(*stream, inPath, walk, inFilter, inCancel.empty() ? nullptr : &inCancel);
}

Result ToResult(int inError) { return Mac::SystemErrorToTeskResult(inError); }

Result FileOperation(String const& inSource, String const& inDestination, MacFileOperation::Type inType) {
    if (inType != MacFileOperation::kDelete) {
        Result created = Directory::CreateOnDisk(inDestination, true);
        if (!ResultSucceeded(created) && created != eFileAlreadyExists) return created;
    }
    switch (inType) {
        case MacFileOperation::kDelete:
            return ToResult(FileOperationsPlatform::DeleteTree(inSource));
        case MacFileOperation::kCopy: {
            if (!PathUtils::ExistsOnDisk(inSource)) return eFileNotFound;
            const String name = PathUtils::GetFullFilePart(PathUtils::RemoveTrailingSlash(inSource));
            return ToResult(FileOperationsPlatform::CopyItem(inSource, inDestination, name,
                                                             FileOperationsPlatform::Placement::kNoReplace, nullptr));
        }
        case MacFileOperation::kMove: {
            if (!PathUtils::ExistsOnDisk(inSource)) return eFileNotFound;
            const Directory source = Directory::ConstructDirectory(inSource);
            std::vector<String> paths;
            source.GetContainedPaths(paths, false);
            for (const String& path : paths) {
                int error = FileOperationsPlatform::MoveItem(path, inDestination, PathUtils::GetFullFilePart(path));
                if (error != 0) return ToResult(error);
            }
            return kSuccess;
        }
    }
    return eUnknown;
}

} // namespace

eNotADirectoryPath::~eNotADirectoryPath() = default;
const char* eNotADirectoryPath::what() const noexcept { return "Directory object cannot construct with this path."; }

eDirectoryNoLongerValid::~eDirectoryNoLongerValid() = default;
const char* eDirectoryNoLongerValid::what() const noexcept { return "Directory no longer exists."; }

bool Directory::IsDirectory(String const& inPath) { return PathUtils::IsDirectory(inPath); }

Directory Directory::ConstructDirectory(String const& inPath) {
    if (!PathUtils::IsDirectory(inPath)) throw eNotADirectoryPath();
    return Directory(inPath);
}

bool Directory::IsDirectoryEmpty() const {
    if (!PathUtils::IsDirectory(mPath)) throw eDirectoryNoLongerValid();
    return PathUtils::IsDirectoryEmpty(mPath);
}

void Directory::GetContainedPaths(std::vector<String>& outPaths, bool inRecursive, unsigned int inMaxCount,
                                  CancelFunction inCancel) const {
    List(mPath, outPaths, nullptr, inRecursive, inMaxCount, nullptr, inCancel);
}

void Directory::GetContainedFilePaths(std::vector<String>& outPaths, bool inRecursive, unsigned int inMaxCount,
                                      CancelFunction inCancel) const {
    std::vector<Directory> directories;
    GetContainedFileAndDirectoryPaths(outPaths, directories, inRecursive, inMaxCount, inCancel);
}

void Directory::GetContainedFileAndDirectoryPaths(std::vector<String>& outFiles,
                                                  std::vector<Directory>& outDirectories, bool inRecursive,
                                                  unsigned int inMaxCount, CancelFunction inCancel) const {
    std::vector<String> paths;
    std::vector<bool> isDirectory;
    List(mPath, paths, &isDirectory, inRecursive, inMaxCount, nullptr, inCancel);
    outFiles.clear();
    outDirectories.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (isDirectory[i])
            outDirectories.emplace_back(paths[i]);
        else
            outFiles.push_back(std::move(paths[i]));
    }
}

void Directory::GetContainedFilePaths(String const& inFilterExtension, std::vector<String>& outPaths,
                                      bool inRecursive, unsigned int inMaxCount, CancelFunction inCancel) const {
    TESK_REQUIRE(!inFilterExtension.empty());
    std::vector<String> paths;
    std::vector<bool> isDirectory;
    List(mPath, paths, &isDirectory, inRecursive, inMaxCount, &inFilterExtension, inCancel);
    outPaths.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!isDirectory[i] && ExtensionMatches(paths[i], inFilterExtension)) outPaths.push_back(std::move(paths[i]));
    }
}

Result Directory::CreateOnDisk(String const& inPath, bool inCreateIntermediate) {
    if (inPath.empty()) return eUnknown;
    if (PathUtils::ExistsOnDisk(inPath)) return PathUtils::IsDirectory(inPath) ? kSuccess : eFileAlreadyExists;

    String path = inPath;
    if (PathUtils::HasTrailingSlash(path)) path.pop_back();
    const String parent = PathUtils::GetDirectoryPart(path);
    const String name = path.substr(std::min(parent.size(), path.size()));

    if (inCreateIntermediate && !parent.empty() && !PathUtils::ExistsOnDisk(parent)) {
        for (std::size_t i = 1; i < parent.size(); ++i) {
            if (parent[i] != u'/') continue;
            const String level = parent.substr(0, i);
            if (PathUtils::ExistsOnDisk(level)) continue;
            Result created = CreateOnDisk(level, false);
            if (!ResultSucceeded(created)) return created;
        }
    }

    String target;
    if (!name.empty()) {
        if (parent.empty()) return ePathNotFound;
        target = path;
    } else {
        // The path ended with two separators: create the parent's last level.
        if (parent.size() < 2) return ePathNotFound;
        const std::size_t before = parent.rfind(u'/', parent.size() - 2);
        if (before == String::npos) return ePathNotFound;
        target = parent.substr(0, parent.size() - 1);
    }
    const int error = DirectoryPlatform::MakeDirectory(target);
    if (error == 0) return kSuccess;
    // Made meanwhile (by the intermediate levels, or by someone else): it is there.
    if (error == EEXIST && PathUtils::IsDirectory(target)) return kSuccess;
    if (error == ENOENT || error == ENOTDIR) return ePathNotFound;
    return ToResult(error);
}

Result Directory::Copy(String const& inSource, String const& inDestination) {
    return FileOperation(inSource, inDestination, MacFileOperation::kCopy);
}

Result Directory::Move(String const& inSource, String const& inDestination) {
    return FileOperation(inSource, inDestination, MacFileOperation::kMove);
}

Result Directory::DeleteNotEmpty(String const& inPath) {
    return FileOperation(inPath, String(), MacFileOperation::kDelete);
}

Result Directory::Delete(String const& inPath) {
    if (inPath.empty()) return eFileNotFound;
    return ToResult(DirectoryPlatform::RemoveDirectory(inPath));
}

Result Directory::CopyContents(String const& inSource, String const& inDestination) {
    if (!PathUtils::IsDirectory(inSource)) return eFileNotFound;
    Result result = CreateOnDisk(inDestination, true);
    if (result == eFileAlreadyExists) result = kSuccess;
    if (!ResultSucceeded(result)) return result;
    try {
        std::vector<String> files;
        Directory(inSource).GetContainedFilePaths(files, true);
        const String sourcePrefix = PathUtils::AddTrailingSlash(inSource);
        const String destinationPrefix = PathUtils::AddTrailingSlash(inDestination);
        for (const String& file : files) {
            String relative = file.substr(sourcePrefix.size());
            const std::size_t lastSeparator = relative.rfind(u'/');
            if (lastSeparator != String::npos)
                CreateOnDisk(destinationPrefix + relative.substr(0, lastSeparator), true);
            Result copied = File::Copy(file, destinationPrefix + relative);
            if (!ResultSucceeded(copied) && ResultSucceeded(result)) result = copied;
        }
    } catch (...) {
        return eFileNotFound;
    }
    return result;
}

bool Directory::IsDirectoryWriteable() const {
    if (mPath == nuvacore::AsciiToUTF16("/Network")) return false;
    UInt32 mode = 0;
    if (!DirectoryPlatform::GetMode(mPath, mode)) return false;
    if ((mode & 0200) == 0) return false;
    const String probe =
        PathUtils::AddTrailingSlash(mPath) + nuvacore::AsciiToUTF16(nuvacore::utility::Guid::CreateUnique().AsString().c_str());
    File file;
    if (!ResultSucceeded(file.Create(probe, FileAccessFlags::kWrite, FileShareModeFlags::kShareDelete,
                                     FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false)))
        return false;
    file.Close();
    File::Delete(probe);
    return true;
}

namespace PathUtils {

bool PreparePathForWrite(String const& inPath) {
    if (ExistsOnDisk(inPath)) return true;
    return Directory::CreateOnDisk(GetFullDirectoryPart(inPath), true) == kSuccess;
}

} // namespace PathUtils

} // namespace Tesk
