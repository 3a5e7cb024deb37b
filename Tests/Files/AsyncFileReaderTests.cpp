// Tesk::AsyncFileReader on real files, through both reading services (io_uring
// and the pread pool): whole and random reads compared byte for byte, reads
// past the end, the low-water mark, failures, Close racing completions, routines
// that queue, wait or destroy their reader, reopening, contracts and the
// open-files limit.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/FileTestSupport.h"
#include "Fixtures/Sanitizers.h"
#include "nuvacore/config/Error.h"
#include "nuvacore/debug/DebugDatabase.h"
#include "TeskAsyncFileReader.h"
#include "TeskException.h"

using namespace Tesk;
using namespace FileTestSupport;

namespace {

nuvacore::debug::DebugDatabase& Settings() { return nuvacore::debug::DebugDatabase::Instance(); }

// What one routine call saw.
struct Completion {
    std::atomic<int> mCalls{0};
    const AsyncFileReader* mReader = nullptr;
    UInt64 mOffset = 0;
    UInt32 mRequested = 0;
    UInt32 mBytesRead = 0;
    void* mBuffer = nullptr;
    void* mContext2 = nullptr;
    void* mContext3 = nullptr;
    Result mResult = 1;
    std::string mThreadName;
};

std::string CurrentThreadName() {
    char name[32] = {};
    (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// Context 1 is the Completion to fill.
void Record(AsyncFileReader const* inReader, UInt64 inOffset, UInt32 inRequested, UInt32 inBytesRead,
            void* inBuffer, void* inContext1, void* inContext2, void* inContext3, Result inResult) {
    Completion& completion = *static_cast<Completion*>(inContext1);
    completion.mReader = inReader;
    completion.mOffset = inOffset;
    completion.mRequested = inRequested;
    completion.mBytesRead = inBytesRead;
    completion.mBuffer = inBuffer;
    completion.mContext2 = inContext2;
    completion.mContext3 = inContext3;
    completion.mResult = inResult;
    completion.mThreadName = CurrentThreadName();
    completion.mCalls.fetch_add(1);
}

// The bytes of inFile that a read of inLength at inOffset should bring.
std::string Expected(const std::string& inFile, UInt64 inOffset, UInt32 inLength) {
    if (inOffset >= inFile.size()) return std::string();
    return inFile.substr(static_cast<std::size_t>(inOffset), inLength);
}

int CountOpenDescriptors() {
    int count = 0;
    for (int descriptor = 0; descriptor < 4096; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) != -1) ++count;
    return count;
}

// Writes the file's data to the disk and drops its pages from the page cache.
void DropCachedPages(const std::string& inNativePath) {
    const int descriptor = ::open(inNativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    (void)::fdatasync(descriptor);
    (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    ::close(descriptor);
}

bool HasIOUringDescriptor() {
    char target[256];
    for (int descriptor = 0; descriptor < 4096; ++descriptor) {
        const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == "anon_inode:[io_uring]") return true;
    }
    return false;
}

// True when the kernel lets this process set up an io_uring instance.
bool KernelOffersIOUring() {
    io_uring_params params = {};
    const long descriptor = ::syscall(__NR_io_uring_setup, 1, &params);
    if (descriptor < 0) return false;
    ::close(static_cast<int>(descriptor));
    return true;
}

// Runs with one reading service: the parameter is "Tesk.AsyncUseThreadPool".
class AsyncFileReaderTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDirectory.IsValid());
        Settings().SetEntry("Tesk.AsyncUseThreadPool", GetParam() ? "true" : "false");
    }
    void TearDown() override {
        for (const char* key : {"Tesk.AsyncUseThreadPool", "Tesk.AsyncBlockSize", "Tesk.NoCache"})
            Settings().RemoveEntry(key);
    }

    // Writes inBytes as inName and opens ioReader on it.
    void OpenOn(AsyncFileReader& ioReader, const std::string& inName, const std::string& inBytes) {
        ASSERT_TRUE(WriteBytes(mDirectory.Native(inName), inBytes));
        ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path(inName), ioReader), kSuccess);
        ASSERT_TRUE(ioReader.IsOpen());
    }

    ScTemporaryDirectory mDirectory;
    ScCaptureDisplays mDisplays;
};

INSTANTIATE_TEST_SUITE_P(Services, AsyncFileReaderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& inInfo) {
                             return std::string(inInfo.param ? "PreadPool" : "IOUring");
                         });

} // namespace

