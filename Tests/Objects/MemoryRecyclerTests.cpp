/*
 * Checks a process-wide buffer recycler, the handles that take blocks through it, and the static
 * pool that stores returned blocks. A released block goes into the pool and can be handed out
 * again, so most cases compare the pool size with the size recorded from a handle. The recycler is
 * a counted object whose destructor purges the pool, while the pool itself is static and works
 * without it. Both outlive a single case, which is why the fixture resets them before and after
 * each one.
 */
#include "TeskMemoryRecycler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/FileTestSupport.h"
#include "nuvacore/config/Error.h"
#include "nuvacore/utility/MemoryRecycler.h"
#include "TeskException.h"

using namespace Tesk;

namespace {

using Pool = nuvacore::utility::MemoryRecycler;

// Each test starts and ends without a process-wide recycler and with an empty pool.
class MemoryRecyclerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        // Terminating purges only when a recycler exists and nobody else holds it, so the explicit
        // purge to 0 is still needed for blocks released without one. The limit is restored
        // because a case may lower it.
        TerminateMemoryRecylcer();
        Pool::SetPoolLimit(Pool::kDefaultPoolLimit);
        Pool::PurgeBytes(0);
    }
};

// Records what a raised error carried, and returns.
class RecordingErrorManager : public nuvacore::config::ErrorManager {
public:
    void ThrowError(nuvacore::config::ErrorLevel, const char*, unsigned int inPackage, int inID, bool,
                    const nuvacore::config::ReplacementValue& inCondition,
                    const nuvacore::config::ReplacementValue& inFile,
                    const nuvacore::config::ReplacementValue& inFunction,
                    const nuvacore::config::ReplacementValue& inLine) const override {
        ++mRaised;
        mPackage = inPackage;
        mID = inID;
        mCondition = inCondition.Text();
        mFile = inFile.Text();
        mFunction = inFunction.Text();
        mLine = inLine.Text();
    }

    // These fields are mutable because ThrowError is const in the interface, yet has to store what
    // it received.
    mutable int mRaised = 0;
    mutable unsigned int mPackage = 0;
    mutable int mID = 0;
    mutable std::string mCondition, mFile, mFunction, mLine;
};

// Installs a manager for one scope and puts the previous one back on exit. It does not own the
// manager, so declare it after the manager: it is then destroyed first, and no dangling pointer
// stays installed.
struct ScErrorManager {
    explicit ScErrorManager(nuvacore::config::ErrorManager& inManager)
        : mPrevious(nuvacore::config::SetErrorManager(&inManager)) {}
    ~ScErrorManager() { nuvacore::config::SetErrorManager(mPrevious); }
    nuvacore::config::ErrorManager* mPrevious;
};

} // namespace

TEST_F(MemoryRecyclerTest, InstanceExistsFromStartupToTerminate) {
    EXPECT_FALSE(MemoryRecycler::Instance());
    StartupMemoryRecycler();
    ObjectPtr<MemoryRecycler, AtomicValue> first = MemoryRecycler::Instance();
    ASSERT_TRUE(first);
    // The temporary returned here is gone at the end of the statement, so it does not add to the
    // count of 2 checked next.
    EXPECT_EQ(MemoryRecycler::Instance().get(), first.get());
    EXPECT_EQ(first.use_count(), 2);  // the process-wide pointer and this copy
    TerminateMemoryRecylcer();
    EXPECT_FALSE(MemoryRecycler::Instance());
    EXPECT_EQ(first.use_count(), 1);

    StartupMemoryRecycler();
    EXPECT_TRUE(MemoryRecycler::Instance());
    // Both spellings of the terminate function are exercised; either one must leave no instance
    // behind.
    TerminateMemoryRecycler();
    EXPECT_FALSE(MemoryRecycler::Instance());
}

