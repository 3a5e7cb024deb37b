// The host's block cache: a real file buffer factory, written here as a host
// would write one (shared blocks per file, with pin counts), that several
// Files share; block sizes, aligned reads, pinning, positioning and faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Fixtures/FileTestSupport.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/UTF16String.h"
#include "TeskFile.h"
#include "TeskFoundation.h"

using namespace Tesk;
using namespace FileTestSupport;

namespace {

// The blocks of one file that every buffer of the factory serving that file
// shares, with a pin count per block. Unpinned blocks may be purged.
struct SharedFile {
    // An entry can exist before its block does, because PinBlock creates one through operator[]. A
    // present entry with an empty block pointer therefore still counts as "not cached".
    struct Entry {
        RecycledMemoryPtr block;
        UInt64 size = 0;
        int pins = 0;
    };
    // Keyed by the byte offset where the block starts. The size is not part of the key, so one
    // offset holds one block, whichever size was added first.
    std::map<SInt64, Entry> blocks;
};

// One call a buffer received, for checking order.
struct Call {
    std::string what;  // "Find", "Add", "Pin", "Unpin", "Identity"
    SInt64 offset;
    // For "Find", "Pin" and "Unpin" this is the size the File asked with, for "Add" the size of
    // the block it brought, and for "Identity" the size of the whole file.
    UInt64 size;
    int buffer;  // which buffer of the factory
    // The buffer number is left out on purpose of the comparison, so expected lists can write 0
    // there although real numbers start at 1. It is still printed when a comparison fails.
    bool operator==(const Call& inOther) const {
        return what == inOther.what && offset == inOther.offset && size == inOther.size;
    }
};

// Lets gtest print a readable call list in a failed EXPECT_EQ, for instance "Find(0, 65536)#1".
std::ostream& operator<<(std::ostream& ioStream, const Call& inCall) {
    return ioStream << inCall.what << "(" << inCall.offset << ", " << inCall.size << ")#" << inCall.buffer;
}

// The buffer keeps a reference to its factory and the factory creates buffers, so one of the two
// has to be declared ahead; the buffer's methods are defined below the factory for the same
// reason.
class TestFactory;

// One buffer serves one File. It keeps no blocks itself: it records each call in the factory and
// forwards to the SharedFile picked by SetFileIdentity, so two buffers with the same identity see
// the same blocks and pin counts.
class TestFileBuffer : public TeskObject<TestFileBuffer, IFileBuffer> {
public:
    TestFileBuffer(TestFactory& inFactory, int inNumber);
    ~TestFileBuffer() override;

    Result SetFileIdentity(FileTime const& inModificationTime, String const& inPath, UInt64 const& inSize) override;
    Result AddBlock(RecycledMemoryPtr const& inBlock, SInt64 inOffset) override;
    Result FindBlock(SInt64 inOffset, UInt64 inSize, RecycledMemoryPtr& outBlock) override;
    Result UnpinBlock(SInt64 inOffset, UInt64 inSize) override;
    Result PinBlock(SInt64 inOffset, UInt64 inSize) override;

private:
    // A plain reference that adds no count. The factory has to outlive its buffers, since even the
    // destructor locks the factory's mutex.
    TestFactory& mFactory;
    int mNumber;
    // Empty until SetFileIdentity runs. The block methods use it without a check, so the identity
    // has to arrive before the first block call.
    std::shared_ptr<SharedFile> mFile;
};

// Hands out the buffers and owns everything they share: the lock, the call log and the blocks per
// file. Tests set its switches before opening a File and read its log and counters afterwards.
class TestFactory : public TeskObject<TestFactory, IFileBufferFactory> {
public:
    InterfaceRef<IFileBuffer, IFileBuffer> CreateFileBuffer() override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Counted before the empty answer, so mCreated says how often a File asked for a buffer,
        // not how many buffers exist. It also makes the first buffer number 1.
        ++mCreated;
        if (mAnswerEmpty) return InterfaceRef<IFileBuffer, IFileBuffer>();
        // The constructor runs while mMutex is held here, which is why it changes mLiveBuffers
        // without locking; std::mutex is not recursive, so a second lock would hang.
        return InterfaceRef<IFileBuffer, IFileBuffer>(new TestFileBuffer(*this, mCreated));
    }

    // The calls of kind inWhat (all when empty), in order.
    std::vector<Call> Calls(const std::string& inWhat = std::string()) {
        // Returns a copy made under the lock, so a test can walk the list while other threads keep
        // adding calls.
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<Call> result;
        for (const Call& call : mCalls)
            if (inWhat.empty() || call.what == inWhat) result.push_back(call);
        return result;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }
    // Pins still held over every file.
    int OutstandingPins() {
        std::lock_guard<std::mutex> lock(mMutex);
        int pins = 0;
        for (auto& file : mFiles)
            for (auto& entry : file.second->blocks) pins += entry.second.pins;
        return pins;
    }
    // Drops every block that nobody pins.
    void Purge() {
        std::lock_guard<std::mutex> lock(mMutex);
        // erase returns the entry after the removed one, so the loop has no separate increment.
        // Only the cache's own pointer goes away: a File that still holds the block keeps its
        // memory alive.
        for (auto& file : mFiles)
            for (auto entry = file.second->blocks.begin(); entry != file.second->blocks.end();)
                entry = entry->second.pins == 0 ? file.second->blocks.erase(entry) : std::next(entry);
    }
    // The caller has to hold mMutex already. The first request for a key creates the SharedFile,
    // and later ones with the same key get the same object, which is how separate buffers come to
    // share blocks.
    std::shared_ptr<SharedFile> FileFor(const std::string& inKey) {
        std::shared_ptr<SharedFile>& file = mFiles[inKey];
        if (!file) file = std::make_shared<SharedFile>();
        return file;
    }

    // Guards the factory's data and the SharedFile contents of all its buffers. The methods that
    // take it must not call one another.
    std::mutex mMutex;
    std::vector<Call> mCalls;
    std::map<std::string, std::shared_ptr<SharedFile>> mFiles;  // by path, size and date
    int mCreated = 0;
    // Goes up in the buffer's constructor and down in its destructor, so 0 means that no File
    // holds a buffer any longer.
    int mLiveBuffers = 0;
    bool mAnswerEmpty = false;
    bool mServeShortBlocks = false;  // a broken host: FindBlock hands out blocks that are too small
    // The arguments of the latest SetFileIdentity call, whichever buffer received it.
    String mLastPath;
    UInt64 mLastSize = 0;
    FileTime mLastTime = 0;
};