TEST_P(AsyncFileReaderTest, WholeFileArrivesOnceOnAWorkerThread) {
    const std::string bytes = PatternBytes(3 * 1024 * 1024 + 123);
    AsyncFileReader reader;
    OpenOn(reader, "whole.bin", bytes);
    EXPECT_GT(reader.GetBlockSize(), 0u);
    if (!GetParam() && KernelOffersIOUring()) {
        EXPECT_TRUE(HasIOUringDescriptor()) << "io_uring really in use";
    }

    std::vector<char> buffer(bytes.size() + 16, '\x5A');
    Completion completion;
    int second = 2, third = 3;
    ASSERT_EQ(reader.QueueReadRequest(0, static_cast<UInt32>(bytes.size()), buffer.data(), Record, &completion,
                                      &second, &third),
              kSuccess);
    reader.WaitForPendingReads();
    // The wait covers the routine itself: no allowance needed.
    ASSERT_EQ(completion.mCalls.load(), 1);
    EXPECT_EQ(completion.mResult, kSuccess);
    EXPECT_EQ(completion.mBytesRead, bytes.size());
    EXPECT_EQ(completion.mRequested, bytes.size());
    EXPECT_EQ(completion.mOffset, 0u);
    EXPECT_EQ(completion.mReader, &reader);
    EXPECT_EQ(completion.mBuffer, buffer.data());
    EXPECT_EQ(completion.mContext2, &second);
    EXPECT_EQ(completion.mContext3, &third);
    EXPECT_EQ(completion.mThreadName, "Tesk.AsyncRead");
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
    EXPECT_EQ(buffer[bytes.size()], '\x5A') << "nothing written past the bytes read";
}

TEST_P(AsyncFileReaderTest, RangesAtAndPastTheEnd) {
    const std::string bytes = PatternBytes(100000);
    AsyncFileReader reader;
    OpenOn(reader, "ends.bin", bytes);
    struct Case {
        UInt64 offset;
        UInt32 length;
    };
    const Case cases[] = {
        {0, 0},                           // nothing asked
        {99990, 100},                     // runs past the end: the 10 bytes that exist
        {100000, 10},                     // starts at the end
        {5000000, 4096},                  // starts far beyond it
        {UINT64_MAX - 10, 4096},          // beyond any file offset
        {static_cast<UInt64>(INT64_MAX), 1},
        {0, 100000},                      // exactly the file
        {1, 0xFFFFFFFFu},                 // a 4 GiB request over a small file
    };
    constexpr std::size_t kCount = sizeof cases / sizeof cases[0];
    std::vector<std::vector<char>> buffers(kCount);
    std::vector<Completion> completions(kCount);
    for (std::size_t index = 0; index < kCount; ++index) {
        // The buffer needs room only for what exists.
        buffers[index].resize(std::min<std::size_t>(cases[index].length, bytes.size()) + 1);
        ASSERT_EQ(reader.QueueReadRequest(cases[index].offset, cases[index].length, buffers[index].data(), Record,
                                          &completions[index], nullptr, nullptr),
                  kSuccess);
    }
    reader.Close();
    for (std::size_t index = 0; index < kCount; ++index) {
        SCOPED_TRACE("case " + std::to_string(index));
        const std::string expected = Expected(bytes, cases[index].offset, cases[index].length);
        ASSERT_EQ(completions[index].mCalls.load(), 1);
        EXPECT_EQ(completions[index].mResult, kSuccess);
        EXPECT_EQ(completions[index].mRequested, cases[index].length);
        ASSERT_EQ(completions[index].mBytesRead, expected.size());
        EXPECT_EQ(std::string(buffers[index].data(), expected.size()), expected);
    }
}

TEST_P(AsyncFileReaderTest, RandomRequestsFromSeveralThreadsArriveByteForByte) {
    const std::string bytes = PatternBytes(4 * 1024 * 1024 + 4321);
    AsyncFileReader reader;
    OpenOn(reader, "random.bin", bytes);

    // Out of the page cache, so that the reads take a while, and more of them
    // at once than the io_uring rings' completion queues hold: some wait their turn.
    DropCachedPages(mDirectory.Native("random.bin"));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1000;
    struct Slot {
        UInt64 offset = 0;
        UInt32 length = 0;
        std::vector<char> buffer;
        Completion completion;
    };
    std::vector<Slot> slots(kThreads * kPerThread);
    std::mt19937_64 random(20240611);
    for (Slot& slot : slots) {
        slot.offset = random() % (bytes.size() + 65536);  // some past the end
        slot.length = static_cast<UInt32>(random() % 16384);
        if (random() % 100 == 0) slot.length = 1024 * 1024 + static_cast<UInt32>(random() % 1000);
        slot.buffer.resize(slot.length);
    }
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int index = thread * kPerThread; index < (thread + 1) * kPerThread; ++index) {
                Slot& slot = slots[static_cast<std::size_t>(index)];
                if (reader.QueueReadRequest(slot.offset, slot.length, slot.buffer.data(), Record, &slot.completion,
                                            nullptr, nullptr) != kSuccess)
                    refused.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    reader.WaitForPendingReads();
    EXPECT_EQ(refused.load(), 0);
    for (std::size_t index = 0; index < slots.size(); ++index) {
        const Slot& slot = slots[index];
        const std::string expected = Expected(bytes, slot.offset, slot.length);
        ASSERT_EQ(slot.completion.mCalls.load(), 1) << "request " << index;
        ASSERT_EQ(slot.completion.mResult, kSuccess) << "request " << index;
        ASSERT_EQ(slot.completion.mBytesRead, expected.size()) << "request " << index;
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), slot.buffer.begin())) << "request " << index;
    }
}

