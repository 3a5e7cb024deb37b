// The host's block cache: the factory slot under the Foundation lock, and the
// steps of File that read through a file buffer in aligned blocks.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <boost/make_shared.hpp>

#include "Files/File.h"
#include "Frame/FoundationLock.h"
#include "nuvacore/memory/SmallBlockAllocator.h"
#include "nuvacore/time/HighPrecisionTime.h"
#include "TeskDiskUtils.h"
#include "TeskFoundation.h"

namespace Tesk {

namespace {

// Serves reads of a File from fixed-size blocks that come from the installed factory's file buffer
// or, on a miss, from the descriptor. An open first attaches a buffer and then identifies the
// file, which settles the block size before any block is read. Reads walk the blocks from the
// logical position, keeping the last one at hand; a miss loads a block, hands it to the buffer and
// may pin it. Detaching releases the pins before the buffer goes.
constexpr UInt32 kMinimumBlockSize = 65536;
constexpr UInt32 kLargeFileBlockSize = 2097152;
constexpr UInt64 kLargeFileThreshold = 4194304;
// SizeOnDisk reports failure through its return value, so a length is compared with this before it
// counts as a number of bytes.
constexpr UInt64 kSizeFailure = static_cast<UInt64>(static_cast<SInt64>(kBareFailure));

// Hands out a reference to the slot itself, so callers hold the Foundation lock while they use it.
InterfaceRef<IFileBufferFactory, IFileBufferFactory>& FactorySlot() {
    static InterfaceRef<IFileBufferFactory, IFileBufferFactory> sFactory;
    return sFactory;
}

// inLeft + inRight, held within the range of SInt64.
SInt64 SaturatingAdd(SInt64 inLeft, SInt64 inRight) {
    SInt64 sum = 0;
    // A sum can only overflow when both operands have the same sign, so the sign of inRight alone
    // tells which limit was passed.
    if (!__builtin_add_overflow(inLeft, inRight, &sum)) return sum;
    return inRight > 0 ? std::numeric_limits<SInt64>::max() : std::numeric_limits<SInt64>::min();
}

} // namespace

// ---------------------------------------------------------------- the factory slot

namespace Foundation {

// Takes effect at the next open: a File with a buffer attached keeps it. An empty reference
// uninstalls the factory, and AttachFileBuffer then returns false.
void SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory> inFactory) {
    InterfaceRef<IFileBufferFactory, IFileBufferFactory> previous;
    {
        nuvacore::threads::ScopedLock lock(GetCriticalSection(), "Foundation::SetFileBufferFactory");
        previous = FactorySlot();
        FactorySlot() = inFactory;
    }
    // The old factory goes away outside the lock, whatever its destructor does.
}

InterfaceRef<IFileBufferFactory, IFileBufferFactory> GetFileBufferFactory() {
    nuvacore::threads::ScopedLock lock(GetCriticalSection(), "Foundation::GetFileBufferFactory");
    // The copy is made before the lock is released, so the caller's reference stays valid if
    // another thread replaces the factory.
    return FactorySlot();
}

} // namespace Foundation

// ---------------------------------------------------------------- File's cache steps

bool File::PrivateImpl::AttachFileBuffer(const String& inPath) {
    InterfaceRef<IFileBufferFactory, IFileBufferFactory> factory = Foundation::GetFileBufferFactory();
    if (!factory) return false;
    mFileBuffer = factory->CreateFileBuffer();
    mPosition = 0;
    if (!mBlockSizeSet) (void)DiskUtils::GetEfficientDiskBufferSizeFromPath(inPath, mBlockSize);
    // The minimum also binds a size chosen by the caller: 4096 becomes 65536.
    if (mBlockSize < kMinimumBlockSize) mBlockSize = kMinimumBlockSize;
    mCacheBlockSize = mBlockSize;
    return HasFileBuffer();
}