TEST_F(MemoryRecyclerTest, TheLastHolderOfTheRecyclerPurgesThePool) {
    StartupMemoryRecycler();
    ObjectPtr<MemoryRecycler, AtomicValue> held = MemoryRecycler::Instance();
    MemoryBuffer buffer = held->AllocateBuffer(100000);
    // The block may be larger than the 100000 bytes requested, and recycling empties the handle,
    // so the real size is saved first for comparison with the pool.
    const std::size_t real = buffer.mSize;
    held->RecycleBuffer(buffer);
    EXPECT_EQ(held->GetSize(), real);

    // Shutdown while a copy is held: the recycler and the pool survive.
    TerminateMemoryRecylcer();
    EXPECT_EQ(Pool::GetCurrentPoolSize(), real);
    held.reset();  // the recycler's destructor purges
    EXPECT_EQ(Pool::GetCurrentPoolSize(), 0u);

    // A second start-up releases the first recycler, which purges too.
    StartupMemoryRecycler();
    // The recycler is used through a temporary here and no copy is kept, so the process-wide
    // pointer is its last holder when the second start-up replaces it.
    MemoryBuffer other = MemoryRecycler::Instance()->AllocateBuffer(5000);
    const std::size_t otherReal = other.mSize;
    other.Release();
    EXPECT_EQ(Pool::GetCurrentPoolSize(), otherReal);
    StartupMemoryRecycler();
    EXPECT_EQ(Pool::GetCurrentPoolSize(), 0u);
}

TEST_F(MemoryRecyclerTest, BufferHandlesTakeAndReturnBlocks) {
    MemoryBuffer empty;
    EXPECT_EQ(empty.mBuffer, nullptr);
    EXPECT_EQ(empty.mSize, 0u);
    empty.Release();
    EXPECT_EQ(empty.mBuffer, nullptr);
    EXPECT_EQ(empty.mSize, 0u);

    // Without a process-wide recycler the buffer operations still work.
    MemoryBuffer buffer;
    buffer.Allocate(1000);
    ASSERT_NE(buffer.mBuffer, nullptr);
    EXPECT_GE(buffer.mSize, 1000u);
    std::memset(buffer.mBuffer, 0x11, buffer.mSize);
    // Address and size are saved because Release clears both fields, and the later checks need
    // them to recognise the block.
    void* const block = buffer.mBuffer;
    const std::size_t size = buffer.mSize;

    MemoryBuffer copy = buffer;  // a plain record: both name the block
    EXPECT_EQ(copy.mBuffer, block);
    buffer.Release();
    EXPECT_EQ(buffer.mBuffer, nullptr);
    EXPECT_EQ(buffer.mSize, 0u);
    EXPECT_EQ(Pool::GetCurrentPoolSize(), size);

    // The pool hands the block out again.
    MemoryBuffer again;
    // Asking for the recorded real size, not the original 1000, guarantees that the pooled block
    // is big enough for the request.
    again.Allocate(size);
    EXPECT_EQ(again.mBuffer, block);
    again.Release();
    again.Release();  // a second release of the now empty handle does nothing
    EXPECT_EQ(Pool::GetCurrentPoolSize(), size);
}

TEST_F(MemoryRecyclerTest, AWrapperReturnsItsBlockWhenItGoesOutOfScope) {
    StartupMemoryRecycler();
    void* block = nullptr;
    std::size_t size = 0;
    {
        MemoryBufferWrapper wrapper(1000);
        ASSERT_NE(wrapper.mBuffer, nullptr);
        EXPECT_GE(wrapper.mSize, 1000u);
        std::memset(wrapper.mBuffer, 0x22, wrapper.mSize);
        block = wrapper.mBuffer;
        size = wrapper.mSize;
        // The pool is still empty while the wrapper lives: a block in use does not count towards
        // the pool size.
        EXPECT_EQ(Pool::GetCurrentPoolSize(), 0u);
    }
    EXPECT_EQ(Pool::GetCurrentPoolSize(), size);
    // Also after shutdown.
    TerminateMemoryRecylcer();
    {
        MemoryBufferWrapper wrapper(1000);
        EXPECT_EQ(wrapper.mBuffer, block);
    }
    EXPECT_EQ(Pool::GetCurrentPoolSize(), size);
}

