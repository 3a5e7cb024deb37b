// Tesk::File: one open file, read and written through its descriptor or, for
// readers, through the host's block cache (FileBlockCache.cpp).
#include "Files/File.h"

#include <atomic>
#include <string>

#include "Linux/LinuxFile.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"
#include "nuvacore/threads/Thread.h"
#include "TeskCheck.h"
#include "TeskPathUtils.h"

namespace Tesk {

namespace {

// What SizeOnDisk answers when the status cannot be read: the bare failure
// extended with its sign.
constexpr UInt64 kSizeFailure = static_cast<UInt64>(static_cast<SInt64>(kBareFailure));

const char* const kTraceCategory = "Tesk.File";

// The trace switch of the category, asked again only when the trace configuration changed.
bool FileTraceEnabled() {
    static std::atomic<long> sChangeCount{-1};
    static std::atomic<bool> sEnabled{false};
    const long changeCount = nuvacore::debug::TraceChangeCount();
    if (sChangeCount.load(std::memory_order_acquire) != changeCount) {
        sEnabled.store(nuvacore::debug::TraceEnabled(kTraceCategory, 1, false), std::memory_order_relaxed);
        sChangeCount.store(changeCount, std::memory_order_release);
    }
    return sEnabled.load(std::memory_order_relaxed);
}

FilePlatform::OpenRequest MakeOpenRequest(FileAccessFlags::Type inAccess,
                                          FileCreateDispositionFlags::Type inDisposition) {
    FilePlatform::OpenRequest request;
    const bool wantsRead = (inAccess & FileAccessFlags::kRead) != 0;
    const bool wantsWrite = (inAccess & FileAccessFlags::kWrite) != 0;
    request.write = wantsWrite;
    request.read = wantsRead || !wantsWrite;
    switch (inDisposition) {
    case FileCreateDispositionFlags::kCreateNew:
        request.create = true;
        request.exclusive = true;
        break;
    case FileCreateDispositionFlags::kCreateAlways:
        request.create = true;
        request.truncate = true;
        break;
    case FileCreateDispositionFlags::kOpenAlways:
        request.create = true;
        break;
    case FileCreateDispositionFlags::kTruncateExisting:
        request.truncate = true;
        break;
    case FileCreateDispositionFlags::kOpenExisting:
    default:
        break;
    }
    return request;
}

bool UsesBlockCache(FileAccessFlags::Type inAccess, FileShareModeFlags::Type inShareMode,
                    FileAttributesFlags::Type inAttributes) {
    if (inAccess != FileAccessFlags::kRead) return false;
    if ((inAttributes & FileAttributesFlags::kNoBuffering) != 0) return false;
    return (inShareMode & FileShareModeFlags::kShareWrite) == 0 ||
           (inAttributes & FileAttributesFlags::kForceBuffering) != 0;
}

} // namespace

File::PrivateImpl::~PrivateImpl() = default;

File::File() : mImpl(new PrivateImpl()) {}

File::~File() {
    Close();
    delete static_cast<Impl*>(mImpl);
}

Result File::Open(String const& inPath, FileAccessFlags::Type inAccess, File& ioFile) {
    if (!PathUtils::ExistsOnDisk(inPath)) return kNothingAtPath;
    return ioFile.Create(inPath, inAccess, FileShareModeFlags::kShareAll, FileCreateDispositionFlags::kOpenExisting,
                         FileAttributesFlags::kNormal, false);
}

Result File::Create(String const& inPath, FileAccessFlags::Type inAccess, FileShareModeFlags::Type inShareMode,
                    FileCreateDispositionFlags::Type inDisposition, FileAttributesFlags::Type inAttributes,
                    bool inAllowDirectory) {
    TESK_REQUIRE(!IsOpen());
    // Going on over an open file would lose its descriptor: close it first.
    if (IsOpen()) Close();

    if (!inAllowDirectory && PathUtils::IsDirectory(inPath)) return eUnknown;

    const bool attached = UsesBlockCache(inAccess, inShareMode, inAttributes) && mImpl->AttachFileBuffer(inPath);

    int error = 0;
    mImpl->mDescriptor = FilePlatform::Open(inPath, MakeOpenRequest(inAccess, inDisposition), error);
    Result result = kSuccess;
    if (mImpl->mDescriptor >= 0) {
        const nuvacore::debug::DebugDatabase& settings = nuvacore::debug::DebugDatabase::Instance();
        if (settings.GetBoolEntry("Tesk.NoCache", false)) FilePlatform::AdviseNoCache(mImpl->mDescriptor);
        if (settings.GetBoolEntry("Tesk.DisableReadAhead", false)) FilePlatform::AdviseRandomAccess(mImpl->mDescriptor);
    } else {
        mImpl->mDescriptor = -1;
        result = Mac::SystemErrorToTeskResult(error);
        // A File that did not open reads nothing, neither from the disk nor from a cache.
        if (attached) mImpl->DetachFileBuffer();
    }
    mImpl->mPath = inPath;

    if (ResultSucceeded(result) && attached) mImpl->IdentifyFile(*this);
    return result;
}

void File::Close() {
    FilePlatform::Close(mImpl->mDescriptor);
    if (mImpl->HasFileBuffer() || !mImpl->mPinnedBlocks.empty()) mImpl->DetachFileBuffer();
    mImpl->mDescriptor = -1;
    mImpl->mFileBuffer.reset();
    mImpl->mCurrentBlock.reset();
    mImpl->mKnownSize = 0;
}

bool File::IsOpen() const { return mImpl->mDescriptor != -1; }

SInt32 File::GetPlatformFileHandle() const { return mImpl->mDescriptor; }

Result File::Read(void* outBuffer, UInt32 inCount, UInt32& outBytesRead) {
    if (mImpl->HasFileBuffer()) return mImpl->ReadThroughCache(*this, outBuffer, inCount, outBytesRead);
    const SInt64 got = FilePlatform::ReadSome(mImpl->mDescriptor, outBuffer, inCount);
    if (got < 0) return kBareFailure;
    outBytesRead = static_cast<UInt32>(got);
    return kSuccess;
}

Result File::Write(void const* inBuffer, UInt32 inCount, UInt32& outBytesWritten) {
    if (!IsOpen()) {
        TESK_ASSERT(false, "Write called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    int error = 0;
    const SInt64 written = FilePlatform::Write(mImpl->mDescriptor, inBuffer, inCount, error);
    if (written < 0) return Mac::SystemErrorToTeskResult(error);
    outBytesWritten = static_cast<UInt32>(written);
    return kSuccess;
}

Result File::SetFilePointer(SInt64 inDistance, FilePointerMoveMethod::Type inMethod) {
    if (!IsOpen()) {
        TESK_ASSERT(false, "SetFilePointer called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    if (mImpl->HasFileBuffer()) return mImpl->SetCachedPosition(*this, inDistance, inMethod);
    FilePlatform::SeekFrom from = FilePlatform::SeekFrom::kBegin;
    if (inMethod == FilePointerMoveMethod::kCurrent) from = FilePlatform::SeekFrom::kCurrent;
    if (inMethod == FilePointerMoveMethod::kEnd) from = FilePlatform::SeekFrom::kEnd;
    return FilePlatform::Seek(mImpl->mDescriptor, inDistance, from) < 0 ? kBareFailure : kSuccess;
}

Result File::GetFilePointer(SInt64& outPosition) const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetFilePointer called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    if (mImpl->HasFileBuffer()) {
        outPosition = mImpl->mPosition;
        return kSuccess;
    }
    const SInt64 position = FilePlatform::Seek(mImpl->mDescriptor, 0, FilePlatform::SeekFrom::kCurrent);
    if (position < 0) {
        outPosition = -1;
        return kBareFailure;
    }
    outPosition = position;
    return kSuccess;
}

Result File::SetEndOfFile() {
    if (!IsOpen()) {
        TESK_ASSERT(false, "SetEndOfFile called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    SInt64 position = 0;
    const Result result = GetFilePointer(position);
    if (!ResultSucceeded(result)) return result;
    return FilePlatform::Truncate(mImpl->mDescriptor, position) ? kSuccess : kBareFailure;
}

Result File::Flush() {
    if (!IsOpen()) {
        TESK_ASSERT(false, "Flush called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    return FilePlatform::Sync(mImpl->mDescriptor) ? kSuccess : kBareFailure;
}

UInt64 File::SizeOnDisk() const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "SizeOnDisk called on a File that isn't open. Please report this error.\n");
        return 0;
    }
    if (mImpl->HasFileBuffer() && mImpl->mKnownSize != 0) return mImpl->mKnownSize;
    UInt64 size = 0;
    if (!FilePlatform::GetSize(mImpl->mDescriptor, size)) return kSizeFailure;
    mImpl->mKnownSize = size;
    return size;
}

FileSystemType::Type File::GetFileSystemType() const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetFileSystemType called on a File that isn't open. Please report this error.\n");
        return FileSystemType::kOther;
    }
    FilePlatform::FileSystemInfo info;
    if (!FilePlatform::GetFileSystemInfo(mImpl->mDescriptor, info)) return FileSystemType::kOther;
    if (FileTraceEnabled()) {
        nuvacore::debug::SafeTraceStream trace;
        trace << "<" << nuvacore::threads::GetCurrentThreadID() << "> "
              << "<" << kTraceCategory << "> "
              << "<" << 1 << "> "
              << "GetFileSystemType(): filesystem type is (" << info.typeNumber << ", " << info.subtype << ") "
              << info.typeName << "\n";
    }
    if (info.typeName == "nfs") return FileSystemType::kNFS;
    if (info.typeName == "smbfs") return FileSystemType::kSMB;
    return FileSystemType::kOther;
}

void File::SetBufferSize(UInt32 inSize) {
    mImpl->mBlockSize = inSize;
    mImpl->mBlockSizeSet = true;
}

void File::SetMultiBufferCount(int inCount) {
    if (nuvacore::debug::DebugDatabase::Instance().GetBoolEntry("Tesk.UseNonPurgeable", true))
        mImpl->mMultiBufferCount = inCount;
}

Result File::GetLastModificationTime(FileTime& outTime) const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetLastModificationTime called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    return GetLastModificationTime(mImpl->mPath, outTime);
}

Result File::GetCreationTime(FileTime& outTime) const {
    if (!IsOpen()) {
        TESK_ASSERT(false, "GetCreationTime called on a File that isn't open. Please report this error.\n");
        return eFileNotFound;
    }
    return GetCreationTime(mImpl->mPath, outTime);
}

} // namespace Tesk
