/*
 * Checks that the library's process-wide start and stop are counted, so that only the outermost
 * pair does work. The tests share one process and therefore one count, one global locale and one
 * open-file limit, so a test that left a start unmatched would upset the next. Two tests nest or
 * unbalance the calls on one thread; the last one runs balanced pairs on several threads at once.
 */
#include "TeskFoundation.h"

#include <sys/resource.h>

#include <locale>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "TeskMemoryRecycler.h"
#include "TeskSharedThreadedWorkQueue.h"
#include "TeskSystemInfo.h"
#include "TeskThreadManager.h"

using namespace Tesk;

namespace {

rlim_t SoftOpenFileLimit() {
    struct rlimit limit = {};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    return limit.rlim_cur;
}

// The limits are read first so that the hard limit is written back unchanged. A failed ASSERT here
// leaves only this helper, not the test that called it.
void SetSoftOpenFileLimit(rlim_t inLimit) {
    struct rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = inLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// Uses Retrieve, not RetrieveOrCreate, so that asking does not itself bring the queue into being.
bool SharedQueueOfNormalPriorityExists() {
    return static_cast<bool>(SharedThreadedWorkQueue::Instance()->Retrieve(ThreadPriorities::kNormal));
}

} // namespace

// Start-up runs its steps once, on the first of nested starts; shutdown runs
// them on the last stop only, and the next start runs them all again.
TEST(FoundationTest, OnlyTheFirstStartAndTheLastStopDoTheWork) {
    debugcapture::UseEmptySettings();
    // A low soft limit makes the raise done by start-up visible.
    SetSoftOpenFileLimit(256);
    ASSERT_EQ(Foundation::GetInitializeCount(), 0u);
    ASSERT_FALSE(SystemInfo::ProcessorSupportsSSE2());
    // A global locale of the host's own (no name): start-up installs the library's default.
    std::locale::global(std::locale(std::locale::classic(), new std::numpunct<char>));
    // A locale built with an unnamed facet reports "*" as its name, so the later "C" can only come
    // from start-up.
    ASSERT_NE(std::locale().name(), "C");

    Foundation::Initialize();
    EXPECT_EQ(std::locale().name(), "C");
    EXPECT_TRUE(ThreadManager::CurrentThreadIsMainThread());
    EXPECT_TRUE(static_cast<bool>(MemoryRecycler::Instance()));
#if defined(__x86_64__)
    // Every x86-64 processor has SSE2, so the value that read false before the start must now be
    // true.
    EXPECT_TRUE(SystemInfo::ProcessorSupportsSSE2());
#endif
    struct rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit may not pass the hard one: a hard limit of 4096 gives 4096, one of 1048576
    // gives 10240.
    EXPECT_EQ(limit.rlim_cur, std::min<rlim_t>(10240, limit.rlim_max));

    Foundation::Initialize();
    EXPECT_EQ(Foundation::GetInitializeCount(), 2u);
    // Creates the queue now, so that the inner stop has something to keep and the last stop
    // something to remove.
    ASSERT_TRUE(static_cast<bool>(SharedThreadedWorkQueue::Instance()->RetrieveOrCreate(ThreadPriorities::kNormal)));

    // The inner stop does nothing: the recycler and the shared queue stay.
    Foundation::Terminate();
    EXPECT_EQ(Foundation::GetInitializeCount(), 1u);
    EXPECT_TRUE(static_cast<bool>(MemoryRecycler::Instance()));
    EXPECT_TRUE(SharedQueueOfNormalPriorityExists());

    Foundation::Terminate();
    EXPECT_EQ(Foundation::GetInitializeCount(), 0u);
    EXPECT_FALSE(static_cast<bool>(MemoryRecycler::Instance()));
    EXPECT_FALSE(SharedQueueOfNormalPriorityExists()) << "the shared queues were not shut down";
    EXPECT_TRUE(ThreadManager::CurrentThreadIsMainThread()) << "the main thread stays registered for the process";

    // A new start runs every step again.
    SetSoftOpenFileLimit(256);
    Foundation::Initialize();
    EXPECT_TRUE(static_cast<bool>(MemoryRecycler::Instance()));
    EXPECT_GT(SoftOpenFileLimit(), 256u);
    Foundation::Terminate();
}

TEST(FoundationTest, AStopWithoutAStartIsReportedAndChangesNothing) {
    debugcapture::UseEmptySettings();
    // Created before the unmatched stop to catch its report, and kept to the end, where a size
    // still at 1 shows that the normal start and stop reported nothing.
    debugcapture::ScRecordDisplays displays;
    ASSERT_EQ(Foundation::GetInitializeCount(), 0u);
    Foundation::Terminate();
    EXPECT_EQ(Foundation::GetInitializeCount(), 0u) << "the count wrapped";
    ASSERT_EQ(displays.Reports().size(), 1u);
    EXPECT_NE(displays.Reports()[0].text.find("without a matching Foundation::Initialize"), std::string::npos);

    // The library still starts and stops normally afterwards.
    Foundation::Initialize();
    EXPECT_EQ(Foundation::GetInitializeCount(), 1u);
    Foundation::Terminate();
    EXPECT_EQ(Foundation::GetInitializeCount(), 0u);
    EXPECT_EQ(displays.Reports().size(), 1u);
}

TEST(FoundationTest, ClientsOnManyThreadsStartAndStopTogether) {
    debugcapture::UseEmptySettings();
    Foundation::Initialize(); // held throughout, so the others only count
    std::vector<std::thread> clients;
    for (int client = 0; client < 8; ++client)
        clients.emplace_back([] {
            for (int round = 0; round < 200; ++round) {
                Foundation::Initialize();
                Foundation::Terminate();
            }
        });
    for (std::thread& client : clients) client.join();
    // Read after every join. The 8 threads made 1600 balanced pairs, so a single lost update would
    // leave something other than the outer start's 1.
    EXPECT_EQ(Foundation::GetInitializeCount(), 1u);
    EXPECT_TRUE(static_cast<bool>(MemoryRecycler::Instance()));
    Foundation::Terminate();
    EXPECT_EQ(Foundation::GetInitializeCount(), 0u);
}