TestFileBuffer::TestFileBuffer(TestFactory& inFactory, int inNumber) : mFactory(inFactory), mNumber(inNumber) {
    ++mFactory.mLiveBuffers;  // under the factory's lock (CreateFileBuffer)
}

TestFileBuffer::~TestFileBuffer() {
    // A File lets go of its buffer outside any factory call, so unlike the constructor the
    // destructor has to take the lock itself. Test code must not hold mMutex while a File closes
    // or is destroyed.
    std::lock_guard<std::mutex> lock(mFactory.mMutex);
    --mFactory.mLiveBuffers;
}

Result TestFileBuffer::SetFileIdentity(FileTime const& inModificationTime, String const& inPath,
                                       UInt64 const& inSize) {
    std::lock_guard<std::mutex> lock(mFactory.mMutex);
    mFactory.mCalls.push_back({"Identity", 0, inSize, mNumber});
    mFactory.mLastPath = inPath;
    mFactory.mLastSize = inSize;
    mFactory.mLastTime = inModificationTime;
    // Size and date belong to the key, so a file that changed between two opens gets a fresh
    // SharedFile instead of old blocks. A path "/d/f" of 10 bytes with time 5 gives "/d/f|10|5";
    // the same path grown to 12 bytes gives another key.
    mFile = mFactory.FileFor(nuvacore::UTF16toStdString(inPath) + "|" + std::to_string(inSize) + "|" +
                             std::to_string(inModificationTime));
    return kSuccess;
}

Result TestFileBuffer::AddBlock(RecycledMemoryPtr const& inBlock, SInt64 inOffset) {
    std::lock_guard<std::mutex> lock(mFactory.mMutex);
    mFactory.mCalls.push_back({"Add", inOffset, inBlock ? inBlock->Size() : 0, mNumber});
    SharedFile::Entry& entry = mFile->blocks[inOffset];
    // The first block at an offset wins. Two Files can both miss and load the same block; the
    // later one is told kSuccess, but its copy is not stored. An entry made by an earlier pin has
    // no block yet and is filled here.
    if (!entry.block) {
        entry.block = inBlock;
        entry.size = inBlock->Size();
    }
    return kSuccess;
}

Result TestFileBuffer::FindBlock(SInt64 inOffset, UInt64 inSize, RecycledMemoryPtr& outBlock) {
    std::lock_guard<std::mutex> lock(mFactory.mMutex);
    mFactory.mCalls.push_back({"Find", inOffset, inSize, mNumber});
    // Reports success with a 16-byte block whatever size was asked for, so the File has to compare
    // sizes itself. The stored blocks are not consulted in this mode.
    if (mFactory.mServeShortBlocks) {
        outBlock = boost::make_shared<RecycledMemory>(16);
        return kSuccess;
    }
    auto found = mFile->blocks.find(inOffset);
    // Three kinds of miss: no entry, an entry that was only pinned, and a block of another size.
    // The last matters when Files with different block sizes share a file: a 65536-byte block at
    // offset 0 must not answer a request for 100000 bytes.
    if (found == mFile->blocks.end() || !found->second.block || found->second.size != inSize) return eValueNotFound;
    outBlock = found->second.block;
    return kSuccess;
}

Result TestFileBuffer::UnpinBlock(SInt64 inOffset, UInt64 inSize) {
    std::lock_guard<std::mutex> lock(mFactory.mMutex);
    mFactory.mCalls.push_back({"Unpin", inOffset, inSize, mNumber});
    SharedFile::Entry& entry = mFile->blocks[inOffset];
    // A failed EXPECT does not stop the function, so the count goes below zero and the imbalance
    // also shows up in OutstandingPins.
    EXPECT_GT(entry.pins, 0) << "unpinned a block that was not pinned: " << inOffset;
    --entry.pins;
    return kSuccess;
}

Result TestFileBuffer::PinBlock(SInt64 inOffset, UInt64 inSize) {
    std::lock_guard<std::mutex> lock(mFactory.mMutex);
    mFactory.mCalls.push_back({"Pin", inOffset, inSize, mNumber});
    // Pins are counted rather than flagged, because several Files can pin the same offset and the
    // block has to stay until the last of them unpins it. The size is only logged.
    ++mFile->blocks[inOffset].pins;
    return kSuccess;
}

// The smallest block a File uses: BlockSizeRules shows an explicit size of 1000 being raised to
// it. Passing it to SetBufferSize gives the tests predictable block offsets.
constexpr UInt64 kBlock = 65536;

// Installs a fresh TestFactory for each test. The slot in Foundation is shared by the whole
// process, so these tests rely on SetUp and TearDown running around each of them.
class FileBlockCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDirectory.IsValid());
        // Kept by its concrete type so that tests can reach the log, the switches and the
        // counters; the slot below gets the same object through its interface.
        mFactory = InterfaceRef<TestFactory, TeskUnknown>(new TestFactory);
        Foundation::SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory>(mFactory.get()));
    }
    // Empties the slot so that no later test opens Files through this factory.
    // FileBufferFactorySlot's first test, for one, begins by expecting an empty slot.
    void TearDown() override { Foundation::SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory>()); }

    // Opens inName for reading only, the way that uses the cache.
    Result OpenCached(File& ioFile, const std::string& inName) {
        // Read access without shared writing is the combination that makes a File ask the factory
        // for a buffer; OnlyReadersWithoutSharedWritingUseTheCache lists the others.
        return ioFile.Create(mDirectory.Path(inName), FileAccessFlags::kRead, FileShareModeFlags::kShareRead,
                             FileCreateDispositionFlags::kOpenExisting, FileAttributesFlags::kNormal, false);
    }
    // The block size the File used, from the size its first lookup named.
    UInt64 BlockSizeOfFirstLookup() {
        const std::vector<Call> finds = mFactory->Calls("Find");
        // A File looks up whole blocks, so even a one-byte read names the full block size here. 0
        // means that nothing was looked up since the last ClearCalls.
        return finds.empty() ? 0 : finds.front().size;
    }
    // Seeks and reads, and returns just the bytes that were delivered. A failed seek leaves the
    // count at 0 and gives an empty string; a failed read can still return the part copied before
    // the failure. Pass outResult to tell a failure from the end of the file.
    std::string ReadAt(File& ioFile, SInt64 inPosition, UInt32 inCount, Result* outResult = nullptr) {
        std::string bytes(inCount, '\0');
        UInt32 got = 0;
        Result result = ioFile.SetFilePointer(inPosition, FilePointerMoveMethod::kBegin);
        if (ResultSucceeded(result)) result = ioFile.Read(&bytes[0], inCount, got);
        if (outResult) *outResult = result;
        bytes.resize(got);
        return bytes;
    }

    ScTemporaryDirectory mDirectory;
    InterfaceRef<TestFactory, TeskUnknown> mFactory;
};

} // namespace