TEST_P(AsyncFileReaderTest, LowWaterMarkKeepsTheData) {
    const std::string bytes = PatternBytes(1024 * 1024 + 77);
    // Marks smaller and larger than the requests, and settings that mean none.
    for (const char* bound : {"1000", "4096", "65537", "0", "-5", "lots", "99999999999"}) {
        SCOPED_TRACE(std::string("Tesk.AsyncBlockSize = ") + bound);
        Settings().SetEntry("Tesk.AsyncBlockSize", bound);
        AsyncFileReader reader;
        OpenOn(reader, "bounded.bin", bytes);
        std::vector<char> whole(bytes.size() + 100), tail(50000);
        Completion wholeDone, tailDone;
        ASSERT_EQ(reader.QueueReadRequest(0, static_cast<UInt32>(whole.size()), whole.data(), Record, &wholeDone,
                                          nullptr, nullptr),
                  kSuccess);
        ASSERT_EQ(reader.QueueReadRequest(bytes.size() - 12345, 50000, tail.data(), Record, &tailDone, nullptr,
                                          nullptr),
                  kSuccess);
        reader.WaitForPendingReads();
        ASSERT_EQ(wholeDone.mCalls.load(), 1);
        EXPECT_EQ(wholeDone.mResult, kSuccess);
        ASSERT_EQ(wholeDone.mBytesRead, bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
        ASSERT_EQ(tailDone.mCalls.load(), 1);
        ASSERT_EQ(tailDone.mBytesRead, 12345u);
        EXPECT_EQ(std::string(tail.data(), 12345), bytes.substr(bytes.size() - 12345));
    }
}

TEST_P(AsyncFileReaderTest, AFailedReadAnswersUnknownWithNoBytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::string bytes = PatternBytes(static_cast<std::size_t>(page) * 4);
    AsyncFileReader reader;
    OpenOn(reader, "fault.bin", bytes);
    // One writable page followed by one that cannot be written: the first
    // page arrives, then the read fails.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* area = static_cast<char*>(mapped);
    ASSERT_EQ(::mprotect(area + page, static_cast<std::size_t>(page), PROT_NONE), 0);

    for (const char* bound : {"0", "512"}) {
        SCOPED_TRACE(std::string("Tesk.AsyncBlockSize = ") + bound);
        Settings().SetEntry("Tesk.AsyncBlockSize", bound);
        ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("fault.bin"), reader), kSuccess);
        Completion partly, wholly;
        ASSERT_EQ(reader.QueueReadRequest(0, static_cast<UInt32>(page * 2), area, Record, &partly, nullptr, nullptr),
                  kSuccess);
        ASSERT_EQ(reader.QueueReadRequest(0, 100, area + page, Record, &wholly, nullptr, nullptr), kSuccess);
        reader.Close();
        ASSERT_EQ(partly.mCalls.load(), 1);
        EXPECT_EQ(partly.mResult, eUnknown);
        EXPECT_EQ(partly.mBytesRead, 0u) << "0 after a failure, though part was copied";
        EXPECT_EQ(std::memcmp(area, bytes.data(), static_cast<std::size_t>(page)), 0);
        ASSERT_EQ(wholly.mCalls.load(), 1);
        EXPECT_EQ(wholly.mResult, eUnknown);
        EXPECT_EQ(wholly.mBytesRead, 0u);
    }
    ::munmap(mapped, static_cast<std::size_t>(page) * 2);

    // A real I/O error: offset 0 of this process's memory is not mapped.
    (void)AsyncFileReader::Open(ToString("/proc/self/mem"), reader);
    ASSERT_TRUE(reader.IsOpen());
    Completion unmapped;
    char small[16];
    ASSERT_EQ(reader.QueueReadRequest(0, sizeof small, small, Record, &unmapped, nullptr, nullptr), kSuccess);
    reader.WaitForPendingReads();
    ASSERT_EQ(unmapped.mCalls.load(), 1);
    EXPECT_EQ(unmapped.mResult, eUnknown);
    EXPECT_EQ(unmapped.mBytesRead, 0u);
}

namespace {

// Context 1 is a counter; context 2 the expected bytes of the file; checks
// the data, then dawdles a little so that Close meets running routines.
void CheckAndCount(AsyncFileReader const*, UInt64 inOffset, UInt32 inRequested, UInt32 inBytesRead, void* inBuffer,
                   void* inContext1, void* inContext2, void*, Result inResult) {
    const std::string& file = *static_cast<const std::string*>(inContext2);
    const std::string expected = Expected(file, inOffset, inRequested);
    const bool good = inResult == kSuccess && inBytesRead == expected.size() &&
                      std::memcmp(inBuffer, expected.data(), expected.size()) == 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    static_cast<std::atomic<int>*>(inContext1)->fetch_add(good ? 1 : 1000000);
}

} // namespace

