// Directories: listing what a directory holds, and creating, copying, moving
// and removing directories by path.
//
// Listings give paths in the order the file system returns them (no sorting);
// in a recursive listing the paths found inside a subdirectory come before the
// subdirectory's own path. A recursive listing follows links to directories
// but never enters a directory that is already on the way down to it, so a
// link to an ancestor does not loop; trees of any depth are walked without
// recursion and with a bounded number of open descriptors. An entry counts as
// a directory exactly when IsDirectory says so (links followed): in a
// directory that may be read but not searched, every entry is a file.
// Directories that may not be read (permissions) add nothing (this directory
// itself then lists as empty, with the reason and its path as the thread's
// last system error, TeskResult.h); any other
// failure to read one (descriptors or memory exhausted, an I/O error) throws
// eDirectoryListingFailed, so a shortage never passes for an empty directory.
// Nothing is shared between calls: any thread may call.
//
// Usage:
//   #include "TeskStringConversions.h"
//   std::vector<String> files;
//   try {
//       Directory(MakeString("/srv/media")).GetContainedFilePaths(files, /*inRecursive=*/true);
//   } catch (const Exception& failure) {   // gone, or could not be read
//       std::printf("cannot list: %s (%s)\n", failure.what(), GetLastSystemErrorText().c_str());
//   }
#pragma once

#include <vector>

#include <boost/function.hpp>

#include "TeskException.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

// ConstructDirectory was given a path that is no directory.
class TESK_API eNotADirectoryPath : public Exception {
public:
    ~eNotADirectoryPath() override;
    const char* what() const noexcept override;  // "Directory object cannot construct with this path."
};

// The directory of a Directory object is gone (or is no longer a directory).
class TESK_API eDirectoryNoLongerValid : public Exception {
public:
    ~eDirectoryNoLongerValid() override;
    const char* what() const noexcept override;  // "Directory no longer exists."
};

// A listing met a directory it could not read for a reason other than its
// permissions. GetResult() gives the failure; the thread's last system error
// (GetLastSystemErrorText, GetLastSystemErrorPath in TeskResult.h) says why
// and names the directory.
class TESK_API eDirectoryListingFailed : public Exception {
public:
    // Carries inResult, the failure of the listing.
    explicit eDirectoryListingFailed(Result inResult) : mResult(inResult) {}
    ~eDirectoryListingFailed() override;
    const char* what() const noexcept override;  // "Directory could not be listed."
    // The failure given at construction.
    [[nodiscard]] Result GetResult() const { return mResult; }

private:
    Result mResult;
};

// One directory by path, and whole-directory operations; see TeskDirectory.h.
class TESK_API Directory {
public:
    // Answers true to stop a listing; an empty function never stops it.
    using CancelFunction = boost::function<bool()>;
    // The count limit that means none.
    static constexpr unsigned int kNoLimit = 0xFFFFFFFFu;

    // Names inPath without looking at the disk.
    explicit Directory(String const& inPath) : mPath(inPath) {}

    // The path the object was made from.
    String AsString() const { return mPath; }

    // True when inPath names a directory (links followed).
    static bool IsDirectory(String const& inPath);

    // A Directory of inPath; throws eNotADirectoryPath unless it is a directory.
    static Directory ConstructDirectory(String const& inPath);

    // True when the directory has no entries. Throws eDirectoryNoLongerValid
    // when the path is no longer a directory.
    bool IsDirectoryEmpty() const;

    // ---------------------------------------------------------------- listings
    // Each fills its output (cleared first) with at most inMaxCount paths,
    // counted at every depth; inCancel is asked before the first entry and
    // after each entry of this directory. Each throws eDirectoryNoLongerValid
    // when the path is no longer a directory, eDirectoryListingFailed when a
    // directory cannot be read for another reason than its permissions; the
    // reason of either, and of this directory being unreadable, is recorded
    // (GetLastSystemError, GetLastSystemErrorPath).

    // Files and directories.
    void GetContainedPaths(std::vector<String>& outPaths, bool inRecursive, unsigned int inMaxCount = kNoLimit,
                           CancelFunction inCancel = CancelFunction()) const;

    // One path of a listing handed out in batches.
    struct ListedPath {
        // The path of the entry.
        String mPath;
        bool mIsDirectory = false;  // as IsDirectory answers (links followed)
    };
    // Takes one batch of paths, in listing order; answers false to end the
    // listing there. The batch is the library's, valid during the call only.
    using BatchFunction = boost::function<bool(std::vector<ListedPath> const& inBatch)>;