void File::PrivateImpl::IdentifyFile(const File& inFile) {
    FileTime modificationTime = 0;
    (void)File::GetLastModificationTime(mPath, modificationTime);
    const UInt64 length = inFile.SizeOnDisk();
    mFileBuffer->SetFileIdentity(modificationTime, mPath, length);
    // Only a size nobody chose is raised, and only above the threshold: a file of 5000000 bytes
    // goes from 65536 to 2097152, one of exactly 4194304 keeps 65536.
    if (length != kSizeFailure && length > kLargeFileThreshold && !mBlockSizeSet && mBlockSize < kLargeFileBlockSize)
        mBlockSize = kLargeFileBlockSize;
    mCacheBlockSize = mBlockSize;
}

void File::PrivateImpl::DetachFileBuffer() {
    // Taken out first, so a buffer that throws leaves no pin to be released twice.
    std::set<BufferCacheItem, CompareBufferCacheItem> pinned;
    pinned.swap(mPinnedBlocks);
    // Unpinning passes the same block size as pinning did, so mCacheBlockSize must not change
    // while pins exist.
    for (const BufferCacheItem& item : pinned) mFileBuffer->UnpinBlock(item.offset, mCacheBlockSize);
    mFileBuffer.reset();
    mCurrentBlock.reset();
}

// Example with blocks of 65536: 100000 bytes asked at 70000 of a 150000-byte file are cut to
// 80000. The first block, at 65536, gives 61072 bytes from offset 4464; the next, at 131072, gives
// the other 18928.
Result File::PrivateImpl::ReadThroughCache(const File& inFile, void* outBuffer, UInt32 inCount,
                                           UInt32& outBytesRead) {
    outBytesRead = 0;
    const SInt64 position = mPosition;
    const SInt64 blockSize = mCacheBlockSize;
    const UInt64 length = inFile.SizeOnDisk();
    if (length == kSizeFailure) return kBareFailure;

    UInt64 remaining = 0;
    if (position >= 0 && static_cast<UInt64>(position) < length)
        remaining = std::min<UInt64>(inCount, length - static_cast<UInt64>(position));
    // Reading at or past the end, or asking for nothing, succeeds with zero bytes.
    if (remaining == 0) return kSuccess;

    SInt64 offsetInBlock = position % blockSize;
    SInt64 blockStart = position - offsetInBlock;
    char* next = static_cast<char*>(outBuffer);
    while (remaining != 0) {
        if (!(mCurrentBlock && mCurrentBlockOffset == blockStart)) {
            RecycledMemoryPtr found;
            // A block that cannot hold a whole block's bytes is not taken, whatever the buffer says.
            if (ResultSucceeded(mFileBuffer->FindBlock(blockStart, static_cast<UInt64>(blockSize), found)) && found &&
                found->Data() != nullptr && found->Size() >= static_cast<std::size_t>(blockSize)) {
                mCurrentBlockOffset = blockStart;
                mCurrentBlock = std::move(found);
            } else {
                const Result result = LoadBlock(blockStart, length);
                if (!ResultSucceeded(result)) return result;
            }
        }
        const UInt64 part = std::min<UInt64>(static_cast<UInt64>(blockSize - offsetInBlock), remaining);
        std::memcpy(next, static_cast<const char*>(mCurrentBlock->Data()) + offsetInBlock, part);
        next += part;
        outBytesRead += static_cast<UInt32>(part);
        remaining -= part;
        blockStart += blockSize;
        offsetInBlock = 0;
    }
    // Moved only after the last block, so a read that fails midway leaves the position where it
    // began.
    mPosition = position + outBytesRead;
    return kSuccess;
}