TEST(FileBufferFactorySlot, EmptyUntilSetThenHoldsOneCountUntilCleared) {
    EXPECT_FALSE(Foundation::GetFileBufferFactory());
    InterfaceRef<TestFactory, TeskUnknown> factory(new TestFactory);
    // AddRef returns the new count, so an AddRef and Release pair reads the count without changing
    // it. One owner gives 2 here, and each further owner adds one to that.
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);

    Foundation::SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory>(factory.get()));
    EXPECT_EQ(factory->AddRef(), 3u) << "the slot holds one count";
    factory->Release();
    {
        // The inner scope matters: the returned reference holds a count of its own, and it has to
        // be gone before the count of the old factory is checked below.
        InterfaceRef<IFileBufferFactory, IFileBufferFactory> got = Foundation::GetFileBufferFactory();
        EXPECT_EQ(got.get(), static_cast<IFileBufferFactory*>(factory.get()));
    }
    InterfaceRef<TestFactory, TeskUnknown> other(new TestFactory);
    Foundation::SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory>(other.get()));
    EXPECT_EQ(factory->AddRef(), 2u) << "replacing lets go of the old factory";
    factory->Release();
    Foundation::SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory>());
    EXPECT_FALSE(Foundation::GetFileBufferFactory());
    // Back to the local reference plus this AddRef, so clearing the slot has released the second
    // factory too.
    EXPECT_EQ(other->AddRef(), 2u);
    other->Release();
}

// Four threads replace the factory 2000 times each while four others fetch it 2000 times each. A
// fetch that raced with a replacement and lost or doubled a count would leave a wrong total at the
// end.
TEST(FileBufferFactorySlot, ConcurrentSettersAndGettersKeepCountsExact) {
    InterfaceRef<TestFactory, TeskUnknown> first(new TestFactory), second(new TestFactory);
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index)
        threads.emplace_back([&, index] {
            for (int round = 0; round < 2000; ++round) {
                if (index % 2 == 0)
                    Foundation::SetFileBufferFactory(
                        InterfaceRef<IFileBufferFactory, IFileBufferFactory>((round % 2 ? first : second).get()));
                else
                    (void)Foundation::GetFileBufferFactory();
            }
        });
    for (std::thread& thread : threads) thread.join();
    // The slot still holds whichever factory was set last. Clearing it after the join leaves the
    // local references as the only owners, so both counts have to read 2.
    Foundation::SetFileBufferFactory(InterfaceRef<IFileBufferFactory, IFileBufferFactory>());
    EXPECT_EQ(first->AddRef(), 2u);
    first->Release();
    EXPECT_EQ(second->AddRef(), 2u);
    second->Release();
}

TEST_F(FileBlockCacheTest, OnlyReadersWithoutSharedWritingUseTheCache) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), "0123456789"));
    using A = FileAttributesFlags::Type;
    struct Case {
        const char* name;
        // Plain ints, because combined flags and 0 are not single enumerators; they are cast back
        // to the flag types at the call.
        int access;
        int share;
        int attributes;
        bool cached;
    };
    // The rows add up to this rule: access has to be exactly read; shared writing rules the cache
    // out unless buffering is forced; and kNoBuffering rules it out even when buffering is forced.
    const Case cases[] = {
        {"read, share read", FileAccessFlags::kRead, FileShareModeFlags::kShareRead, FileAttributesFlags::kNormal, true},
        {"read, no sharing", FileAccessFlags::kRead, 0, FileAttributesFlags::kNormal, true},
        {"read and write", FileAccessFlags::kRead | FileAccessFlags::kWrite, FileShareModeFlags::kShareRead,
         FileAttributesFlags::kNormal, false},
        {"write", FileAccessFlags::kWrite, FileShareModeFlags::kShareRead, FileAttributesFlags::kNormal, false},
        {"no access bits", 0, FileShareModeFlags::kShareRead, FileAttributesFlags::kNormal, false},
        {"share write", FileAccessFlags::kRead, FileShareModeFlags::kShareWrite, FileAttributesFlags::kNormal, false},
        {"share write, forced", FileAccessFlags::kRead, FileShareModeFlags::kShareWrite,
         FileAttributesFlags::kNormal | FileAttributesFlags::kForceBuffering, true},
        {"no buffering", FileAccessFlags::kRead, FileShareModeFlags::kShareRead, FileAttributesFlags::kNoBuffering,
         false},
        {"no buffering, forced", FileAccessFlags::kRead, 0,
         A(FileAttributesFlags::kNoBuffering | FileAttributesFlags::kForceBuffering), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The counter runs on over all rows, so each row compares against its own starting value.
        const int createdBefore = mFactory->mCreated;
        File file;
        ASSERT_EQ(file.Create(mDirectory.Path("f"), FileAccessFlags::Type(test.access),
                              FileShareModeFlags::Type(test.share), FileCreateDispositionFlags::kOpenExisting,
                              A(test.attributes), false),
                  kSuccess);
        EXPECT_EQ(mFactory->mCreated - createdBefore, test.cached ? 1 : 0);
        // Past the end: a direct file goes there, a cached one stops at the end.
        ASSERT_EQ(file.SetFilePointer(5, FilePointerMoveMethod::kEnd), kSuccess);
        // The position tells the two modes apart. With 10 bytes, a direct file lands at 10 + 5 =
        // 15, while a cached one takes a distance from the end as a step back and lands at 10 - 5
        // = 5.
        SInt64 position = 0;
        ASSERT_EQ(file.GetFilePointer(position), kSuccess);
        EXPECT_EQ(position, test.cached ? 5 : 15);
    }

    // File::Open passes every sharing bit: never cached.
    const int createdBefore = mFactory->mCreated;
    File opened;
    ASSERT_EQ(File::Open(mDirectory.Path("f"), FileAccessFlags::kRead, opened), kSuccess);
    EXPECT_EQ(mFactory->mCreated, createdBefore);
}

TEST_F(FileBlockCacheTest, AnEmptyBufferFromTheFactoryMeansDirectReads) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), "abc"));
    mFactory->mAnswerEmpty = true;
    File file;
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    // The factory was asked once, so it is the empty answer, and not the open flags, that leads to
    // direct reads.
    EXPECT_EQ(mFactory->mCreated, 1);
    ASSERT_EQ(file.SetFilePointer(5, FilePointerMoveMethod::kEnd), kSuccess);
    SInt64 position = 0;
    ASSERT_EQ(file.GetFilePointer(position), kSuccess);
    // 3 + 5 = 8, past the end, which only a direct file reaches; a cached one would stay within 0
    // to 3.
    EXPECT_EQ(position, 8);
}