TEST_F(MemoryRecyclerTest, PurgeSetSizeAndGetSizeActOnThePool) {
    StartupMemoryRecycler();
    ObjectPtr<MemoryRecycler, AtomicValue> recycler = MemoryRecycler::Instance();
    std::vector<MemoryBuffer> buffers;
    // The pool total checked below equals the plain sum, 1126400, so these four sizes are handed
    // out without rounding up.
    for (unsigned long size : {4096ul, 8192ul, 65536ul, 1048576ul}) buffers.push_back(recycler->AllocateBuffer(size));
    for (MemoryBuffer& buffer : buffers) recycler->RecycleBuffer(buffer);
    EXPECT_EQ(recycler->GetSize(), 4096ul + 8192 + 65536 + 1048576);
    for (const MemoryBuffer& buffer : buffers) EXPECT_EQ(buffer.mBuffer, nullptr);

    // Purge takes the number of bytes that may remain. Dropping the 1048576-byte block alone
    // brings 1126400 down to 77824, which is under 100000, so the three smaller blocks stay.
    recycler->Purge(100000);
    EXPECT_EQ(recycler->GetSize(), 4096ul + 8192 + 65536);
    // SetSize changes the limit and also trims at once: 77824 pooled bytes must shrink to at most
    // 10000 without a further Purge call.
    recycler->SetSize(10000);
    EXPECT_EQ(Pool::GetPoolLimit(), 10000u);
    EXPECT_LE(recycler->GetSize(), 10000ul);
    recycler->Purge(0);
    EXPECT_EQ(recycler->GetSize(), 0ul);
}

TEST_F(MemoryRecyclerTest, AllocatingIntoAFullHandleBreaksTheContract) {
    FileTestSupport::ScCaptureDisplays displays;
    MemoryBuffer buffer;
    buffer.Allocate(4096);
    // This becomes the only pointer to the first block once the second Allocate overwrites the
    // handle, and the last line needs it to give the block back.
    void* const first = buffer.mBuffer;

    // With the library's error manager the raise throws and the handle keeps its block.
    {
        NuvaErrorManager manager;
        ScErrorManager installed(manager);
        EXPECT_THROW(buffer.Allocate(8192), NuvaException);
        EXPECT_EQ(buffer.mBuffer, first);
        EXPECT_EQ(buffer.mSize, 4096u);
    }
    // The count is checked before the recording manager is installed, so the single captured text
    // belongs to the raise that threw.
    ASSERT_EQ(displays.Texts().size(), 1u);
    EXPECT_NE(displays.Texts()[0].find("mBuffer == NULL"), std::string::npos) << displays.Texts()[0];

    // When the raise returns, the new block replaces the old one in the handle.
    {
        RecordingErrorManager manager;
        ScErrorManager installed(manager);
        buffer.Allocate(8192);
        EXPECT_EQ(manager.mRaised, 1);
        EXPECT_EQ(manager.mPackage, 105u);
        EXPECT_EQ(manager.mID, 25);
        // Condition, function and line must match exactly, while the file is only searched for a
        // fragment, so a leading directory or the extension does not matter.
        EXPECT_EQ(manager.mCondition, "mBuffer == NULL");
        EXPECT_EQ(manager.mFunction, "void Tesk::MemoryBuffer::Allocate(size_t)");
        EXPECT_NE(manager.mFile.find("Src/Objects/MemoryRecycler"), std::string::npos) << manager.mFile;
        EXPECT_EQ(manager.mLine, "52");
    }
    EXPECT_NE(buffer.mBuffer, nullptr);
    EXPECT_NE(buffer.mBuffer, first);
    EXPECT_EQ(buffer.mSize, 8192u);
    buffer.Release();
    Pool::Recycle(first, 4096);  // the test still held the first block
}

TEST_F(MemoryRecyclerTest, BuffersMayBeTakenAndReturnedOnManyThreads) {
    StartupMemoryRecycler();
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed; the main thread reads them
    // after joining.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // Sizes cycle from 4096 to 32768 bytes; with t = 3 and i = 6, 9 % 8 is 1 and the
                // request is 8192. Threads take different sizes at the same step but reuse the
                // same sizes over time.
                MemoryBufferWrapper wrapper(static_cast<unsigned int>(4096 * (1 + (i + t) % 8)));
                auto* bytes = static_cast<unsigned char*>(wrapper.mBuffer);
                // The first and last bytes carry the thread number. If the pool gave one block to
                // two threads at once, the other thread's number could show up after the yield,
                // which widens the window for that.
                bytes[0] = static_cast<unsigned char>(t);
                bytes[wrapper.mSize - 1] = static_cast<unsigned char>(t);
                std::this_thread::yield();
                if (bytes[0] != t || bytes[wrapper.mSize - 1] != t) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}