TEST_P(AsyncFileReaderTest, CloseAndDestructionWaitForEveryRoutine) {
    const std::string bytes = PatternBytes(2 * 1024 * 1024);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("race.bin"), bytes));
    {
        AsyncFileReader first; // sets up the reading service, which keeps a descriptor of its own
        ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("race.bin"), first), kSuccess);
    }
    const int descriptorsBefore = CountOpenDescriptors();
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        constexpr int kRequests = 64;
        std::vector<std::vector<char>> buffers(kRequests, std::vector<char>(70000));
        std::atomic<int> good{0};
        {
            AsyncFileReader reader;
            ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("race.bin"), reader), kSuccess);
            for (int index = 0; index < kRequests; ++index)
                ASSERT_EQ(reader.QueueReadRequest(random() % (bytes.size() + 1000), 70000,
                                                  buffers[static_cast<std::size_t>(index)].data(), CheckAndCount,
                                                  &good, const_cast<std::string*>(&bytes), nullptr),
                          kSuccess);
            if (round % 2 == 0) {
                reader.Close();
                // Every routine has returned: the buffers and counter may go now.
                EXPECT_EQ(good.load(), kRequests);
                EXPECT_FALSE(reader.IsOpen());
                reader.Close(); // again: nothing
            }
            // Odd rounds: the destructor waits.
        }
        EXPECT_EQ(good.load(), kRequests);
    }
    // Not more than before: the other back end's service of an earlier test may
    // still be closing its own descriptors while this one counts.
    EXPECT_LE(CountOpenDescriptors(), descriptorsBefore) << "every descriptor closed";
}

TEST_P(AsyncFileReaderTest, CloseFromAnotherThreadRacesTheLastCompletions) {
    const std::string bytes = PatternBytes(1024 * 1024);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("racing.bin"), bytes));
    for (int round = 0; round < 30; ++round) {
        AsyncFileReader reader;
        ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("racing.bin"), reader), kSuccess);
        std::vector<std::vector<char>> buffers(32, std::vector<char>(40000));
        std::atomic<int> good{0};
        std::atomic<bool> queued{false};
        std::thread closer([&] {
            while (!queued.load()) std::this_thread::yield();
            reader.Close();
        });
        for (std::size_t index = 0; index < buffers.size(); ++index)
            ASSERT_EQ(reader.QueueReadRequest(index * 33333, 40000, buffers[index].data(), CheckAndCount, &good,
                                              const_cast<std::string*>(&bytes), nullptr),
                      kSuccess);
        queued.store(true);
        closer.join();
        ASSERT_EQ(good.load(), 32) << "round " << round;
    }
}

namespace {

// A chain: each routine queues the next block until the file is read, from
// inside the routine. Context 1 is the chain's state.
struct Chain {
    AsyncFileReader* mReader = nullptr;
    std::vector<char> mBuffer;
    UInt32 mBlock = 0;
    std::atomic<int> mCalls{0};
    std::atomic<int> mFailures{0};
    std::atomic<bool> mDone{false};
};

void ReadNextBlock(AsyncFileReader const*, UInt64 inOffset, UInt32, UInt32 inBytesRead, void*, void* inContext1,
                   void*, void*, Result inResult) {
    Chain& chain = *static_cast<Chain*>(inContext1);
    chain.mCalls.fetch_add(1);
    if (inResult != kSuccess) chain.mFailures.fetch_add(1);
    const UInt64 next = inOffset + inBytesRead;
    if (inBytesRead == 0 || next >= chain.mBuffer.size()) {
        chain.mDone.store(true);
        return;
    }
    if (chain.mReader->QueueReadRequest(next, chain.mBlock, chain.mBuffer.data() + next, ReadNextBlock, &chain,
                                        nullptr, nullptr) != kSuccess)
        chain.mFailures.fetch_add(1);
}

// Waits for its own reader from inside its routine, then destroys it there.
void WaitThenDestroyOwnReader(AsyncFileReader const* inReader, UInt64, UInt32, UInt32, void*, void* inContext1,
                              void*, void*, Result) {
    AsyncFileReader* reader = const_cast<AsyncFileReader*>(inReader);
    reader->WaitForPendingReads();
    delete reader;
    static_cast<std::atomic<int>*>(inContext1)->fetch_add(1);
}

} // namespace

TEST_P(AsyncFileReaderTest, RoutinesMayQueueWaitAndDestroyTheirReader) {
    const std::string bytes = PatternBytes(512 * 1024 + 5);
    AsyncFileReader reader;
    OpenOn(reader, "chain.bin", bytes);
    // From the page cache, then from the disk (the reads then wait in the kernel).
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        if (!cached) DropCachedPages(mDirectory.Native("chain.bin"));
        Chain chain;
        chain.mReader = &reader;
        chain.mBuffer.resize(bytes.size());
        chain.mBlock = 10000;
        ASSERT_EQ(
            reader.QueueReadRequest(0, chain.mBlock, chain.mBuffer.data(), ReadNextBlock, &chain, nullptr, nullptr),
            kSuccess);
        // The wait covers requests queued by routines before they returned.
        reader.WaitForPendingReads();
        EXPECT_TRUE(chain.mDone.load());
        EXPECT_EQ(chain.mFailures.load(), 0);
        EXPECT_EQ(chain.mCalls.load(), static_cast<int>((bytes.size() + chain.mBlock - 1) / chain.mBlock));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), chain.mBuffer.begin()));
    }

    // A routine that waits for its own reader does not wait for itself, and may delete it.
    std::atomic<int> destroyed{0};
    auto* doomed = new AsyncFileReader();
    ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("chain.bin"), *doomed), kSuccess);
    char byte = 0;
    ASSERT_EQ(doomed->QueueReadRequest(0, 1, &byte, WaitThenDestroyOwnReader, &destroyed, nullptr, nullptr), kSuccess);
    for (int wait = 0; wait < 10000 && destroyed.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(destroyed.load(), 1);
}