TEST_F(FileBlockCacheTest, TheFileTellsItsBufferWhichFileItServes) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("named"), "0123456789"));
    File file;
    ASSERT_EQ(OpenCached(file, "named"), kSuccess);
    EXPECT_EQ(mFactory->mLastPath, mDirectory.Path("named"));
    EXPECT_EQ(mFactory->mLastSize, 10u);
    struct stat status;
    ASSERT_EQ(::stat(mDirectory.Native("named").c_str(), &status), 0);
    // FileTime counts whole seconds from a later starting point than st_mtime, so the two differ
    // by a constant.
    EXPECT_EQ(mFactory->mLastTime, FileTime(status.st_mtime - 978307200));
}

TEST_F(FileBlockCacheTest, BlockSizeRules) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("large"), PatternBytes(5000000)));
    ASSERT_TRUE(WriteBytes(mDirectory.Native("small"), PatternBytes(100)));
    struct Case {
        const char* name;
        const char* file;
        // 0 leaves SetBufferSize uncalled. The value 0xFFFFFFFF stands for calling it with 0,
        // which a plain 0 in this column could not express.
        UInt32 explicitSize;  // 0: not set
        UInt64 blockSize;     // 0: at least 65,536 and a power of two
    };
    // Without an explicit size, the 5,000,000-byte file gets 2 MiB blocks. An explicit size is
    // raised to 65536 if smaller and otherwise kept as given, even 3 MiB, which is no power of
    // two. An explicit 0 behaves like no size at all.
    const Case cases[] = {
        {"large file", "large", 0, 2097152},
        {"small file", "small", 0, 0},
        {"explicit small size", "small", 1000, 65536},
        {"explicit small size, large file: no 2 MiB step", "large", 1000, 65536},
        {"explicit 128 KiB, large file", "large", 131072, 131072},
        {"explicit 3 MiB, large file", "large", 3 << 20, 3 << 20},
        {"explicit 0", "small", 0xFFFFFFFF, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        mFactory->ClearCalls();
        // A new File for each row, so a size set in one row cannot carry over into the next.
        File file;
        if (test.explicitSize == 0xFFFFFFFF)
            file.SetBufferSize(0);
        else if (test.explicitSize != 0)
            file.SetBufferSize(test.explicitSize);
        ASSERT_EQ(OpenCached(file, test.file), kSuccess);
        char byte = 0;
        UInt32 got = 0;
        ASSERT_EQ(file.Read(&byte, 1, got), kSuccess);
        const UInt64 size = BlockSizeOfFirstLookup();
        if (test.blockSize != 0) {
            EXPECT_EQ(size, test.blockSize);
        } else {
            EXPECT_GE(size, 65536u);
            // A power of two shares no bit with the number below it: 65536 & 65535 is 0, whereas
            // 98304 & 98303 is 65536.
            EXPECT_EQ(size & (size - 1), 0u);
        }
    }
}

TEST_F(FileBlockCacheTest, TheLargeFileStepDoesNotStickToTheNextOpen) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("large"), PatternBytes(5000000)));
    ASSERT_TRUE(WriteBytes(mDirectory.Native("small"), PatternBytes(100)));
    // One File object serves both opens on purpose: the 2 MiB step has to be worked out per open
    // and must not be stored as if it had been set explicitly.
    File file;
    char byte = 0;
    UInt32 got = 0;
    ASSERT_EQ(OpenCached(file, "large"), kSuccess);
    ASSERT_EQ(file.Read(&byte, 1, got), kSuccess);
    EXPECT_EQ(BlockSizeOfFirstLookup(), 2097152u);
    file.Close();
    mFactory->ClearCalls();
    ASSERT_EQ(OpenCached(file, "small"), kSuccess);
    ASSERT_EQ(file.Read(&byte, 1, got), kSuccess);
    // Only an upper bound, since the default for small files is not fixed by these tests.
    EXPECT_LT(BlockSizeOfFirstLookup(), 2097152u);
}

TEST_F(FileBlockCacheTest, ANewBufferSizeWaitsForTheNextOpen) {
    const std::string data = PatternBytes(4 * kBlock);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    File file;
    file.SetBufferSize(kBlock);
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    EXPECT_EQ(ReadAt(file, 10, 10), data.substr(10, 10));
    // A larger size while the current block is the small one must not read
    // past the end of that block.
    file.SetBufferSize(4 * kBlock);
    // Reads 65532 to 65539, four bytes on each side of the block boundary. Measured against the
    // new size of 262144 the read would seem to fit into the block at hand and would run four
    // bytes past its end.
    EXPECT_EQ(ReadAt(file, kBlock - 4, 8), data.substr(kBlock - 4, 8));
    // Covers the lookups of both reads: the second block, too, is asked for with the size in force
    // when the file was opened.
    for (const Call& call : mFactory->Calls("Find")) EXPECT_EQ(call.size, kBlock);
    file.Close();
    mFactory->ClearCalls();
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    EXPECT_EQ(ReadAt(file, 0, 1), data.substr(0, 1));
    EXPECT_EQ(BlockSizeOfFirstLookup(), 4 * kBlock);
}

