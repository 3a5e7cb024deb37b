// Files: one open file by POSIX descriptor, and whole-file operations by path.
//
// A File opened for reading only (exactly FileAccessFlags::kRead, without
// kNoBuffering, and without kShareWrite unless kForceBuffering is given) reads
// through the host's block cache when the host has installed a file buffer
// factory (Foundation::SetFileBufferFactory, TeskFoundation.h). Every other
// File goes straight to its descriptor.
//
// One thread at a time uses one File. The whole-file operations (the static
// members) keep no state and may run on any thread.
//
// Usage:
//   #include "TeskStringConversions.h"
//   const String path = MakeString("/srv/media/notes.txt");
//   StdString text;
//   if (!ResultSucceeded(File::ReadWholeFile(path, text, 1 << 20)))
//       std::printf("cannot read: %s\n", GetLastSystemErrorText().c_str());
//   text += "one more line\n";
//   // A temporary beside the file, flushed and renamed over it: the old file or the new one, never half.
//   const Result saved = File::ReplaceWholeFile(path, text);
//   File log;
//   UInt32 written = 0;
//   if (ResultSucceeded(saved) &&
//       ResultSucceeded(log.Create(MakeString("/srv/media/log.txt"), FileAccessFlags::kWrite,
//                                  FileShareModeFlags::kShareAll, FileCreateDispositionFlags::kCreateAlways,
//                                  FileAttributesFlags::kNormal, false)))
//       (void)log.Write("saved\n", 6, written);
#pragma once

#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

namespace FileAccessFlags {
// Both bits open for reading and writing; kWrite alone for writing only;
// kRead alone, or no bit, for reading only.
enum Type { kRead = 1, kWrite = 2 };
//@{
// The bits of either (|) or the bits of both (&).
constexpr Type operator|(Type inA, Type inB) { return static_cast<Type>(int(inA) | int(inB)); }
constexpr Type operator&(Type inA, Type inB) { return static_cast<Type>(int(inA) & int(inB)); }
//@}
} // namespace FileAccessFlags

namespace FileShareModeFlags {
// The sharing bits do not reach the operating system; kShareWrite keeps the
// block cache away unless FileAttributesFlags::kForceBuffering is given.
enum Type { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
//@{
// The bits of either (|) or the bits of both (&).
constexpr Type operator|(Type inA, Type inB) { return static_cast<Type>(int(inA) | int(inB)); }
constexpr Type operator&(Type inA, Type inB) { return static_cast<Type>(int(inA) & int(inB)); }
//@}
// All three bits, what File::Open passes.
constexpr Type kShareAll = static_cast<Type>(kShareRead | kShareWrite | kShareDelete);
} // namespace FileShareModeFlags

namespace FileCreateDispositionFlags {
// One value. kCreateNew: create, fail if the file exists. kCreateAlways:
// create or empty. kOpenAlways: open, creating a missing file. kOpenExisting:
// open, fail if missing. kTruncateExisting: open and empty, fail if missing.
// Any other value acts as kOpenExisting. Created files get mode 0664 (less the umask).
enum Type { kCreateNew = 1, kCreateAlways = 2, kOpenAlways = 4, kOpenExisting = 8, kTruncateExisting = 16 };
} // namespace FileCreateDispositionFlags

namespace FileAttributesFlags {
// kNoBuffering keeps the block cache away; kForceBuffering allows it even with
// kShareWrite. The attributes do not reach the operating system.
enum Type { kNormal = 1, kNoBuffering = 4, kForceBuffering = 16 };
//@{
// The bits of either (|) or the bits of both (&).
constexpr Type operator|(Type inA, Type inB) { return static_cast<Type>(int(inA) | int(inB)); }
constexpr Type operator&(Type inA, Type inB) { return static_cast<Type>(int(inA) & int(inB)); }
//@}
} // namespace FileAttributesFlags

namespace FilePointerMoveMethod {
// Where a file position counts from: the start, the current position or the end.
enum Type { kBegin = 0, kCurrent = 1, kEnd = 2 };
} // namespace FilePointerMoveMethod

namespace FileSystemType {
// kOther also when the type cannot be read.
enum Type { kOther = 0, kNFS = 2, kSMB = 3 };
} // namespace FileSystemType

// One open file; see TeskFile.h.
class TESK_API File {
public:
    // Called with the fraction of bytes copied (0 to 1); answer false to cancel.
    using ProgressFunction = bool (*)(float inFraction, void* inUserData);

    File();
    // Closes the file.
    ~File();
    //@{
    // Not copyable.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    //@}

    // ---------------------------------------------------------------- open and close

    // Opens an existing file with every sharing bit (so never through the block
    // cache). -1 (kNothingAtPath) when nothing exists at inPath; otherwise what
    // Create answers. A failure records its reason and inPath (TeskResult.h):
    // ENOENT for a missing file, EISDIR for a directory.
    [[nodiscard]] static Result Open(String const& inPath, FileAccessFlags::Type inAccess, File& ioFile);

