// Tesk::File: one open file, read and written through its descriptor or, for
// readers, through the host's block cache (FileBlockCache.cpp).
#include "Files/File.h"

#include <cstring>
#include <string>

#include "Files/FailureReason.h"
#include "Platform/PathUtils.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"
#include "TeskCheck.h"
#include "TeskPathUtils.h"

namespace Tesk {

namespace {

// What SizeOnDisk answers when the status cannot be read: the bare failure
// extended with its sign.
constexpr UInt64 kSizeFailure = static_cast<UInt64>(static_cast<SInt64>(kBareFailure));

const nuvacore::debug::TraceSwitch sFileTrace("Tesk.File", 1);

// Translates access and disposition into what the platform's open needs. kOpenExisting and unknown
// dispositions set neither create nor truncate, so the open never makes or empties a file for
// them.
Platform::OpenRequest MakeOpenRequest(FileAccessFlags::Type inAccess,
                                          FileCreateDispositionFlags::Type inDisposition) {
    Platform::OpenRequest request;
    const bool wantsRead = (inAccess & FileAccessFlags::kRead) != 0;
    const bool wantsWrite = (inAccess & FileAccessFlags::kWrite) != 0;
    request.mWrite = wantsWrite;
    // A request with neither access bit is opened for reading, since a descriptor needs some mode.
    // Write access alone does not add reading.
    request.mRead = wantsRead || !wantsWrite;
    switch (inDisposition) {
    case FileCreateDispositionFlags::kCreateNew:
        request.mCreate = true;
        // Create together with exclusive makes the open fail if something is already at the path,
        // where kCreateAlways would empty it.
        request.mExclusive = true;
        break;
    case FileCreateDispositionFlags::kCreateAlways:
        request.mCreate = true;
        request.mTruncate = true;
        break;
    case FileCreateDispositionFlags::kOpenAlways:
        request.mCreate = true;
        break;
    case FileCreateDispositionFlags::kTruncateExisting:
        request.mTruncate = true;
        break;
    case FileCreateDispositionFlags::kOpenExisting:
    default:
        break;
    }
    return request;
}

// Cached blocks could go stale while others write the file, so a share mode that allows writers
// rules the cache out unless kForceBuffering asks for it. kNoBuffering is tested first and wins
// over kForceBuffering.
bool UsesBlockCache(FileAccessFlags::Type inAccess, FileShareModeFlags::Type inShareMode,
                    FileAttributesFlags::Type inAttributes) {
    // Compared as a whole, not by bit: read access combined with anything else goes straight to
    // the descriptor.
    if (inAccess != FileAccessFlags::kRead) return false;
    if ((inAttributes & FileAttributesFlags::kNoBuffering) != 0) return false;
    return (inShareMode & FileShareModeFlags::kShareWrite) == 0 ||
           (inAttributes & FileAttributesFlags::kForceBuffering) != 0;
}

} // namespace

// Opens the file and, on failure, records the error against the path before handing it back. The
// two settings are off by default and looked up at each open, so a change applies to files opened
// afterwards.
Platform::Answer<SInt32> OpenFileDescriptor(const Platform::NativePath& inPath,
                                            const Platform::OpenRequest& inRequest) {
    const Platform::Answer<SInt32> opened = Platform::OpenFile(inPath, inRequest);
    if (opened.Failed()) {
        Platform::RecordFailure(opened.mError, inPath.Bytes());
        return opened;
    }
    const nuvacore::debug::DebugDatabase& settings = nuvacore::debug::DebugDatabase::Instance();
    // Only advice to the system: what the call answers is not looked at, and the open counts as
    // successful either way.
    if (settings.GetBoolEntry("Tesk.NoCache", false)) Platform::AdviseNoCache(opened.mValue);
    if (settings.GetBoolEntry("Tesk.DisableReadAhead", false)) Platform::AdviseRandomAccess(opened.mValue);
    return opened;
}

// Decides by the name of the type number; the subtype appears only in the trace. A name other than
// the two tested here is kOther.
FileSystemType::Type FileSystemTypeOf(const Platform::FileSystemInfo& inInfo) {
    const std::string name = Platform::FileSystemTypeName(inInfo.mTypeNumber);
    if (sFileTrace.Enabled()) {
        nuvacore::debug::TraceLine(sFileTrace) << "GetFileSystemType(): filesystem type is (" << inInfo.mTypeNumber
                                               << ", " << inInfo.mSubtype << ") " << name << "\n";
    }
    if (name == "nfs") return FileSystemType::kNFS;
    if (name == "smbfs") return FileSystemType::kSMB;
    return FileSystemType::kOther;
}

File::PrivateImpl::~PrivateImpl() = default;

File::File() : mImpl(new PrivateImpl()) {}

// Close works through mImpl, so it must run before the delete.
File::~File() {
    Close();
    delete static_cast<Impl*>(mImpl);
}

Result File::Open(String const& inPath, FileAccessFlags::Type inAccess, File& ioFile) {
    // Nothing there, as ExistsOnDisk sees it, with the system's reason (a
    // file on the way, a directory that may not be searched).
    const Platform::NativePath native = Platform::NativePath::FromPath(inPath);
    const Platform::Answer<Platform::ItemKind> kind = Platform::GetItemKind(native, true);
    // An empty path is refused even if the platform finds an item for it, and then kNotFound is
    // recorded, as there is no platform error to pass on.
    if (inPath.empty() || kind.Failed()) {
        Platform::Record(kind.Failed() ? kind.mError : Platform::SystemError::Of(Platform::ErrorKind::kNotFound),
                           native.Bytes());
        return kNothingAtPath;
    }
    // The false at the end makes Create refuse a directory. Create looks at the item again, as it
    // is also called without Open.
    return ioFile.Create(inPath, inAccess, FileShareModeFlags::kShareAll, FileCreateDispositionFlags::kOpenExisting,
                         FileAttributesFlags::kNormal, false);
}

// Refuses a directory unless allowed, attaches the block cache where the flags permit it, opens
// the descriptor, then drops the cache again if the open failed or the file cannot seek. After a
// failure IsOpen answers false.
Result File::Create(String const& inPath, FileAccessFlags::Type inAccess, FileShareModeFlags::Type inShareMode,
                    FileCreateDispositionFlags::Type inDisposition, FileAttributesFlags::Type inAttributes,
                    bool inAllowDirectory) {
    TESK_REQUIRE(!IsOpen());
    // Going on over an open file would lose its descriptor: close it first.
    if (IsOpen()) Close();

    const Platform::NativePath native = Platform::NativePath::FromPath(inPath);
    if (!inAllowDirectory) {
        const Platform::Answer<Platform::ItemKind> kind = Platform::GetItemKind(native, true);
        // A failed query is passed over here: the file may not exist yet and be about to be
        // created. If something is really wrong, the open below reports it.
        if (!kind.Failed() && kind.mValue == Platform::ItemKind::kDirectory) {
            Platform::Record(Platform::SystemError::Of(Platform::ErrorKind::kIsADirectory), native.Bytes());
            return eUnknown;
        }
    }

    // The cache is attached before the descriptor is opened, so each way out that leaves the file
    // uncached has to detach it.
    bool attached = UsesBlockCache(inAccess, inShareMode, inAttributes) && mImpl->AttachFileBuffer(inPath);

    const Platform::Answer<SInt32> opened = OpenFileDescriptor(native, MakeOpenRequest(inAccess, inDisposition));
    mImpl->mDescriptor = opened.Failed() ? -1 : opened.mValue;
    const Result result = Platform::ToResult(opened.mError, native.Bytes());
    // A File that did not open reads nothing, neither from the disk nor from a cache.
    if (opened.Failed() && attached) mImpl->DetachFileBuffer();
    // The cache holds blocks by offset: a file that cannot be read by position
    // (a FIFO, a terminal) is read straight from its descriptor.
    if (!opened.Failed() && attached && Platform::Seek(opened.mValue, 0, Platform::SeekFrom::kCurrent).Failed()) {
        mImpl->DetachFileBuffer();
        attached = false;
    }
    // Kept after a failed open too. Write names it in errors, and the time queries look it up.
    mImpl->mPath = inPath;

    // Runs last because it is handed this File, whose descriptor and path must be set by then.
    if (ResultSucceeded(result) && attached) mImpl->IdentifyFile(*this);
    return result;
}

void File::Close() {
    Platform::CloseFile(mImpl->mDescriptor);
    // Pinned blocks are checked separately, since they can remain when no file buffer is attached
    // and would otherwise stay pinned.
    if (mImpl->HasFileBuffer() || !mImpl->mPinnedBlocks.empty()) mImpl->DetachFileBuffer();
    mImpl->mDescriptor = -1;
    mImpl->mFileBuffer.reset();
    mImpl->mCurrentBlock.reset();
    // 0 means "not known". Without this reset, a cached file opened next through the same object
    // would answer the size of the previous one.
    mImpl->mKnownSize = 0;
}

// -1 marks a closed File; Create and Close are what keep mDescriptor to that rule here.
bool File::IsOpen() const { return mImpl->mDescriptor != -1; }

SInt32 File::GetPlatformFileHandle() const { return mImpl->mDescriptor; }

// Takes the shortest way that works: a copy from the current block, then a read through the cache,
// and without a cache a read from the descriptor. kSuccess does not promise inCount bytes, so
// callers must go by outBytesRead, which the descriptor path leaves untouched on failure.
Result File::Read(void* outBuffer, UInt32 inCount, UInt32& outBytesRead) {
    if (mImpl->HasFileBuffer()) {
        // Within the block last used: a copy, and nothing else.
        if (const char* held = mImpl->HeldBytesFor(inCount)) {
            std::memcpy(outBuffer, held, inCount);
            outBytesRead = inCount;
            // A cached reader keeps its own position, and the descriptor's offset does not follow
            // this copy. Each cached read must therefore advance mPosition itself.
            mImpl->mPosition += inCount;
            return kSuccess;
        }
        return mImpl->ReadThroughCache(*this, outBuffer, inCount, outBytesRead);
    }
    const Platform::Answer<UInt64> got = Platform::ReadSome(mImpl->mDescriptor, outBuffer, inCount);
    if (got.Failed()) return kBareFailure;
    outBytesRead = static_cast<UInt32>(got.mValue);
    return kSuccess;
}

// Writes go straight to the descriptor, never through the cache. One call makes one attempt, and
// outBytesWritten may be below inCount, so a caller with more to write has to go on from there.
Result File::Write(void const* inBuffer, UInt32 inCount, UInt32& outBytesWritten) {
    if (!IsOpen()) {
        TESK_ASSERT(false, "Write called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    const Platform::Answer<UInt64> written = Platform::WriteSome(mImpl->mDescriptor, inBuffer, inCount);
    // Named by the path the file was opened by.
    if (written.Failed()) return ToResultOn(written.mError, mImpl->mPath);
    outBytesWritten = static_cast<UInt32>(written.mValue);
    return kSuccess;
}

// With a cache only the File's own position is involved, so the descriptor is left to
// SetCachedPosition. Without one the descriptor is moved, and a method other than kCurrent or kEnd
// counts from the beginning.
Result File::SetFilePointer(SInt64 inDistance, FilePointerMoveMethod::Type inMethod) {
    if (!IsOpen()) {
        TESK_ASSERT(false, "SetFilePointer called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    if (mImpl->HasFileBuffer()) return mImpl->SetCachedPosition(*this, inDistance, inMethod);
    Platform::SeekFrom from = Platform::SeekFrom::kBegin;
    if (inMethod == FilePointerMoveMethod::kCurrent) from = Platform::SeekFrom::kCurrent;
    if (inMethod == FilePointerMoveMethod::kEnd) from = Platform::SeekFrom::kEnd;
    return Platform::Seek(mImpl->mDescriptor, inDistance, from).Failed() ? kBareFailure : kSuccess;
}

Result File::GetFilePointer(SInt64& outPosition) const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetFilePointer called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    // For a cached reader the descriptor's offset says nothing about how far the caller has read;
    // mPosition does.
    if (mImpl->HasFileBuffer()) {
        outPosition = mImpl->mPosition;
        return kSuccess;
    }
    // Moving by 0 from the current place reads the offset without changing it. It fails on files
    // that cannot seek, such as a FIFO, and outPosition is then -1.
    const Platform::Answer<SInt64> position = Platform::Seek(mImpl->mDescriptor, 0, Platform::SeekFrom::kCurrent);
    if (position.Failed()) {
        outPosition = -1;
        return kBareFailure;
    }
    outPosition = position.mValue;
    return kSuccess;
}

// The current position becomes the file's length: after SetFilePointer(100, kBegin) the file is
// cut or extended to 100 bytes. If the position cannot be read, nothing is truncated.
Result File::SetEndOfFile() {
    if (!IsOpen()) {
        TESK_ASSERT(false, "SetEndOfFile called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    SInt64 position = 0;
    const Result result = GetFilePointer(position);
    if (!ResultSucceeded(result)) return result;
    return Platform::Truncate(mImpl->mDescriptor, position).Failed() ? kBareFailure : kSuccess;
}

// Write holds nothing back in the File, so there is no buffer to empty first; what remains is to
// have the system sync the descriptor.
Result File::Flush() {
    if (!IsOpen()) {
        TESK_ASSERT(false, "Flush called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    return Platform::Sync(mImpl->mDescriptor).Failed() ? kBareFailure : kSuccess;
}

// A failure comes back as a huge number, kSizeFailure, and a File that is not open answers 0, so
// callers must test for the failure before using the size.
UInt64 File::SizeOnDisk() const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "SizeOnDisk called on a File that isn't open. Please report this error.\n");
        return 0;
    }
    // Only a cached reader trusts the remembered size; without a cache the file may be growing, so
    // the system is asked each time. An empty file is asked for each time as well, because 0 also
    // means "not known".
    if (mImpl->HasFileBuffer() && mImpl->mKnownSize != 0) return mImpl->mKnownSize;
    const Platform::Answer<UInt64> size = Platform::FileSize(mImpl->mDescriptor);
    if (size.Failed()) return kSizeFailure;
    mImpl->mKnownSize = size.mValue;
    return size.mValue;
}

FileSystemType::Type File::GetFileSystemType() const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetFileSystemType called on a File that isn't open. Please report this error.\n");
        return FileSystemType::kOther;
    }
    const Platform::Answer<Platform::FileSystemInfo> info = Platform::GetFileSystemInfo(mImpl->mDescriptor);
    // A failed query looks the same to the caller as a file system that is neither NFS nor SMB.
    if (info.Failed()) return FileSystemType::kOther;
    return FileSystemTypeOf(info.mValue);
}

// Stores the size as given, even 0, and marks it as set by the caller. Nothing already attached is
// changed here.
void File::SetBufferSize(UInt32 inSize) {
    mImpl->mBlockSize = inSize;
    mImpl->mBlockSizeSet = true;
}

void File::SetMultiBufferCount(int inCount) {
    // With the setting turned off the count is dropped without a word, and the earlier one stays
    // in force.
    if (nuvacore::debug::DebugDatabase::Instance().GetBoolEntry("Tesk.UseNonPurgeable", true))
        mImpl->mMultiBufferCount = inCount;
}

Result File::GetLastModificationTime(FileTime& outTime) const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetLastModificationTime called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    // Asked by path, not by descriptor: if the file was renamed or replaced since it was opened,
    // the answer concerns whatever is at mPath now.
    return GetLastModificationTime(mImpl->mPath, outTime);
}

Result File::GetCreationTime(FileTime& outTime) const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetCreationTime called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    // Goes by mPath as well, so the same holds after a rename. The check above keeps a closed File
    // from answering for the path it last had.
    return GetCreationTime(mImpl->mPath, outTime);
}

} // namespace Tesk