TEST_F(FileBlockCacheTest, ReadsGoThroughAlignedBlocks) {
    const std::string data = PatternBytes(3 * kBlock + 100);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    File file;
    file.SetBufferSize(kBlock);
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);

    // 6 bytes from the first block and 4 from the second.
    mFactory->ClearCalls();
    Result result = eUnknown;
    EXPECT_EQ(ReadAt(file, 65530, 10, &result), data.substr(65530, 10));
    EXPECT_EQ(result, kSuccess);
    SInt64 position = 0;
    ASSERT_EQ(file.GetFilePointer(position), kSuccess);
    EXPECT_EQ(position, 65540);
    // Each block is looked up first and, when the buffer lacks it, loaded from disk and added
    // before the next one is touched. Offsets and sizes are whole blocks although only 6 and 4
    // bytes were wanted.
    const std::vector<Call> expected = {{"Find", 0, kBlock, 0},
                                        {"Add", 0, kBlock, 0},
                                        {"Find", SInt64(kBlock), kBlock, 0},
                                        {"Add", SInt64(kBlock), kBlock, 0}};
    EXPECT_EQ(mFactory->Calls(), expected);

    // Small reads within the current block ask the buffer nothing.
    mFactory->ClearCalls();
    // 100 reads of 16 bytes run from 65540 to 67140, well inside the block that starts at 65536
    // and was used last.
    for (int index = 0; index < 100; ++index) {
        char bytes[16];
        UInt32 got = 0;
        ASSERT_EQ(file.Read(bytes, sizeof bytes, got), kSuccess);
        ASSERT_EQ(std::string(bytes, got), data.substr(65540 + 16 * index, 16));
    }
    EXPECT_TRUE(mFactory->Calls().empty());

    // One read across several blocks, and reads at and past the end.
    EXPECT_EQ(ReadAt(file, 1, UInt32(3 * kBlock + 99)), data.substr(1));
    // Asking for 1000 bytes with 5 left delivers 5.
    EXPECT_EQ(ReadAt(file, SInt64(data.size()) - 5, 1000), data.substr(data.size() - 5));
    // Starts at 99 so that the 0 below proves Read sets the count. At the end of the file a read
    // succeeds with nothing.
    UInt32 got = 99;
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1, got), kSuccess);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(file.GetFilePointer(position), kSuccess);
    EXPECT_EQ(position, SInt64(data.size()));

    // The descriptor's own offset is where the last block load left it.
    EXPECT_EQ(::lseek(file.GetPlatformFileHandle(), 0, SEEK_CUR), SInt64(data.size()));
}

TEST_F(FileBlockCacheTest, SeveralFilesShareBlocks) {
    const std::string data = PatternBytes(2 * kBlock + 10);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    File first, second;
    first.SetBufferSize(kBlock);
    second.SetBufferSize(kBlock);
    ASSERT_EQ(OpenCached(first, "f"), kSuccess);
    ASSERT_EQ(OpenCached(second, "f"), kSuccess);
    EXPECT_EQ(ReadAt(first, 0, UInt32(data.size())), data);
    mFactory->ClearCalls();
    // The count runs 5 bytes past the end and is cut there. The range touches the blocks at 0,
    // 65536 and 131072, which gives the three lookups below.
    EXPECT_EQ(ReadAt(second, 5, UInt32(data.size())), data.substr(5));
    EXPECT_TRUE(mFactory->Calls("Add").empty()) << "the second file found every block";
    EXPECT_EQ(mFactory->Calls("Find").size(), 3u);

    // The last block is zero past the end of the file.
    std::lock_guard<std::mutex> lock(mFactory->mMutex);
    // Path, size and date are equal for both Files, so both identities lead to one SharedFile.
    ASSERT_EQ(mFactory->mFiles.size(), 1u);
    const SharedFile::Entry& last = mFactory->mFiles.begin()->second->blocks.at(SInt64(2 * kBlock));
    const char* bytes = static_cast<const char*>(last.block->Data());
    EXPECT_EQ(std::string(bytes, 10), data.substr(2 * kBlock));
    // Shared blocks are always full-sized, so the 65526 bytes behind the last 10 have to hold
    // zeros and not leftovers of earlier use of the memory.
    EXPECT_EQ(std::string(bytes + 10, kBlock - 10), std::string(kBlock - 10, '\0'));
}

TEST_F(FileBlockCacheTest, PositioningStaysWithinTheFile) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), PatternBytes(100)));
    ASSERT_TRUE(WriteBytes(mDirectory.Native("three"), "abc"));
    File file, three;
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    ASSERT_EQ(OpenCached(three, "three"), kSuccess);
    struct Step {
        File* file;
        SInt64 distance;
        int method;
        Result result;
        SInt64 position;
    };
    // The rows build on each other, since a kCurrent step starts where the previous row ended: 100
    // - 30 = 70, then 70 + 31 = 101, held at 100. From the end the sign is ignored, so 10 and -10
    // both give 90, and 3 - 5 is held at 0. An unknown method fails and moves nothing. The extreme
    // distances would overflow if simply added or negated, yet still have to land on 0 or 100.
    const Step steps[] = {
        {&file, 10, FilePointerMoveMethod::kEnd, kSuccess, 90},
        {&file, -10, FilePointerMoveMethod::kEnd, kSuccess, 90},
        {&file, -5, FilePointerMoveMethod::kBegin, kSuccess, 0},
        {&file, 500, FilePointerMoveMethod::kBegin, kSuccess, 100},
        {&file, -30, FilePointerMoveMethod::kCurrent, kSuccess, 70},
        {&file, 3, 3, eUnknown, 70},
        {&file, 31, FilePointerMoveMethod::kCurrent, kSuccess, 100},
        {&file, std::numeric_limits<SInt64>::max(), FilePointerMoveMethod::kCurrent, kSuccess, 100},
        {&file, std::numeric_limits<SInt64>::min(), FilePointerMoveMethod::kCurrent, kSuccess, 0},
        {&file, std::numeric_limits<SInt64>::min(), FilePointerMoveMethod::kEnd, kSuccess, 0},
        {&three, 5, FilePointerMoveMethod::kEnd, kSuccess, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("distance " + std::to_string(step.distance) + " method " + std::to_string(step.method));
        EXPECT_EQ(step.file->SetFilePointer(step.distance, FilePointerMoveMethod::Type(step.method)), step.result);
        // -1 is no valid position, so a call that left it unset would be noticed.
        SInt64 position = -1;
        ASSERT_EQ(step.file->GetFilePointer(position), kSuccess);
        EXPECT_EQ(position, step.position);
    }
}