    // Opens inPath. Calling it on an open File is an input contract violation.
    // eUnknown (nothing opened) for a directory unless inAllowDirectory; an
    // operating-system failure as its Result (eFileNotFound for a missing file
    // with kOpenExisting, eFileAlreadyExists for an existing one with kCreateNew).
    // The settings "Tesk.NoCache" and "Tesk.DisableReadAhead" (default false)
    // drop the system's cached pages and turn read-ahead off for this open.
    // The open never waits for another process: a FIFO opens for reading at
    // once (reads find its end while no writer has it open), fails for writing
    // while no reader has it (eUnknown, "no such device or address"), and is
    // read straight from its descriptor, never through the block cache.
    [[nodiscard]] Result Create(String const& inPath, FileAccessFlags::Type inAccess, FileShareModeFlags::Type inShareMode,
                  FileCreateDispositionFlags::Type inDisposition, FileAttributesFlags::Type inAttributes,
                  bool inAllowDirectory);

    // Closes the descriptor and lets go of the block cache (unpinning this
    // file's blocks, oldest first). The block size, the multi-buffer count and
    // the path stay for the next Create. Safe on a closed File.
    void Close();

    // True while a descriptor is open.
    bool IsOpen() const;

    // The descriptor, or -1 when closed.
    SInt32 GetPlatformFileHandle() const;

    // ---------------------------------------------------------------- data

    // Reads up to inCount bytes at the current position; outBytesRead is 0 at
    // the end of the file. kBareFailure when the system read fails (or a cache
    // block cannot be loaded whole; the bytes copied before stay counted and
    // the position is not moved). outBytesRead is unchanged on a direct failure.
    [[nodiscard]] Result Read(void* outBuffer, UInt32 inCount, UInt32& outBytesRead);

    // One system write at the descriptor's offset; outBytesWritten may be less
    // than inCount. An operating-system failure as its Result (outBytesWritten
    // unchanged): eDiskFull for a full volume, a file-size limit or a quota;
    // eFileNotFound, reported, on a closed File.
    [[nodiscard]] Result Write(void const* inBuffer, UInt32 inCount, UInt32& outBytesWritten);

    // Moves the position; beyond the end is allowed on a direct file. Through
    // the block cache the position is kept within 0 and the length, kEnd counts
    // back from the end for either sign, and an unknown method gives eUnknown.
    // kBareFailure when the seek fails; eFileNotFound, reported, on a closed File.
    [[nodiscard]] Result SetFilePointer(SInt64 inDistance, FilePointerMoveMethod::Type inMethod);

    // The current position. kBareFailure (and -1) when the system cannot say;
    // eFileNotFound, reported, on a closed File.
    [[nodiscard]] Result GetFilePointer(SInt64& outPosition) const;

    // Cuts or extends the file to the current position. kBareFailure when that
    // fails; eFileNotFound, reported, on a closed File.
    [[nodiscard]] Result SetEndOfFile();

    // Writes the file's data to the device (fsync). kBareFailure when that
    // fails; eFileNotFound, reported, on a closed File.
    [[nodiscard]] Result Flush();

    // The file's length in bytes (read once per open while the block cache is
    // attached). 0, reported, on a closed File; 0xFFFFFFFF80000000 when the
    // status cannot be read.
    UInt64 SizeOnDisk() const;

    // kNFS or kSMB for a network mount, otherwise kOther; kOther, reported, on
    // a closed File. Traces the type under "Tesk.File" at level 1.
    FileSystemType::Type GetFileSystemType() const;

    // ---------------------------------------------------------------- block cache

    // Bytes per cache block, from the next Create on; never below 65,536, and
    // an explicit size is not raised to 2 MiB for large files.
    void SetBufferSize(UInt32 inSize);

    // How many of this file's most recently loaded blocks stay pinned in the
    // host's file buffer (0 pins none). Ignored when the setting
    // "Tesk.UseNonPurgeable" (default true) is false.
    void SetMultiBufferCount(int inCount);

    // ---------------------------------------------------------------- dates of the open file

    //@{
    // The dates of the path given to Create. eFileNotFound, reported, on a
    // closed File; otherwise as the static forms below.
    [[nodiscard]] Result GetLastModificationTime(FileTime& outTime) const;
    [[nodiscard]] Result GetCreationTime(FileTime& outTime) const;
    //@}

    // ---------------------------------------------------------------- whole files by path

    // Removes a file or an empty directory. eFileNotFound when nothing is at
    // inPath; other failures as their operating-system Result. Refused before
    // anything is touched: a path whose last component is written "." or ".."
    // (eUnknown, reason "invalid argument") and the root (eFileLocked).
    [[nodiscard]] static Result Delete(String const& inPath);