namespace {

// Context 1 is a FanOut: queues its reads, waits for them inside the routine
// and notes what it found once the wait returned.
struct FanOut {
    AsyncFileReader* mReader = nullptr;
    const std::string* mFile = nullptr;
    std::vector<std::vector<char>> mBuffers;
    std::atomic<int> mGood{0};
    std::atomic<int> mGoodWhenWaited{-1};
};

void QueueThenWait(AsyncFileReader const*, UInt64, UInt32, UInt32, void*, void* inContext1, void*, void*, Result) {
    FanOut& fan = *static_cast<FanOut*>(inContext1);
    for (std::size_t index = 0; index < fan.mBuffers.size(); ++index)
        if (fan.mReader->QueueReadRequest(index * 30011, static_cast<UInt32>(fan.mBuffers[index].size()),
                                          fan.mBuffers[index].data(), CheckAndCount, &fan.mGood,
                                          const_cast<std::string*>(fan.mFile), nullptr) != kSuccess)
            return;
    fan.mReader->WaitForPendingReads();
    fan.mGoodWhenWaited.store(fan.mGood.load());
}

} // namespace

// A routine that waits for reads it queued itself: its thread may be the one
// that has to answer them, and must go on doing so while the routine waits.
TEST_P(AsyncFileReaderTest, ARoutineMayWaitForReadsItQueued) {
    const std::string bytes = PatternBytes(2 * 1024 * 1024);
    AsyncFileReader reader;
    OpenOn(reader, "fan.bin", bytes);
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        if (!cached) DropCachedPages(mDirectory.Native("fan.bin"));
        FanOut fan;
        fan.mReader = &reader;
        fan.mFile = &bytes;
        fan.mBuffers.assign(40, std::vector<char>(50000));
        char byte = 0;
        ASSERT_EQ(reader.QueueReadRequest(0, 1, &byte, QueueThenWait, &fan, nullptr, nullptr), kSuccess);
        reader.WaitForPendingReads();
        EXPECT_EQ(fan.mGoodWhenWaited.load(), 40) << "the routine's wait covered every read it queued";
        EXPECT_EQ(fan.mGood.load(), 40);
    }
}

TEST_P(AsyncFileReaderTest, RequestsFromThreadsThatEndAtOnce) {
    const std::string bytes = PatternBytes(8 * 1024 * 1024);
    AsyncFileReader reader;
    OpenOn(reader, "leavers.bin", bytes);
    // Out of the page cache, so that the reads are still under way when their threads end.
    DropCachedPages(mDirectory.Native("leavers.bin"));
    constexpr int kThreads = 16;
    std::vector<std::vector<char>> buffers(kThreads, std::vector<char>(bytes.size() / kThreads));
    std::vector<Completion> completions(kThreads);
    for (int thread = 0; thread < kThreads; ++thread) {
        // Each thread queues one read and ends before it can have finished.
        std::thread([&, thread] {
            const std::size_t size = buffers[0].size();
            ASSERT_EQ(reader.QueueReadRequest(thread * size, static_cast<UInt32>(size),
                                              buffers[static_cast<std::size_t>(thread)].data(), Record,
                                              &completions[static_cast<std::size_t>(thread)], nullptr, nullptr),
                      kSuccess);
        }).join();
    }
    reader.WaitForPendingReads();
    for (std::size_t thread = 0; thread < kThreads; ++thread) {
        const std::size_t size = buffers[0].size();
        ASSERT_EQ(completions[thread].mCalls.load(), 1);
        EXPECT_EQ(completions[thread].mResult, kSuccess);
        ASSERT_EQ(completions[thread].mBytesRead, size);
        EXPECT_TRUE(std::equal(buffers[thread].begin(), buffers[thread].end(), bytes.begin() + thread * size));
    }
}

TEST_P(AsyncFileReaderTest, ReopenReadsTheNewFile) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("first"), "first file"));
    ASSERT_TRUE(WriteBytes(mDirectory.Native("second"), "the second file"));
    AsyncFileReader reader;
    for (const char* name : {"first", "second", "first"}) {
        ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path(name), reader), kSuccess);
        char buffer[64] = {};
        Completion completion;
        ASSERT_EQ(reader.QueueReadRequest(0, sizeof buffer, buffer, Record, &completion, nullptr, nullptr), kSuccess);
        reader.Close();
        ASSERT_EQ(completion.mCalls.load(), 1);
        EXPECT_EQ(std::string(buffer, completion.mBytesRead), ReadBytes(mDirectory.Native(name)));
    }
}

