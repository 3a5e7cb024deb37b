// The key store file shared by processes, on real files: many processes that
// each load, create one key and write lose none, and writers killed at random
// moments leave no temporary behind once the next writer has run.
#include "TeskRegistryKeyData.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/Sanitizers.h"
#include "Fixtures/ScratchDirectory.h"
#include "TeskStringConversions.h"

using namespace Tesk;

namespace {

// A store of its own on inFile, loaded, as each run of a tool has.
ObjectPtr<RegistryKeyData, AtomicValue> LoadedStore(const std::string& inFile) {
    ObjectPtr<RegistryKeyData, AtomicValue> store = RegistryKeyData::Construct();
    store->SetPersistanceFilePath(MakeString(inFile));
    store->LoadRegistryKeyDataFromPersistanceFile();
    return store;
}

} // namespace

TEST(KeyStoreReliability, EightProcessesLoseNoKey) {
    scratch::ScratchDirectory scratch;
    const std::string file = scratch / "store.json";
    constexpr int kProcesses = 8, kKeys = 50;
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        const pid_t child = ::fork();
        if (child == 0) {
            int failures = 0;
            for (int key = 0; key < kKeys; ++key) {
                ObjectPtr<RegistryKeyData, AtomicValue> store = LoadedStore(file);
                const std::string name = "p" + std::to_string(process) + "_" + std::to_string(key);
                if (store->CreateKey("a", name) != kSuccess) ++failures;
            }
            std::_Exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ObjectPtr<RegistryKeyData, AtomicValue> reader = LoadedStore(file);
    ASSERT_TRUE(reader->IsLoaded());
    std::vector<StdString> names;
    ASSERT_EQ(reader->EnumerateSubKeys("a", "", names), kSuccess);
    EXPECT_EQ(names.size(), std::size_t(kProcesses * kKeys));
    for (int process = 0; process < kProcesses; ++process)
        for (int key = 0; key < kKeys; ++key)
            EXPECT_EQ(reader->VerifyPathExists("a", "p" + std::to_string(process) + "_" + std::to_string(key)), kSuccess);
    EXPECT_FALSE(scratch::Exists(file + ".corrupt"));
}

// SIGKILL between a writer's temporary and its rename leaves the temporary;
// the next writer, under the lock, removes every one of them.
TEST(KeyStoreReliability, KilledWritersLeaveNoTemporaryBehind) {
    scratch::ScratchDirectory scratch;
    const std::string file = scratch / "store.json";
    std::mt19937 random(4127);
    const int pauseLimit = TestSanitizers::kThread || TestSanitizers::kAddress ? 12000 : 5000;
    bool sawTemporary = false;
    for (int kill = 0; kill < 120; ++kill) {
        const pid_t child = ::fork();
        if (child == 0) {
            ObjectPtr<RegistryKeyData, AtomicValue> store = LoadedStore(file);
            for (int index = 0;; ++index) (void)store->CreateKey("root", "k" + std::to_string(index));
        }
        const long pause = std::uniform_int_distribution<long>(0, pauseLimit)(random);
        const timespec delay{0, pause * 1000};
        ::nanosleep(&delay, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const std::string& name : scratch::Names(scratch.Root()))
            if (name.find('~') != std::string::npos) sawTemporary = true;
    }
    ObjectPtr<RegistryKeyData, AtomicValue> last = LoadedStore(file);
    ASSERT_EQ(last->CreateKey("root", "last"), kSuccess);
    std::vector<std::string> names = scratch::Names(scratch.Root());
    EXPECT_EQ(names, (std::vector<std::string>{"store.json", "store.json.lock"}));
    // Not a condition of the test (the kills may all miss the window), but
    // shows whether it exercised the sweep.
    if (!sawTemporary) std::printf("no kill left a temporary this time\n");
}
