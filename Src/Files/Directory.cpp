// Tesk::Directory: the listing walk, directory creation, and the bulk copy,
// move and delete of directories.
#include "TeskDirectory.h"

#include <algorithm>
#include <memory>

#include "Files/DotNames.h"
#include "Files/FailureReason.h"
#include "Files/FileCopy.h"
#include "Platform/Directory.h"
#include "TeskCheck.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "TeskStringUtils.h"
#include "nuvacore/utility/Guid.h"

namespace Tesk {

namespace {

// The kinds of bulk operation that FileOperation carries out.
namespace MacFileOperation {
enum Type { kCopy = 0, kMove = 1, kDelete = 2 };
} // namespace MacFileOperation

bool ExtensionMatches(String const& inPath, String const& inFilter) {
    return CaseInsensitive::EqualString<String>()(PathUtils::GetExtensionPart(inPath), inFilter);
}

// A failure that must not pass for an empty directory: anything but a
// directory that may not be read or that went away meanwhile.
bool IsShortage(Platform::SystemError inError) {
    using Platform::ErrorKind;
    return !(inError.Is(ErrorKind::kAccessDenied) || inError.Is(ErrorKind::kNotFound) ||
             inError.Is(ErrorKind::kNotADirectory));
}

// Why a walk could not go on, and where.
struct WalkFailure {
    Platform::SystemError mError;
    String mPath;
};

constexpr std::size_t kBatchSize = 200;

// One listing: its limit and counter, and the batch that takes its paths. The
// batch's slots are refilled from batch to batch, so their Strings keep what
// they once allocated.
struct Listing {
    Listing(bool inRecursive, unsigned int inLimit, bool inKinds, Directory::BatchFunction const& inReceive)
        : mRecursive(inRecursive), mLimit(inLimit), mKinds(inKinds), mReceive(inReceive) {}

    bool LimitReached() const { return mLimit != Directory::kNoLimit && mCount >= mLimit; }

    // Takes the path of inLength units at inPath; false when the receiver
    // ended the listing.
    bool Take(const String::value_type* inPath, std::size_t inLength, bool inIsDirectory) {
        if (mFilled == mBatch.size()) mBatch.emplace_back();
        Directory::ListedPath& slot = mBatch[mFilled++];
        slot.mPath.assign(inPath, inLength);
        slot.mIsDirectory = inIsDirectory;
        ++mCount;
        return mFilled < kBatchSize || Deliver();
    }

    // Hands what the batch holds to the receiver; false when it answers so.
    bool Deliver() {
        if (mFilled == 0) return true;
        if (mFilled < mBatch.size()) mBatch.resize(mFilled);  // the last batch only
        mFilled = 0;
        return mReceive(mBatch);
    }