TEST_F(FileBlockCacheTest, TheLengthIsReadOncePerOpen) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), "0123456789"));
    File cached, direct;
    ASSERT_EQ(OpenCached(cached, "f"), kSuccess);
    ASSERT_EQ(File::Open(mDirectory.Path("f"), FileAccessFlags::kRead, direct), kSuccess);
    const int descriptor = ::open(mDirectory.Native("f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Grows the file from 10 to 12 bytes behind both open Files. The direct one reports the new
    // length, the cached one keeps the length it read when it was opened.
    ASSERT_EQ(::write(descriptor, "ab", 2), 2);
    ::close(descriptor);
    EXPECT_EQ(cached.SizeOnDisk(), 10u);
    EXPECT_EQ(direct.SizeOnDisk(), 12u);
    cached.Close();
    // Opening the same object again reads the length anew.
    ASSERT_EQ(OpenCached(cached, "f"), kSuccess);
    EXPECT_EQ(cached.SizeOnDisk(), 12u);
}

TEST_F(FileBlockCacheTest, PinsTheMostRecentBlocksAndUnpinsOldestFirstOnClose) {
    const std::string data = PatternBytes(3 * kBlock);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    {
        File file;
        file.SetBufferSize(kBlock);
        file.SetMultiBufferCount(2);
        ASSERT_EQ(OpenCached(file, "f"), kSuccess);
        EXPECT_EQ(ReadAt(file, 0, UInt32(data.size())), data);
        // With a count of 2, loading the third block first unpins the oldest one and then pins the
        // new one, so no more than two pins are held at any moment.
        const std::vector<Call> pins = {{"Pin", 0, kBlock, 0},
                                        {"Pin", SInt64(kBlock), kBlock, 0},
                                        {"Unpin", 0, kBlock, 0},
                                        {"Pin", SInt64(2 * kBlock), kBlock, 0}};
        std::vector<Call> calls;
        // Lookups and adds are interleaved with the pins; their order is checked in
        // ReadsGoThroughAlignedBlocks.
        for (const Call& call : mFactory->Calls())
            if (call.what == "Pin" || call.what == "Unpin") calls.push_back(call);
        EXPECT_EQ(calls, pins);
        EXPECT_EQ(mFactory->OutstandingPins(), 2);

        // Blocks that the buffer still holds are found, and not pinned again.
        mFactory->ClearCalls();
        // Block 0 lost its pin but is still in the shared map, as nothing was purged. Pins go with
        // loads from disk, so a block that is merely found leaves the pinned set as it was.
        EXPECT_EQ(ReadAt(file, 0, 10), data.substr(0, 10));
        EXPECT_TRUE(mFactory->Calls("Pin").empty());
        EXPECT_EQ(mFactory->Calls("Add").size(), 0u);

        // Purging drops what is unpinned; the pinned blocks stay found.
        mFactory->Purge();
        mFactory->ClearCalls();
        // The read before this one made block 0 the block at hand, so this one has to ask the
        // buffer, and the pin is what kept the block at 65536 there.
        EXPECT_EQ(ReadAt(file, SInt64(kBlock), 10), data.substr(kBlock, 10));
        EXPECT_TRUE(mFactory->Calls("Add").empty());
        mFactory->ClearCalls();
        file.Close();
        const std::vector<Call> unpins = {{"Unpin", SInt64(kBlock), kBlock, 0},
                                          {"Unpin", SInt64(2 * kBlock), kBlock, 0}};
        EXPECT_EQ(mFactory->Calls(), unpins);
        EXPECT_EQ(mFactory->OutstandingPins(), 0);
        // Empties the log so that whatever the destructor does at the end of this scope stands
        // alone in it.
        mFactory->ClearCalls();
    }
    EXPECT_TRUE(mFactory->Calls().empty()) << "the destructor of a closed file unpins nothing more";
    EXPECT_EQ(mFactory->mLiveBuffers, 0) << "Close lets go of the buffer";
}

TEST_F(FileBlockCacheTest, EveryPinIsReleasedHoweverFastBlocksLoad) {
    const int blocks = 64;
    // One block more than the pin count, so that a further load is left over for the smaller count
    // below.
    const std::string data = PatternBytes((blocks + 1) * kBlock);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    {
        File file;
        file.SetBufferSize(kBlock);
        file.SetMultiBufferCount(blocks);
        ASSERT_EQ(OpenCached(file, "f"), kSuccess);
        EXPECT_EQ(ReadAt(file, 0, UInt32(blocks * kBlock)), data.substr(0, blocks * kBlock));
        EXPECT_EQ(mFactory->OutstandingPins(), blocks);
        // A smaller count applies from the next load on.
        file.SetMultiBufferCount(2);
        EXPECT_EQ(ReadAt(file, SInt64(blocks * kBlock), 1), data.substr(blocks * kBlock, 1));
        EXPECT_EQ(mFactory->OutstandingPins(), 2);
    }
    // The File was never closed explicitly, so the destructor has to release the last two pins.
    EXPECT_EQ(mFactory->OutstandingPins(), 0);
}

TEST_F(FileBlockCacheTest, NoPinsWithoutACountOrWhenPinningIsSwitchedOff) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), PatternBytes(2 * kBlock)));
    File file;
    file.SetBufferSize(kBlock);
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    (void)ReadAt(file, 0, UInt32(2 * kBlock));
    EXPECT_TRUE(mFactory->Calls("Pin").empty());
    file.Close();

    // The entry exists only while SetMultiBufferCount runs and is gone again before the open. That
    // no pins follow shows that the switch is read when the count is set. Removing it also keeps
    // it from affecting other tests.
    nuvacore::debug::DebugDatabase::Instance().SetEntry("Tesk.UseNonPurgeable", "false");
    file.SetMultiBufferCount(4);
    nuvacore::debug::DebugDatabase::Instance().RemoveEntry("Tesk.UseNonPurgeable");
    // Without the purge the second open would find both blocks and load nothing, and the check for
    // missing pins would prove nothing.
    mFactory->Purge();
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    (void)ReadAt(file, 0, UInt32(2 * kBlock));
    // Two adds from each open; the log was not cleared in between. The pin check below covers both
    // opens as well.
    EXPECT_EQ(mFactory->Calls("Add").size(), 4u);
    EXPECT_TRUE(mFactory->Calls("Pin").empty());
}

TEST_F(FileBlockCacheTest, AShortReadBeforeTheEndFailsAndAddsNothing) {
    const std::string data = PatternBytes(3 * kBlock);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    File file;
    file.SetBufferSize(kBlock);
    file.SetMultiBufferCount(4);
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    // The File now takes the length to be 196608, and this is what makes the later short read an
    // error and not the end of the file.
    ASSERT_EQ(file.SizeOnDisk(), 3 * kBlock);
    EXPECT_EQ(ReadAt(file, 0, 10), data.substr(0, 10));

    // Another descriptor cuts the file in the middle of the second block after
    // the File learned its length.
    ASSERT_EQ(::truncate(mDirectory.Native("f").c_str(), kBlock + 100), 0);
    mFactory->ClearCalls();
    // The read covers 65530 to 65549. Its first 6 bytes come from the first block, the other 14
    // need the second, of which the disk now has 100 bytes where 65536 are expected.
    ASSERT_EQ(file.SetFilePointer(SInt64(kBlock) - 6, FilePointerMoveMethod::kBegin), kSuccess);
    std::string bytes(20, '\0');
    UInt32 got = 0;
    EXPECT_EQ(file.Read(&bytes[0], 20, got), kBareFailure);
    EXPECT_EQ(got, 6u) << "the bytes of the first block were copied";
    EXPECT_EQ(bytes.substr(0, 6), data.substr(kBlock - 6, 6));
    EXPECT_TRUE(mFactory->Calls("Add").empty()) << "a half block must not reach the shared cache";
    EXPECT_TRUE(mFactory->Calls("Pin").empty());
    SInt64 position = 0;
    ASSERT_EQ(file.GetFilePointer(position), kSuccess);
    EXPECT_EQ(position, SInt64(kBlock) - 6) << "the position did not move";
    // The first block, loaded before the cut, is still pinned; the failed load added no pin.
    EXPECT_EQ(mFactory->OutstandingPins(), 1);

    // A block past the new end fails the same way.
    EXPECT_EQ(ReadAt(file, SInt64(2 * kBlock), 10).size(), 0u);
    EXPECT_TRUE(mFactory->Calls("Add").empty());
}