    // Copies the item (a file, or a directory with everything in it) into the
    // directory of inDestination under its name, replacing an item of that
    // name and keeping mode and modification time; a destination ending in
    // "/" names the directory, and the item keeps the source's name there.
    // Links inside a tree are copied as links; sparse files keep their holes.
    // kBareFailure on any failure; the destination is then as it was (also
    // when the copy's temporary was changed under it).
    //
    // A copy is built under a hidden temporary beside the destination (an
    // unnamed file where the file system allows, else ".tesk-<pid>-..."),
    // locked while it lives; the next copy, move or delete in that directory
    // removes temporaries whose owner is gone. A file-size limit (ulimit -f)
    // makes the copy fail with the reason "file too large" only when the host
    // ignores SIGXFSZ, as it should: otherwise the system ends the process.
    // A path or a destination name holding U+0000 names nothing: refused
    // before anything is touched (here kBareFailure; eFileNotFound for
    // CopyWithProgress and Move). A FIFO is copied as a FIFO, never read.
    [[nodiscard]] static Result Copy(String const& inSource, String const& inDestination);

    // Copy, calling inProgress (may be null) on the calling thread: once with
    // 0 before anything is touched, then at most four times a second.
    // eOperationCancelled when inProgress answers false; other failures as
    // their operating-system Result (eFileNotFound for a missing source,
    // eDiskFull for a full volume, a size limit or a quota), the item inside a
    // tree that failed as the thread's last system error path. Replaces an
    // item of the destination name as Copy does, with or without inProgress.
    // On failure or cancel the destination is as it was and nothing is left.
    [[nodiscard]] static Result CopyWithProgress(String const& inSource, String const& inDestination,
                                   ProgressFunction inProgress, void* inUserData);

    // Moves and renames the item, across file systems too, never replacing:
    // eFileAlreadyExists when the destination name is taken, eFileNotFound for
    // a missing source, other failures as their operating-system Result.
    [[nodiscard]] static Result Move(String const& inSource, String const& inDestination);

    // Puts inTempPath in inTargetPath's place in one step (the target need not
    // exist), keeping the target's extended user attributes. eFileNotFound,
    // reported, when either path is empty; eUnknown when the rename fails.
    [[nodiscard]] static Result SwapTempFile(String const& inTempPath, String const& inTargetPath);

    // A path beside inPath, "<dir>/<name>~<GUID><ext>", at which nothing exists.
    // The name is shortened by whole characters so that name, GUID and extension
    // fit TESK_MAX_PATH and "<name>~<GUID><ext>" fits the folder's limit for a
    // name (255 bytes), the extension too where the name alone cannot make
    // room: every name that fits has a temporary that fits. Creates nothing.
    static String MakeUniqueTempPath(String const& inPath);

    // The whole regular file at inPath (a link is followed) in outBytes, never
    // waiting on a FIFO. eFileNotFound when nothing is at the path;
    // eOutOfMemory when it holds more than inMaxSize bytes (or memory runs
    // out); eUnknown for a directory, a FIFO, a device or a socket, and other
    // failures as their operating-system Result, with the reason and the path
    // as the thread's last system error. outBytes is unchanged on failure.
    [[nodiscard]] static Result ReadWholeFile(String const& inPath, StdString& outBytes, UInt64 inMaxSize);

    // Makes inBytes the content of inPath so that a crash leaves the old file
    // or the new one: a temporary beside it is written, flushed and renamed
    // over it (keeping its extended user attributes), then the folder is
    // flushed. eDiskFull for a full volume, a quota or a size limit; eUnknown
    // when the rename fails; other failures as their operating-system Result.
    // On failure no temporary is left and inPath is as it was.
    [[nodiscard]] static Result ReplaceWholeFile(String const& inPath, StdString const& inBytes);

    // The length of the file at inPath (links followed). eFileNotFound, with
    // outSize unchanged, when it cannot be read.
    [[nodiscard]] static Result SizeOnDisk(String const& inPath, UInt64& outSize);

    // When the contents last changed, in whole seconds since 2001-01-01 UTC.
    // ePathNotFound for an empty path; eUnknown (outTime unchanged) when the
    // date cannot be read.
    [[nodiscard]] static Result GetLastModificationTime(String const& inPath, FileTime& outTime);

    // The birth time where the file system records one, otherwise the time of
    // the last status change; failures as GetLastModificationTime.
    [[nodiscard]] static Result GetCreationTime(String const& inPath, FileTime& outTime);

    // GetLastModificationTime of a directory; eUnknown when inPath is not one.
    [[nodiscard]] static Result GetLastModificationTimeForFolder(String const& inPath, FileTime& outTime);

    // The item's four-character type code; this platform has none and answers 0.
    static UInt32 GetOSFileType(String inPath);

    class PrivateImpl;

private:
    PrivateImpl* mImpl;
};

} // namespace Tesk