    // The listing of GetContainedPaths handed to inReceive in batches of at
    // most 200 paths as the walk finds them, instead of gathered: its memory
    // grows with the depth of the tree, not with the number of paths. Limit,
    // cancel function, order and exceptions as there; a failure is thrown
    // after every path found before it was handed out. What inReceive throws
    // passes through.
    void GetContainedPathsInBatches(BatchFunction const& inReceive, bool inRecursive,
                                    unsigned int inMaxCount = kNoLimit,
                                    CancelFunction inCancel = CancelFunction()) const;

    // The files of GetContainedFileAndDirectoryPaths.
    void GetContainedFilePaths(std::vector<String>& outPaths, bool inRecursive, unsigned int inMaxCount = kNoLimit,
                               CancelFunction inCancel = CancelFunction()) const;

    // The listing of GetContainedPaths sorted, in order, into files and directories.
    void GetContainedFileAndDirectoryPaths(std::vector<String>& outFiles, std::vector<Directory>& outDirectories,
                                           bool inRecursive, unsigned int inMaxCount = kNoLimit,
                                           CancelFunction inCancel = CancelFunction()) const;

    // Files whose extension equals inFilterExtension (dot included, ".log"),
    // compared without regard to case. Entries of this directory that do not
    // match are skipped; everything below it counts against the limit.
    // An empty filter is an input contract violation.
    void GetContainedFilePaths(String const& inFilterExtension, std::vector<String>& outPaths, bool inRecursive,
                               unsigned int inMaxCount = kNoLimit, CancelFunction inCancel = CancelFunction()) const;

    // ---------------------------------------------------------------- on disk

    // Creates the directory, and with inCreateIntermediate its missing parents.
    // kSuccess when a directory is already there; eFileAlreadyExists when
    // something else is; eUnknown for an empty path; ePathNotFound when a
    // parent is missing (or the path has no "/" before its last name).
    [[nodiscard]] static Result CreateOnDisk(String const& inPath, bool inCreateIntermediate);

    // Copies the directory inSource, under its own name, into inDestination
    // (created with its parents when missing), as File::CopyWithProgress copies.
    // eFileAlreadyExists when that name is taken there, also by an item made
    // during the copy (never replaced); eFileNotFound for a missing source. On
    // failure nothing of the copy is left.
    [[nodiscard]] static Result Copy(String const& inSource, String const& inDestination);

    // Moves every entry of inSource, in listing order, into inDestination
    // (created with its parents when missing), never replacing; the emptied
    // source stays. Stops at the first failure and returns it
    // (eFileAlreadyExists for a taken name). Throws eNotADirectoryPath when
    // inSource exists but is no directory.
    [[nodiscard]] static Result Move(String const& inSource, String const& inDestination);

    // Removes the directory with everything in it. Links inside are removed,
    // never followed; a link at inPath is removed itself. Everything that can
    // be removed is; a directory that keeps an entry stays (any mode the
    // delete widened to get in is restored), and the first failure is
    // answered, with the item it happened on as the thread's last system
    // error path. Refused before anything is touched: a path whose last
    // component is written "." or ".." (eUnknown, reason "invalid argument")
    // and the root directory (eFileLocked, "device or resource busy").
    [[nodiscard]] static Result DeleteNotEmpty(String const& inPath);

    // Removes an empty directory. eFileNotFound when nothing is at inPath;
    // "." and ".." and the root are refused as by DeleteNotEmpty.
    [[nodiscard]] static Result Delete(String const& inPath);

    // Copies every file below inSource to the same relative place below
    // inDestination (made when missing), replacing files there; empty
    // directories are not reproduced. Copies every file it can and answers the
    // first failure; eFileNotFound when inSource is no directory.
    [[nodiscard]] static Result CopyContents(String const& inSource, String const& inDestination);

    // True when the owner-write bit is set and a probe file can be created in
    // the directory (and removed again). "/Network" is never writable.
    bool IsDirectoryWriteable() const;

private:
    String mPath;
};

namespace PathUtils {
// True when something exists at inPath; otherwise creates the directory that
// would hold it (with its parents) and answers whether that succeeded.
TESK_API bool PreparePathForWrite(String const& inPath);
} // namespace PathUtils

} // namespace Tesk
