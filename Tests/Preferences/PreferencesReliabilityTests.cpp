// Preferences under crashes and contention, on real files: writers killed at
// random moments leave a file that parses and holds a synchronised state;
// eight processes writing into one domain lose no value; the key store never
// tears and never empties.
#include "TeskRegistryKey.h"
#include "TeskRegistryKeyData.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/PreferencesTestSupport.h"
#include "Fixtures/Sanitizers.h"
#include "Fixtures/TextLiterals.h"

using namespace Tesk;
using namespace textliterals;
using Preferences::PreferenceValue;
using prefstest::Entry;

namespace {

constexpr int kKills = 220;

// Starts inBody in a child, kills it with SIGKILL after a random pause (up to
// inMaximumMicroseconds) and reaps it.
void RunAndKill(const std::function<void()>& inBody, std::mt19937& ioRandom, int inMaximumMicroseconds) {
    const pid_t child = ::fork();
    if (child == 0) {
        inBody();
        std::_Exit(0);
    }
    const long pause = std::uniform_int_distribution<long>(0, inMaximumMicroseconds)(ioRandom);
    const timespec delay{pause / 1000000, (pause % 1000000) * 1000};
    ::nanosleep(&delay, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A pause long enough for the child to start and write a few times.
int PauseLimit() { return TestSanitizers::kThread || TestSanitizers::kAddress ? 12000 : 5000; }

// The microseconds a child running inBody takes to make inFile on this
// machine as it is loaded now (a sanitizer on two busy cores starts slowly);
// the child is killed once the file is there. At most 10 s.
int MicrosecondsToFirstFile(const std::function<void()>& inBody, const std::string& inFile) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        inBody();
        std::_Exit(0);
    }
    while (!scratch::Exists(inFile) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        const timespec poll{0, 100 * 1000};
        ::nanosleep(&poll, nullptr);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

} // namespace

// Each loop writes count, mirror and a pad that grows with count in one
// synchronisation: a torn or half-merged file would show count != mirror.
TEST(PreferencesReliability, KilledWritersLeaveASynchronisedFile) {
    prefstest::ScConfigHome home;
    const std::string app = prefstest::UniqueName("Kill");
    const String path = S("Software\\Norvane\\" + app + "\\1.0\\Loop");
    const std::string file = home.FileOf("com.Norvane." + app + ".1.0");
    std::mt19937 random(20261224);
    const std::function<void()> writer = [&] {
        RegistryKey key;
        key.Create(RegistryRootKeys::kCurrentUser, path);
        UInt64 count = 0;
        (void)key.GetUInt64Value(S("count"), count);
        for (;;) {
            ++count;
            ScDelayFlushingChangesToOS delay;
            (void)key.SetUInt64Value(S("count"), count);
            (void)key.SetStringValue(S("pad"), String(count % 700, u'p'));
            (void)key.SetUInt64Value(S("mirror"), count);
        }
    };
    // Kills land while the writers write, however slowly this machine starts one.
    const int pauseLimit = std::max(PauseLimit(), 3 * MicrosecondsToFirstFile(writer, file));
    SInt64 lastCount = 0;
    int filesSeen = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        RunAndKill(writer, random, pauseLimit);
        if (!scratch::Exists(file)) {
            ASSERT_EQ(lastCount, 0) << "the file vanished after kill " << kill;
            continue;
        }
        PreferenceValue::Dictionary root;
        ASSERT_TRUE(prefstest::ReadDomainFile(file, root)) << "kill " << kill << " left a file that does not parse";
        ++filesSeen;
        const PreferenceValue* loop = Entry(root, "Loop");
        ASSERT_NE(loop, nullptr);
        const SInt64 count = Entry(*loop->mDictionary, "count")->mInteger;
        EXPECT_EQ(count, Entry(*loop->mDictionary, "mirror")->mInteger) << "kill " << kill;
        EXPECT_EQ(Entry(*loop->mDictionary, "pad")->mString.size(), std::size_t(count % 700));
        ASSERT_GE(count, lastCount) << "kill " << kill << " lost synchronised values";
        lastCount = count;
    }
    EXPECT_GT(filesSeen, kKills / 2);
    EXPECT_GT(lastCount, 0);
    EXPECT_FALSE(scratch::Exists(file + ".corrupt"));
    // Temporaries of killed writers are removed by the next writer.
    EXPECT_LE(scratch::Names(home.Folder()).size(), 3u);
}

TEST(PreferencesReliability, EightProcessesLoseNoKey) {
    prefstest::ScConfigHome home;
    const std::string app = prefstest::UniqueName("Many");
    const String path = S("Software\\Norvane\\" + app + "\\2.0\\Settings");
    constexpr int kProcesses = 8, kKeys = 1000, kBatch = 100;
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        const pid_t child = ::fork();
        if (child == 0) {
            RegistryKey key;
            key.Create(RegistryRootKeys::kCurrentUser, path);
            int failures = 0;
            for (int start = 0; start < kKeys; start += kBatch) {
                ScDelayFlushingChangesToOS delay;
                for (int index = start; index < start + kBatch; ++index)
                    (void)key.SetUInt32Value(S("p" + std::to_string(process) + "k" + std::to_string(index)),
                                       UInt32(process * 100000 + index));
                if (!ResultSucceeded(key.SyncAppPrefs())) ++failures;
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
    PreferenceValue::Dictionary root;
    ASSERT_TRUE(prefstest::ReadDomainFile(home.FileOf("com.Norvane." + app + ".2.0"), root));
    const PreferenceValue::Dictionary& settings = *Entry(root, "Settings")->mDictionary;
    EXPECT_EQ(settings.size(), std::size_t(kProcesses * kKeys));
    for (int process = 0; process < kProcesses; ++process)
        for (int index = 0; index < kKeys; index += 97) {
            const PreferenceValue* value = Entry(settings, "p" + std::to_string(process) + "k" + std::to_string(index));
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->mInteger, process * 100000 + index);
        }
}

// The key store has one writer by design: killed while it writes, its file
// must never tear and never lose keys it had.
TEST(PreferencesReliability, KilledKeyStoreNeverTearsOrEmpties) {
    scratch::ScratchDirectory scratch;
    const std::string file = scratch / "keys.json";
    std::mt19937 random(1224);
    std::size_t lastCount = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        RunAndKill(
            [&] {
                ObjectPtr<RegistryKeyData, AtomicValue> store = RegistryKeyData::Construct();
                store->SetPersistanceFilePath(MakeString(file));
                store->LoadRegistryKeyDataFromPersistanceFile();
                std::vector<StdString> names;
                (void)store->EnumerateSubKeys("root", "keys", names);
                for (std::size_t index = names.size();; ++index)
                    (void)store->CreateKey("root", "keys.n" + std::to_string(index));
            },
            random, PauseLimit());
        ObjectPtr<RegistryKeyData, AtomicValue> reader = RegistryKeyData::Construct();
        reader->SetPersistanceFilePath(MakeString(file));
        reader->LoadRegistryKeyDataFromPersistanceFile();
        std::vector<StdString> names;
        const Result found = reader->EnumerateSubKeys("root", "keys", names);
        if (lastCount > 0) {
            ASSERT_EQ(found, kSuccess) << "kill " << kill << " emptied the store";
        }
        ASSERT_FALSE(scratch::Exists(file + ".corrupt")) << "kill " << kill << " tore the file";
        ASSERT_GE(names.size(), lastCount);
        for (std::size_t index = 0; index < names.size(); ++index) ASSERT_EQ(names[index], "n" + std::to_string(index));
        lastCount = names.size();
    }
    EXPECT_GT(lastCount, 0u);
}