TEST_P(AsyncFileReaderTest, OpenFailuresLeaveTheReaderClosed) {
    ASSERT_EQ(::mkdir(mDirectory.Native("folder").c_str(), 0755), 0);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("file"), "file"));
    AsyncFileReader reader;
    // -1 only where nothing exists, a missing or non-directory step on the way included.
    EXPECT_EQ(AsyncFileReader::Open(mDirectory.Path("never-created"), reader), kNothingAtPath);
    EXPECT_EQ(AsyncFileReader::Open(mDirectory.Path("gone/never-created"), reader), kNothingAtPath);
    EXPECT_EQ(AsyncFileReader::Open(mDirectory.Path("file/below"), reader), kNothingAtPath);
    EXPECT_EQ(AsyncFileReader::Open(String(), reader), kNothingAtPath);
    // A directory is there: -1 as well, with the system's reason kept.
    for (const char* name : {"folder", "folder/"}) {
        SCOPED_TRACE(name);
        ClearLastSystemError();
        EXPECT_EQ(AsyncFileReader::Open(mDirectory.Path(name), reader), kNothingAtPath);
        EXPECT_EQ(GetLastSystemErrorText(), "is a directory");
        EXPECT_EQ(GetLastSystemErrorPath(), mDirectory.Native(name));
    }
    EXPECT_FALSE(reader.IsOpen());
    // Nothing queued: both return at once; Close of a reader never opened does nothing.
    reader.WaitForPendingReads();
    reader.Close();
    EXPECT_TRUE(mDisplays.Texts().empty());
}

// Every request names an offset: what has none is refused at once, the open
// never waiting for a writer, with the reason recorded and the reader closed.
TEST_P(AsyncFileReaderTest, WhatCannotBeReadByPositionIsRefusedAtOnce) {
    const std::string fifo = mDirectory.Native("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    AsyncFileReader reader;
    Result opened = kSuccess;
    std::string reason, item;  // the last system error is the calling thread's
    ASSERT_TRUE(ReturnsWithoutThePeer(fifo, [&] {
        opened = AsyncFileReader::Open(mDirectory.Path("fifo"), reader);
        reason = GetLastSystemErrorText();
        item = GetLastSystemErrorPath();
    }));
    EXPECT_EQ(opened, eUnknown);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reason, "illegal seek");
    EXPECT_EQ(item, fifo);
    // A device that has offsets is read as a file is.
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(AsyncFileReader::Open(ToString("/dev/zero"), reader), kSuccess);
    Completion completion;
    ASSERT_EQ(reader.QueueReadRequest(4096, sizeof buffer, buffer, Record, &completion, nullptr, nullptr), kSuccess);
    reader.Close();
    EXPECT_EQ(completion.mBytesRead, sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    EXPECT_TRUE(mDisplays.Texts().empty());
}

// As a user whom the permissions bind (nobody, when the tests run as root): a
// file that may not be read and one below a directory that may not be searched
// answer eAccessDenied with the reason and the path recorded, not -1.
TEST_P(AsyncFileReaderTest, OpenKeepsAPermissionFailure) {
    ASSERT_EQ(::chmod(mDirectory.Native("").c_str(), 0755), 0);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("locked"), "secret"));
    ASSERT_EQ(::chmod(mDirectory.Native("locked").c_str(), 0), 0);
    ASSERT_EQ(::mkdir(mDirectory.Native("closed").c_str(), 0700), 0);
    ASSERT_TRUE(WriteBytes(mDirectory.Native("closed/inside"), "inside"));
    const struct Case {
        const char* name;
        int step; // what the child's exit code names on failure
    } cases[] = {{"locked", 10}, {"closed/inside", 20}};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        for (const Case& c : cases) {
            AsyncFileReader reader;
            ClearLastSystemError();
            if (AsyncFileReader::Open(mDirectory.Path(c.name), reader) != eAccessDenied) ::_exit(c.step + 1);
            if (reader.IsOpen()) ::_exit(c.step + 2);
            if (GetLastSystemErrorText() != "permission denied") ::_exit(c.step + 3);
            if (GetLastSystemErrorPath() != mDirectory.Native(c.name)) ::_exit(c.step + 4);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1x: the unreadable file, 2x: below the unsearchable directory; "
                                         "x = 1 result, 2 left open, 3 reason, 4 path";
}

TEST_P(AsyncFileReaderTest, ARelativePathOpensAgainstTheCurrentDirectory) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("relative.bin"), "relative"));
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(mDirectory.Native("").c_str()), 0);
    AsyncFileReader reader;
    const Result opened = AsyncFileReader::Open(ToString("relative.bin"), reader);
    ASSERT_EQ(::chdir(previous), 0);
    // The volume is that of the file, found from its absolute path.
    EXPECT_EQ(opened, kSuccess);
    char buffer[16] = {};
    Completion completion;
    ASSERT_EQ(reader.QueueReadRequest(0, sizeof buffer, buffer, Record, &completion, nullptr, nullptr), kSuccess);
    reader.Close();
    EXPECT_EQ(std::string(buffer, completion.mBytesRead), "relative");
}