// inOffset must be block-aligned and below inFileLength, or the subtraction for the expected bytes
// would wrap; ReadThroughCache calls it only while bytes before the end remain.
Result File::PrivateImpl::LoadBlock(SInt64 inOffset, UInt64 inFileLength) {
    const std::size_t blockSize = mCacheBlockSize;
    RecycledMemoryPtr block;
    try {
        block = boost::allocate_shared<RecycledMemory>(nuvacore::SmallBlockStlAllocator<RecycledMemory>(), blockSize);
    } catch (const std::bad_alloc&) {
        return eOutOfMemory;
    }
    // The descriptor's own position is unrelated to mPosition, so each load seeks first.
    const Platform::Answer<SInt64> moved =
        Platform::Seek(mDescriptor, inOffset, Platform::SeekFrom::kBegin);
    if (moved.Failed() || moved.mValue != inOffset) return kBareFailure;
    char* bytes = static_cast<char*>(block->Data());
    const Platform::Answer<UInt64> read = Platform::ReadFully(mDescriptor, bytes, blockSize);
    const SInt64 got = read.Failed() ? -1 : static_cast<SInt64>(read.mValue);
    // The block must hold every byte up to its end or the file's; a block that
    // came short would hand missing data to every File sharing the cache.
    const UInt64 expected = std::min<UInt64>(blockSize, inFileLength - static_cast<UInt64>(inOffset));
    if (got < 0 || static_cast<UInt64>(got) < expected) return kBareFailure;
    // Zeroes the tail of a last block: for 100000 bytes, the block at 65536 holds 34464 and the
    // other 31072 are cleared.
    if (static_cast<std::size_t>(got) < blockSize) std::memset(bytes + got, 0, blockSize - static_cast<std::size_t>(got));

    mCurrentBlockOffset = inOffset;
    mCurrentBlock = block;
    mFileBuffer->AddBlock(block, inOffset);
    UpdateCacheBuffer(inOffset);
    return kSuccess;
}

// Keeps at most mMultiBufferCount pins, releasing the oldest before adding one; zero or less turns
// pinning off. With a count of 2 and blocks A and B pinned, loading C unpins A.
void File::PrivateImpl::UpdateCacheBuffer(SInt64 inOffset) {
    if (mMultiBufferCount <= 0) return;
    // Every pin gets a time of its own: two pins on one clock tick must not
    // merge into one item, or one of them would never be released.
    UInt64 now = nuvacore::HighPrecisionTime::GetCurrentNanoseconds();
    // If the clock still reads 500 after a pin at 500, this one gets 501, which also keeps the
    // order of age should the clock step back.
    if (now <= mLastPinTime) now = mLastPinTime + 1;
    mLastPinTime = now;
    while (!mPinnedBlocks.empty() && mPinnedBlocks.size() >= static_cast<std::size_t>(mMultiBufferCount)) {
        const BufferCacheItem oldest = *mPinnedBlocks.begin();
        mPinnedBlocks.erase(mPinnedBlocks.begin());
        mFileBuffer->UnpinBlock(oldest.offset, mCacheBlockSize);
    }
    mFileBuffer->PinBlock(inOffset, mCacheBlockSize);
    mPinnedBlocks.insert(BufferCacheItem{now, inOffset});
}

Result File::PrivateImpl::SetCachedPosition(const File& inFile, SInt64 inDistance,
                                            FilePointerMoveMethod::Type inMethod) {
    // Checked before the size is queried, so an unknown method leaves the position untouched.
    if (inMethod != FilePointerMoveMethod::kBegin && inMethod != FilePointerMoveMethod::kCurrent &&
        inMethod != FilePointerMoveMethod::kEnd)
        return eUnknown;
    const UInt64 size = inFile.SizeOnDisk();
    if (size == kSizeFailure) return kBareFailure;
    const SInt64 length = static_cast<SInt64>(std::min<UInt64>(size, std::numeric_limits<SInt64>::max()));
    SInt64 position = 0;
    switch (inMethod) {
    case FilePointerMoveMethod::kBegin:
        position = inDistance;
        break;
    case FilePointerMoveMethod::kCurrent:
        // A huge distance stops at the limit of SInt64 instead of wrapping round to the other end
        // of the file.
        position = SaturatingAdd(mPosition, inDistance);
        break;
    case FilePointerMoveMethod::kEnd:
        // Both signs count back from the end.
        position = inDistance > 0 ? length - inDistance : SaturatingAdd(length, inDistance);
        break;
    }
    // The position stays within the file: with a length of 1000, 1200 becomes 1000 and -5 becomes
    // 0, and both succeed.
    mPosition = std::clamp<SInt64>(position, 0, length);
    return kSuccess;
}

} // namespace Tesk