TEST_F(FileBlockCacheTest, BlocksTooSmallFromABrokenHostAreNotUsed) {
    const std::string data = PatternBytes(kBlock + 10);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    mFactory->mServeShortBlocks = true;
    File file;
    file.SetBufferSize(kBlock);
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    // The count reaches past the end of the 65546-byte file, and substr cuts the expected string
    // at the same place, leaving 65446 bytes in two blocks.
    EXPECT_EQ(ReadAt(file, 100, UInt32(kBlock)), data.substr(100, kBlock));
    EXPECT_EQ(mFactory->Calls("Add").size(), 2u) << "the disk was read instead";
}

TEST_F(FileBlockCacheTest, AFailedOpenKeepsNoBufferAndReadsNothing) {
    File file;
    EXPECT_EQ(OpenCached(file, "missing"), eFileNotFound);
    // The buffer is requested before the open is known to fail and is released again, as the 0
    // live buffers show.
    EXPECT_EQ(mFactory->mCreated, 1);
    EXPECT_EQ(mFactory->mLiveBuffers, 0);
    char bytes[4];
    UInt32 got = 9;
    EXPECT_EQ(file.Read(bytes, sizeof bytes, got), kBareFailure);
    // Reading a File that is not open fails without touching the count, so the 9 is still there.
    EXPECT_EQ(got, 9u);
}