TEST_P(AsyncFileReaderTest, ContractsOnOpenAndQueue) {
    ASSERT_TRUE(WriteBytes(mDirectory.Native("a"), "alpha"));
    ASSERT_TRUE(WriteBytes(mDirectory.Native("b"), "bravo"));
    AsyncFileReader reader;
    Completion never;
    char buffer[8] = {};

    // Queueing on a closed reader: a contract violation, then eUnknown, and no routine.
    {
        NuvaErrorManager manager;
        nuvacore::config::ErrorManager* previous = nuvacore::config::SetErrorManager(&manager);
        try {
            (void)reader.QueueReadRequest(0, 1, buffer, Record, &never, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const NuvaException& exception) {
            EXPECT_EQ(exception.ID(), 25);
            EXPECT_EQ(exception.Package(), 105u);
        }
        nuvacore::config::SetErrorManager(previous);
    }
    EXPECT_EQ(reader.QueueReadRequest(0, 1, buffer, Record, &never, nullptr, nullptr), eUnknown);
    ASSERT_EQ(mDisplays.Texts().size(), 2u);
    EXPECT_NE(mDisplays.Texts()[0].find("mImpl->mIOChannel != 0"), std::string::npos);
    mDisplays.Clear();

    // Opening an open reader: a contract violation; going on closes the old file first.
    ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("a"), reader), kSuccess);
    {
        NuvaErrorManager manager;
        nuvacore::config::ErrorManager* previous = nuvacore::config::SetErrorManager(&manager);
        EXPECT_THROW((void)AsyncFileReader::Open(mDirectory.Path("b"), reader), NuvaException);
        nuvacore::config::SetErrorManager(previous);
    }
    ASSERT_EQ(mDisplays.Texts().size(), 1u);
    EXPECT_NE(mDisplays.Texts()[0].find("ioOpenedAsyncFileReader.mImpl->mIOChannel == 0"), std::string::npos);
    EXPECT_TRUE(reader.IsOpen()) << "the throwing check left the first file open";
    const int before = CountOpenDescriptors();
    ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("b"), reader), kSuccess);
    EXPECT_EQ(CountOpenDescriptors(), before) << "the first descriptor was closed, not leaked";
    Completion read;
    ASSERT_EQ(reader.QueueReadRequest(0, sizeof buffer, buffer, Record, &read, nullptr, nullptr), kSuccess);
    reader.Close();
    EXPECT_EQ(std::string(buffer, read.mBytesRead), "bravo");
    EXPECT_EQ(never.mCalls.load(), 0);
}

TEST_P(AsyncFileReaderTest, NoCacheDropsTheFilesCachedPages) {
    const std::string native = mDirectory.Native("cached.bin");
    const std::size_t size = 4 * 1024 * 1024;
    ASSERT_TRUE(WriteBytes(native, PatternBytes(size)));
    const int descriptor = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::fsync(descriptor), 0);
    std::vector<char> sink(size);
    ASSERT_EQ(::pread(descriptor, sink.data(), size, 0), static_cast<ssize_t>(size));
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const long page = ::sysconf(_SC_PAGESIZE);
    auto residentPages = [&] {
        std::vector<unsigned char> flags(size / static_cast<std::size_t>(page));
        if (::mincore(mapped, size, flags.data()) != 0) return -1L;
        return static_cast<long>(std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f & 1; }));
    };
    const long cached = residentPages();
    ASSERT_GT(cached, 0);

    AsyncFileReader reader;
    ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("cached.bin"), reader), kSuccess);
    EXPECT_EQ(residentPages(), cached) << "without the setting the pages stay";
    reader.Close();

    Settings().SetEntry("Tesk.NoCache", "true");
    ASSERT_EQ(AsyncFileReader::Open(mDirectory.Path("cached.bin"), reader), kSuccess);
    const long after = residentPages();
    reader.Close();
    ::munmap(mapped, size);
    ::close(descriptor);
    // Some file systems (tmpfs) keep their pages whatever the advice.
    if (after == cached) GTEST_SKIP() << "this file system keeps its pages";
    EXPECT_LT(after, cached);
}

