// File::PrivateImpl: the state of one File, shared by File.cpp (direct access)
// and FileBlockCache.cpp (reads through the host's file buffer).
#pragma once

#include <set>

#include "Platform/File.h"
#include "TeskFile.h"
#include "TeskFileBufferFactory.h"
#include "TeskImpl.h"

namespace Tesk {

// Opens inPath as inRequest asks and applies the settings "Tesk.NoCache" and
// "Tesk.DisableReadAhead" to the descriptor: how File and AsyncFileReader open.
Platform::Answer<SInt32> OpenFileDescriptor(const Platform::NativePath& inPath,
                                            const Platform::OpenRequest& inRequest);

// The library's type for what a file system says of itself ("nfs" for NFS,
// "smbfs" for every SMB flavour, kOther else), traced under "Tesk.File" at
// level 1 with the type's number and name.
FileSystemType::Type FileSystemTypeOf(const Platform::FileSystemInfo& inInfo);

// One block this File pinned in its file buffer.
struct BufferCacheItem {
    UInt64 time;    // when it was pinned; unique within one File
    SInt64 offset;  // the block's file offset
};

// Oldest first; equal times count as one item.
struct CompareBufferCacheItem {
    bool operator()(const BufferCacheItem& inLeft, const BufferCacheItem& inRight) const {
        return inLeft.time < inRight.time;
    }
};

class File::PrivateImpl : public Impl {
public:
    PrivateImpl() = default;
    ~PrivateImpl() override;

    // ---- block cache (FileBlockCache.cpp)

    // Before the open: when a factory is installed, asks it for a file buffer
    // and settles the block size. True when a buffer is now attached.
    bool AttachFileBuffer(const String& inPath);
    // After a successful open with a buffer attached: tells the buffer which
    // file it serves and raises the block size for large files.
    void IdentifyFile(const File& inFile);
    // Read, SetFilePointer and Close while a buffer is attached.
    Result ReadThroughCache(const File& inFile, void* outBuffer, UInt32 inCount, UInt32& outBytesRead);
    Result SetCachedPosition(const File& inFile, SInt64 inDistance, FilePointerMoveMethod::Type inMethod);
    // Unpins this file's blocks, oldest first, and lets go of the buffer.
    void DetachFileBuffer();

    bool HasFileBuffer() const { return static_cast<bool>(mFileBuffer); }

    // The bytes at the position when the next inCount of them lie in the block
    // last used and before the known length; null otherwise, and then
    // ReadThroughCache does the whole read. A hit is the common case of small
    // sequential reads: it needs no lookup, no status query and no division.
    const char* HeldBytesFor(UInt32 inCount) const {
        if (inCount == 0 || !mCurrentBlock || mKnownSize == 0 || mPosition < mCurrentBlockOffset) return nullptr;
        const UInt64 offsetInBlock = static_cast<UInt64>(mPosition - mCurrentBlockOffset);
        if (offsetInBlock + inCount > mCacheBlockSize) return nullptr;
        if (static_cast<UInt64>(mPosition) + inCount > mKnownSize) return nullptr;
        return static_cast<const char*>(mCurrentBlock->Data()) + offsetInBlock;
    }

    // ---- fields

    SInt32 mDescriptor = -1;
    InterfaceRef<IFileBuffer, IFileBuffer> mFileBuffer;
    // The block size for the next Create; SetBufferSize writes it.
    UInt32 mBlockSize = 0;
    // The logical read position while a buffer is attached.
    SInt64 mPosition = 0;
    // The length last read from the file's status; 0 when none.
    UInt64 mKnownSize = 0;
    // The path given to the last Create.
    String mPath;
    SInt64 mCurrentBlockOffset = 0;
    RecycledMemoryPtr mCurrentBlock;
    bool mBlockSizeSet = false;
    SInt32 mMultiBufferCount = 0;
    std::set<BufferCacheItem, CompareBufferCacheItem> mPinnedBlocks;

    // The block size of the attached buffer, fixed from Create to Close so that
    // the current block, the pins and the blocks in the buffer keep one size.
    UInt32 mCacheBlockSize = 0;
    // The time of the last pin, so that every pin of this File gets its own time.
    UInt64 mLastPinTime = 0;

private:
    Result LoadBlock(SInt64 inOffset, UInt64 inFileLength);
    void UpdateCacheBuffer(SInt64 inOffset);
};

} // namespace Tesk