    const bool mRecursive;
    const unsigned int mLimit;
    const bool mKinds;  // false when nobody asks which paths are directories
    unsigned int mCount = 0;

private:
    Directory::BatchFunction const& mReceive;
    std::vector<Directory::ListedPath> mBatch;
    std::size_t mFilled = 0;
};

// Lists inPath into ioListing. The filter and the cancel function apply to the
// top directory only; the paths found inside a subdirectory come before its
// own path. Walks iteratively, however deep the tree, with one path being
// built and, per directory on the way down, the length of its prefix.
WalkFailure Walk(Platform::DirectoryWalk& ioWalk, String const& inPath, Listing& ioListing, String const* inFilter,
                 Directory::CancelFunction const* inCancel) {
    if (ioListing.LimitReached()) return WalkFailure();
    String current = PathUtils::AddTrailingSlash(inPath);
    std::vector<std::size_t> prefixLengths{current.size()};
    bool asked = false;
    // Adds the first inLength units of current, a path of the directory at
    // inDepth; false when the walk ends.
    auto add = [&](std::size_t inLength, bool inIsDirectory, std::size_t inDepth) {
        if (ioListing.LimitReached()) return false;
        const bool top = inDepth == 0;
        if (top && inFilter != nullptr && !inIsDirectory && !ExtensionMatches(current.substr(0, inLength), *inFilter))
            return true;
        if (!ioListing.Take(current.data(), inLength, inIsDirectory)) return false;
        return !(top && inCancel != nullptr && (*inCancel)());
    };
    const bool needKind = ioListing.mRecursive || ioListing.mKinds || inFilter != nullptr;
    Platform::DirectoryEntry entry;
    for (;;) {
        if (!ioWalk.Next(entry)) {
            if (prefixLengths.size() == 1) return WalkFailure();
            // The directory itself follows what it holds.
            const std::size_t finished = prefixLengths.back() - 1;
            prefixLengths.pop_back();
            if (Platform::SystemError error = ioWalk.Leave(); error.Failed())
                return WalkFailure{error, current.substr(0, finished)};
            if (!add(finished, true, prefixLengths.size() - 1)) return WalkFailure();
            continue;
        }
        // An empty directory adds nothing and asks nothing.
        if (!asked && prefixLengths.size() == 1) {
            asked = true;
            if (inCancel != nullptr && (*inCancel)()) return WalkFailure();
        }
        current.resize(prefixLengths.back());
        Platform::DirectoryWalk::AppendName(entry, current);
        const bool isDirectory = needKind && ioWalk.IsDirectory(entry);
        if (ioListing.mRecursive && isDirectory) {
            bool entered = false;
            const Platform::SystemError error = ioWalk.Enter(entry, entered);
            if (error.Failed() && IsShortage(error)) return WalkFailure{error, current};
            if (entered) {
                current.push_back(u'/');
                prefixLengths.push_back(current.size());
                continue;
            }
        }
        if (!add(current.size(), isDirectory, prefixLengths.size() - 1)) return WalkFailure();
    }
}

// Runs the listing of inPath into inReceive, calling inStarted once the path
// is known to be a directory. Throws eDirectoryNoLongerValid when inPath is
// no longer a directory, eDirectoryListingFailed when it cannot be read for
// another reason than its permissions (after handing out what was found).
template <class StartedFunction>
void List(String const& inPath, Directory::BatchFunction const& inReceive, bool inKinds, bool inRecursive,
          unsigned int inMaxCount, String const* inFilter, Directory::CancelFunction const& inCancel,
          StartedFunction inStarted) {
    WalkFailure failure;
    {
        Platform::DirectoryWalk walk;
        const Platform::NativePath native = Platform::NativePath::FromPath(inPath);
        const Platform::SystemError opened = walk.Open(native);
        if (opened.Failed() && !PathUtils::IsDirectory(inPath)) {
            Platform::Record(opened, native.Bytes());
            throw eDirectoryNoLongerValid();
        }
        inStarted();
        if (opened.Failed()) {
            if (!IsShortage(opened)) {
                // A directory that may not be read lists as empty; the record says why.
                Platform::Record(opened, native.Bytes());
                return;
            }
            failure = WalkFailure{opened, inPath};
        } else {
            Listing listing(inRecursive, inMaxCount, inKinds, inReceive);
            failure = Walk(walk, inPath, listing, inFilter, inCancel.empty() ? nullptr : &inCancel);
            // What was found before a failure is handed out too.
            listing.Deliver();
        }
    }
    // Thrown once the walk has let go of its descriptors.
    if (failure.mError.Failed()) {
        // Named by its absolute path, as every failure the library records.
        Platform::RecordFailure(failure.mError, Platform::NativePath::FromPath(failure.mPath).Bytes());
        throw eDirectoryListingFailed(Platform::ToResult(failure.mError));
    }
}

void NothingToClear() {}

Result FileOperation(String const& inSource, String const& inDestination, MacFileOperation::Type inType) {
    if (inType != MacFileOperation::kDelete) {
        Result created = Directory::CreateOnDisk(inDestination, true);
        if (!ResultSucceeded(created) && created != eFileAlreadyExists) return created;
    }
    switch (inType) {
        case MacFileOperation::kDelete:
            if (inSource.empty()) return FailOn(eFileNotFound, Platform::ErrorKind::kNotFound, inSource);
            return ToResultOn(Platform::DeleteTree(Platform::NativePath::FromPath(inSource), IsWrittenAsDots(inSource)),
                              inSource);
        case MacFileOperation::kCopy: {
            if (!PathUtils::ExistsOnDisk(inSource)) return FailOn(eFileNotFound, Platform::ErrorKind::kNotFound, inSource);
            // Under its own name, never replacing. The look first only spares a
            // copy that could not be placed; the placement of the finished copy
            // decides, so an item made there meanwhile stays.
            const String directory = PathUtils::AddTrailingSlash(inDestination);
            const String target = directory + PathUtils::GetFullFilePart(PathUtils::RemoveTrailingSlash(inSource));
            if (PathUtils::ExistsOnDisk(target)) return FailOn(eFileAlreadyExists, Platform::ErrorKind::kAlreadyExists, target);
            return CopyWithoutReplacing(inSource, directory);
        }
        case MacFileOperation::kMove: {
            if (!PathUtils::ExistsOnDisk(inSource)) return FailOn(eFileNotFound, Platform::ErrorKind::kNotFound, inSource);
            // ConstructDirectory throws for it; the record says why.
            if (!PathUtils::IsDirectory(inSource)) FailOn(eUnknown, Platform::ErrorKind::kNotADirectory, inSource);
            const Directory source = Directory::ConstructDirectory(inSource);
            std::vector<String> paths;
            source.GetContainedPaths(paths, false);
            const String prefix = PathUtils::AddTrailingSlash(inDestination);
            for (const String& path : paths) {
                const Result moved = File::Move(path, prefix + PathUtils::GetFullFilePart(path));
                if (!ResultSucceeded(moved)) return moved;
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

eDirectoryListingFailed::~eDirectoryListingFailed() = default;
const char* eDirectoryListingFailed::what() const noexcept { return "Directory could not be listed."; }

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
    const BatchFunction receive = [&](std::vector<ListedPath> const& inBatch) {
        for (const ListedPath& path : inBatch) outPaths.push_back(path.mPath);
        return true;
    };
    List(mPath, receive, false, inRecursive, inMaxCount, nullptr, inCancel, [&] { outPaths.clear(); });
}

void Directory::GetContainedPathsInBatches(BatchFunction const& inReceive, bool inRecursive, unsigned int inMaxCount,
                                           CancelFunction inCancel) const {
    List(mPath, inReceive, true, inRecursive, inMaxCount, nullptr, inCancel, NothingToClear);
}

void Directory::GetContainedFilePaths(std::vector<String>& outPaths, bool inRecursive, unsigned int inMaxCount,
                                      CancelFunction inCancel) const {
    std::vector<Directory> directories;
    GetContainedFileAndDirectoryPaths(outPaths, directories, inRecursive, inMaxCount, inCancel);
}

void Directory::GetContainedFileAndDirectoryPaths(std::vector<String>& outFiles,
                                                  std::vector<Directory>& outDirectories, bool inRecursive,
                                                  unsigned int inMaxCount, CancelFunction inCancel) const {
    std::vector<String> files;
    std::vector<Directory> directories;
    const BatchFunction receive = [&](std::vector<ListedPath> const& inBatch) {
        for (const ListedPath& path : inBatch) {
            if (path.mIsDirectory)
                directories.emplace_back(path.mPath);
            else
                files.push_back(path.mPath);
        }
        return true;
    };
    List(mPath, receive, true, inRecursive, inMaxCount, nullptr, inCancel, NothingToClear);
    outFiles.swap(files);
    outDirectories.swap(directories);
}

void Directory::GetContainedFilePaths(String const& inFilterExtension, std::vector<String>& outPaths,
                                      bool inRecursive, unsigned int inMaxCount, CancelFunction inCancel) const {
    TESK_REQUIRE(!inFilterExtension.empty());
    std::vector<String> paths;
    // Directories and the files below the top that do not match counted
    // against the limit in the walk; they are dropped here.
    const BatchFunction receive = [&](std::vector<ListedPath> const& inBatch) {
        for (const ListedPath& path : inBatch)
            if (!path.mIsDirectory && ExtensionMatches(path.mPath, inFilterExtension)) paths.push_back(path.mPath);
        return true;
    };
    List(mPath, receive, true, inRecursive, inMaxCount, &inFilterExtension, inCancel, NothingToClear);
    outPaths.swap(paths);
}

Result Directory::CreateOnDisk(String const& inPath, bool inCreateIntermediate) {
    if (inPath.empty()) return FailOn(eUnknown, Platform::ErrorKind::kNotFound, inPath);
    if (PathUtils::ExistsOnDisk(inPath)) {
        if (PathUtils::IsDirectory(inPath)) return kSuccess;
        return FailOn(eFileAlreadyExists, Platform::ErrorKind::kAlreadyExists, inPath);
    }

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
        if (parent.empty()) return FailOn(ePathNotFound, "a directory needs a parent to be made in", inPath);
        target = path;
    } else {
        // The path ended with two separators: create the parent's last level.
        if (parent.size() < 2) return FailOn(ePathNotFound, "a directory needs a parent to be made in", inPath);
        const std::size_t before = parent.rfind(u'/', parent.size() - 2);
        if (before == String::npos) return FailOn(ePathNotFound, "a directory needs a parent to be made in", inPath);
        target = parent.substr(0, parent.size() - 1);
    }
    const Platform::SystemError error = Platform::MakeDirectory(Platform::NativePath::FromPath(target));
    if (error.Succeeded()) return kSuccess;
    // Made meanwhile (by the intermediate levels, or by someone else): it is there.
    if (error.Is(Platform::ErrorKind::kAlreadyExists) && PathUtils::IsDirectory(target)) return kSuccess;
    const Result result = ToResultOn(error, target);
    if (error.Is(Platform::ErrorKind::kNotFound) || error.Is(Platform::ErrorKind::kNotADirectory)) return ePathNotFound;
    return result;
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
    if (inPath.empty()) return FailOn(eFileNotFound, Platform::ErrorKind::kNotFound, inPath);
    return ToResultOn(Platform::RemoveDirectory(Platform::NativePath::FromPath(inPath), IsWrittenAsDots(inPath)),
                      inPath);
}

Result Directory::CopyContents(String const& inSource, String const& inDestination) {
    if (!PathUtils::IsDirectory(inSource)) return FailOnNoDirectory(eFileNotFound, inSource);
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
            // A folder that cannot be made fails the copy of the file into it, which is reported.
            if (lastSeparator != String::npos)
                (void)CreateOnDisk(destinationPrefix + relative.substr(0, lastSeparator), true);
            Result copied = File::Copy(file, destinationPrefix + relative);
            if (!ResultSucceeded(copied) && ResultSucceeded(result)) result = copied;
        }
    } catch (...) {
        // The listing said why when it could.
        if (GetLastSystemErrorText().empty()) FailOn(eFileNotFound, "the directory could not be listed", inSource);
        return eFileNotFound;
    }
    return result;
}

bool Directory::IsDirectoryWriteable() const {
    if (mPath == nuvacore::AsciiToUTF16("/Network")) return false;
    const Platform::Answer<UInt32> mode = Platform::GetMode(Platform::NativePath::FromPath(mPath));
    if (mode.Failed() || (mode.mValue & 0200) == 0) return false;
    const String probe =
        PathUtils::AddTrailingSlash(mPath) + nuvacore::AsciiToUTF16(nuvacore::utility::Guid::CreateUnique().AsString().c_str());
    File file;
    if (!ResultSucceeded(file.Create(probe, FileAccessFlags::kWrite, FileShareModeFlags::kShareDelete,
                                     FileCreateDispositionFlags::kCreateNew, FileAttributesFlags::kNormal, false)))
        return false;
    file.Close();
    (void)File::Delete(probe);  // the probe answered the question; a left-over one is harmless
    return true;
}

namespace PathUtils {

bool PreparePathForWrite(String const& inPath) {
    if (ExistsOnDisk(inPath)) return true;
    return Directory::CreateOnDisk(GetFullDirectoryPart(inPath), true) == kSuccess;
}

} // namespace PathUtils

} // namespace Tesk