namespace {

// A forked child of this many-threaded process may make threads and allocate
// memory without the sanitizers: ThreadSanitizer forbids the first, and
// AddressSanitizer's allocator may be left locked in the child by another thread.
constexpr bool kSanitizedFork = TestSanitizers::kThread || TestSanitizers::kAddress;

// Runs inChild in a child process; its exit status, or -1 when it did not
// end by itself within ten seconds (it is then killed).
template <typename F>
int StatusOfChild(F&& inChild) {
    const pid_t child = ::fork();
    if (child < 0) return -2;
    if (child == 0) {
        inChild();
        ::_exit(100);
    }
    for (int wait = 0; wait < 10000; ++wait) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

void ExitFromRoutine(AsyncFileReader const*, UInt64, UInt32, UInt32, void*, void*, void*, void*, Result) {
    std::exit(7);
}

} // namespace

TEST_P(AsyncFileReaderTest, AChildProcessReadsThroughReadersOfItsOwn) {
    if (kSanitizedFork) GTEST_SKIP() << "a sanitizer runtime cannot serve a forked child of many threads";
    const std::string bytes = PatternBytes(300000);
    AsyncFileReader parentReader;
    OpenOn(parentReader, "forked.bin", bytes);
    const String path = mDirectory.Path("forked.bin");
    const int status = StatusOfChild([&] {
        // The parent's reader has no threads behind it here: refused, not left hanging.
        std::vector<char> buffer(bytes.size());
        Completion inherited, own;
        if (parentReader.QueueReadRequest(0, 10, buffer.data(), Record, &inherited, nullptr, nullptr) != eUnknown)
            ::_exit(1);
        AsyncFileReader reader;
        if (AsyncFileReader::Open(path, reader) != kSuccess) ::_exit(2);
        if (reader.QueueReadRequest(0, static_cast<UInt32>(bytes.size()), buffer.data(), Record, &own, nullptr,
                                    nullptr) != kSuccess)
            ::_exit(3);
        reader.Close();
        if (own.mCalls.load() != 1 || own.mBytesRead != bytes.size() || inherited.mCalls.load() != 0) ::_exit(4);
        ::_exit(std::equal(bytes.begin(), bytes.end(), buffer.begin()) ? 0 : 5);
    });
    EXPECT_EQ(status, 0);

    // The parent's reader still works.
    std::vector<char> buffer(bytes.size());
    Completion completion;
    ASSERT_EQ(parentReader.QueueReadRequest(0, static_cast<UInt32>(bytes.size()), buffer.data(), Record, &completion,
                                            nullptr, nullptr),
              kSuccess);
    parentReader.Close();
    EXPECT_EQ(completion.mBytesRead, bytes.size());
}

TEST_P(AsyncFileReaderTest, ARoutineMayEndTheProcess) {
    if (kSanitizedFork) GTEST_SKIP() << "a sanitizer runtime cannot serve a forked child of many threads";
    ASSERT_TRUE(WriteBytes(mDirectory.Native("exit.bin"), PatternBytes(4 * 1024 * 1024)));
    DropCachedPages(mDirectory.Native("exit.bin"));
    const String path = mDirectory.Path("exit.bin");
    // The library's shutdown at exit must not wait for the routine that called
    // exit, nor stop short of the reads still under way beside it (some of
    // which the exiting routine's thread has to answer).
    const int status = StatusOfChild([&] {
        auto* reader = new AsyncFileReader();
        static char byte;
        // Never freed: exit destroys statics made after the library's own before
        // the library's shutdown finishes the reads under way into this buffer.
        char* others = new char[4 * 1024 * 1024];
        if (AsyncFileReader::Open(path, *reader) != kSuccess) ::_exit(2);
        for (UInt32 part = 0; part < 16; ++part)
            if (reader->QueueReadRequest(part * 262144, 262144, others + part * 262144, nullptr, nullptr,
                                         nullptr, nullptr) != kSuccess)
                ::_exit(4);
        if (reader->QueueReadRequest(0, 1, &byte, ExitFromRoutine, nullptr, nullptr, nullptr) != kSuccess) ::_exit(3);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    EXPECT_EQ(status, 7);
}

// ---------------------------------------------------------------- the open-files limit

TEST(AsyncFileOperationsStartup, RaisesTheSoftLimitOfOpenFilesOnlyWhenLower) {
    struct rlimit current = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
    const rlim_t hard = current.rlim_max;
    struct Case {
        rlim_t soft, hard, expectedSoft;
    };
    std::vector<Case> cases = {
        {256, hard, std::min<rlim_t>(10240, hard)},  // raised to 10240
        {100, 2000, 2000},                           // raised, but only as far as the hard limit
        {2000, 2000, 2000},                          // already at the hard limit
        {10240, hard, 10240},                        // exactly there
    };
    if (hard > 10240 && hard != RLIM_INFINITY) cases.push_back({hard, hard, hard}); // above 10240: never lowered
    if (hard > 15000) cases.push_back({15000, hard, 15000});
    for (const Case& limits : cases) {
        if (limits.hard > hard || limits.soft > limits.hard) continue;
        SCOPED_TRACE("soft " + std::to_string(limits.soft) + ", hard " + std::to_string(limits.hard));
        // The limits are the process's: try them in a child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit wanted = {limits.soft, limits.hard};
            if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) ::_exit(3);
            StartupAsyncFileOperations();
            StartupAsyncFileOperations(); // twice: the same
            struct rlimit now = {};
            if (::getrlimit(RLIMIT_NOFILE, &now) != 0) ::_exit(4);
            ::_exit(now.rlim_cur == limits.expectedSoft && now.rlim_max == limits.hard ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    TerminateAsyncFileOperations();
    struct rlimit after = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, current.rlim_cur) << "this process's limits untouched";
}