// Blocks are held by offset: a FIFO opens without waiting and is read
// straight from its descriptor, in the order its writer sends.
TEST_F(FileBlockCacheTest, AFIFOIsReadDirectly) {
    const std::string fifo = mDirectory.Native("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    File file;
    Result opened = kBareFailure;
    // The open runs while no writer exists, where an ordinary blocking open of a FIFO for reading
    // would wait for one.
    ASSERT_TRUE(ReturnsWithoutThePeer(fifo, [&] { opened = OpenCached(file, "fifo"); }));
    ASSERT_EQ(opened, kSuccess);
    EXPECT_EQ(mFactory->mLiveBuffers, 0);
    // A non-blocking open for writing succeeds only if some reader already has the FIFO open, so
    // this also confirms that the File holds its end. It cannot hang the test.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "first", 5), 5);
    char bytes[16];
    UInt32 got = 0;
    // 16 bytes are asked for and 5 are there. Without a known length a short read is a normal
    // result, unlike in the cached case.
    ASSERT_EQ(file.Read(bytes, sizeof bytes, got), kSuccess);
    EXPECT_EQ(std::string(bytes, got), "first");
    ASSERT_EQ(::write(writer, "second", 6), 6);
    ::close(writer);
    // The writer is closed by now, but what it wrote stays in the pipe until it is read.
    ASSERT_EQ(file.Read(bytes, sizeof bytes, got), kSuccess);
    EXPECT_EQ(std::string(bytes, got), "second");
    EXPECT_TRUE(mFactory->Calls("Add").empty());
}

TEST_F(FileBlockCacheTest, ManyThreadsReadOneFileThroughSharedBlocks) {
    const std::string data = PatternBytes(16 * kBlock + 1234);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index)
        threads.emplace_back([&, index] {
            File file;
            file.SetBufferSize(kBlock);
            file.SetMultiBufferCount(3);
            if (!ResultSucceeded(OpenCached(file, "f"))) {
                ++mismatches;
                return;
            }
            for (int round = 0; round < 40; ++round) {
                // Repeatable offsets spread over the file instead of random ones: thread 1 in
                // round 1 starts at 7919 + 104729 = 112648 and reads 1 + 31 + 977 = 1009 bytes.
                // Counts reach 38321 at most, so a read touches one block or two.
                const SInt64 position = SInt64((index * 7919 + round * 104729) % data.size());
                const UInt32 count = UInt32(1 + (index * 31 + round * 977) % (3 * kBlock));
                std::vector<char> buffer(count);
                UInt32 got = 0;
                // Near the end of the file fewer bytes than asked for are correct, so the expected
                // count is the smaller of the request and what is left.
                if (file.SetFilePointer(position, FilePointerMoveMethod::kBegin) != kSuccess ||
                    file.Read(buffer.data(), count, got) != kSuccess ||
                    std::memcmp(buffer.data(), data.data() + position, got) != 0 ||
                    got != std::min<UInt64>(count, data.size() - UInt64(position)))
                    ++mismatches;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Each thread's File is destroyed when its lambda returns, so after the joins no pin may be
    // left, however the threads interleaved.
    EXPECT_EQ(mFactory->OutstandingPins(), 0);
    // The file has 17 blocks, 16 full ones and a partial one. Threads that miss at the same time
    // may each load and add a block, but nothing is purged here, so one thread adds a given block
    // at most once: 8 * 17 = 136.
    EXPECT_LE(mFactory->Calls("Add").size(), 8u * 17u);
}

// A read is served from the block last used exactly when it ends inside that
// block and before the end of the file; anything else asks the buffer.
TEST_F(FileBlockCacheTest, ReadsInsideTheHeldBlockAskNothingAndTheRestLooksUp) {
    const std::string data = PatternBytes(2 * kBlock + 300);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    File file;
    file.SetBufferSize(kBlock);
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    const SInt64 last = SInt64(2 * kBlock);
    const SInt64 end = SInt64(data.size());
    struct Case {
        SInt64 held;  // the block read just before
        SInt64 position;
        UInt32 count;
        std::vector<SInt64> lookups;  // the blocks the buffer is asked for
    };
    // The file ends at 131372. A count that runs past that is served up to the end: at 131362,
    // asking for 100 gives 10 bytes without a lookup. In the row that starts before the held
    // block, the block at 65536 is asked for again, because reading block 0 first replaced it as
    // the held one.
    const Case cases[] = {
        {0, 0, UInt32(kBlock), {}},                                  // the whole block
        {0, SInt64(kBlock) - 1, 1, {}},                              // its last byte
        {0, SInt64(kBlock) - 1, 2, {SInt64(kBlock)}},                // one byte over
        {0, 100, 0, {}},                                             // nothing asked for
        {SInt64(kBlock), SInt64(kBlock) - 10, 20, {0, SInt64(kBlock)}},  // starts before the held block
        {SInt64(kBlock), 5, 10, {0}},                                // an earlier block
        {last, last + 100, 200, {}},                                 // ends at the end of the file
        {last, last + 290, 100, {}},                                 // cut at the end, no zeros
        {last, end, 4096, {}},                                       // at the end
        {last, last + 299, UInt32(kBlock), {}},                      // the last byte of the file
    };
    for (const Case& test : cases) {
        SCOPED_TRACE("held " + std::to_string(test.held) + " position " + std::to_string(test.position) + " count " +
                     std::to_string(test.count));
        // Makes test.held the block last used. Its own calls are cleared before the read under
        // test, which also shows that moving the file pointer does not drop the held block.
        ASSERT_EQ(ReadAt(file, test.held, 1), data.substr(std::size_t(test.held), 1));
        mFactory->ClearCalls();
        Result result = eUnknown;
        // substr cuts at the end of the data just as the File does, and gives an empty string for
        // a position exactly at the end.
        const std::string expected = data.substr(std::size_t(test.position), test.count);
        EXPECT_EQ(ReadAt(file, test.position, test.count, &result), expected);
        EXPECT_EQ(result, kSuccess);
        SInt64 position = -1;
        ASSERT_EQ(file.GetFilePointer(position), kSuccess);
        EXPECT_EQ(position, test.position + SInt64(expected.size()));
        std::vector<SInt64> lookups;
        // Only lookups count here. Whether a lookup hits or leads to a load depends on the rows
        // before it.
        for (const Call& call : mFactory->Calls("Find")) lookups.push_back(call.offset);
        EXPECT_EQ(lookups, test.lookups);
    }
}

// The held block belongs to one open: what the file cannot do as a reader
// leaves it alone, and a new open, of this file or another, starts afresh.
TEST_F(FileBlockCacheTest, TheHeldBlockLastsForOneOpen) {
    const std::string data = PatternBytes(kBlock + 50);
    std::string other = data;
    // Inverting the bits makes the two files differ in every byte, so a single stale byte would
    // fail the comparison at the end.
    for (char& byte : other) byte = char(~byte);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    ASSERT_TRUE(WriteBytes(mDirectory.Native("g"), other));
    File file;
    file.SetBufferSize(kBlock);
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    EXPECT_EQ(ReadAt(file, 0, 100), data.substr(0, 100));

    // A reader cannot write or cut its file; it reads on where it was.
    UInt32 written = 0;
    // Neither refused call may move the position or drop the block: the next read continues at
    // 100, where the first one stopped.
    EXPECT_FALSE(ResultSucceeded(file.Write("xyz", 3, written)));
    EXPECT_FALSE(ResultSucceeded(file.SetEndOfFile()));
    char bytes[100];
    UInt32 got = 0;
    ASSERT_EQ(file.Read(bytes, sizeof bytes, got), kSuccess);
    EXPECT_EQ(std::string(bytes, got), data.substr(100, 100));
    EXPECT_EQ(file.SizeOnDisk(), data.size());

    // Another writer changes the first block and cuts the file: within this
    // open the held block and the known length stand (no system call).
    const std::string changed(200, 'z');
    const int descriptor = ::open(mDirectory.Native("f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // The disk now starts with 200 changed bytes and ends at 1000, while the File goes on serving
    // the old bytes from the block it holds.
    ASSERT_EQ(::pwrite(descriptor, changed.data(), changed.size(), 0), ssize_t(changed.size()));
    ASSERT_EQ(::ftruncate(descriptor, 1000), 0);
    ::close(descriptor);
    EXPECT_EQ(ReadAt(file, 0, 300), data.substr(0, 300));

    // Closed and opened again, on the file the host no longer holds and on
    // another file, the bytes are those on disk now.
    file.Close();
    mFactory->Purge();
    // The length is now 1000, so the identity differs from that of the first open as well, and the
    // buffer starts with no blocks for it.
    ASSERT_EQ(OpenCached(file, "f"), kSuccess);
    EXPECT_EQ(ReadAt(file, 0, 300), changed + data.substr(200, 100));
    // Only 900 to 999 are left, so 100 of the 300 bytes arrive: the new length is in force.
    EXPECT_EQ(ReadAt(file, 900, 300), data.substr(900, 100));
    file.Close();
    ASSERT_EQ(OpenCached(file, "g"), kSuccess);
    EXPECT_EQ(ReadAt(file, 0, 300), other.substr(0, 300));
}

// Sequential reads of many sizes on several threads at once, each with its
// own File over shared blocks, some with a block size that is no power of two.
TEST_F(FileBlockCacheTest, SequentialReadersOnThreadsGetTheFileBytes) {
    const std::string data = PatternBytes(5 * kBlock + 777);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("f"), data));
    const UInt32 sizes[] = {4096, 4093, 1, UInt32(kBlock) + 7, 100000, 17};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < 6; ++index)
        threads.emplace_back([&, index] {
            File file;
            // Both block sizes meet in one SharedFile at offset 0. The size added first stays
            // there; Files using the other size miss, load the block from disk and carry on with
            // their own copy. This exercises the size check in FindBlock and the first-wins rule
            // in AddBlock.
            file.SetBufferSize(index % 2 == 0 ? UInt32(kBlock) : 100000);
            if (!ResultSucceeded(OpenCached(file, "f"))) {
                ++mismatches;
                return;
            }
            std::string read;
            // Has to hold the largest entry of sizes, 100000 bytes.
            std::vector<char> buffer(200000);
            for (int step = 0;; ++step) {
                // Each thread enters the list at a different place. One round through it asks for
                // 173750 bytes, so two rounds cover the 328457-byte file with block boundaries
                // falling at varying points within the reads.
                const UInt32 count = sizes[(index + step) % (sizeof sizes / sizeof sizes[0])];
                UInt32 got = 0;
                if (file.Read(buffer.data(), count, got) != kSuccess) {
                    ++mismatches;
                    return;
                }
                // Success with no bytes is how the end of the file shows; the loop has no other
                // regular exit.
                if (got == 0) break;
                read.append(buffer.data(), got);
            }
            // Comparing the whole string catches skipped, repeated and misplaced bytes as well as
            // wrong ones.
            if (read != data) ++mismatches;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
