// The registry key store: the tree of key names, its compact JSON file, the
// flush flag, and the two ways the store must never lose the user's keys (a
// torn write, a malformed file replaced by the next change).
#include "TeskRegistryKeyData.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "Fixtures/PreferencesTestSupport.h"
#include "Fixtures/ScratchDirectory.h"
#include "TeskRegistryKey.h"
#include "TeskStringConversions.h"

using namespace Tesk;

namespace {

class KeyStore : public ::testing::Test {
protected:
    void SetUp() override {
        mStore = RegistryKeyData::Construct();
        mStore->SetPersistanceFilePath(MakeString(FilePath()));
    }
    std::string FilePath() const { return mScratch / "keys.json"; }
    std::string File() const { return scratch::ReadFile(FilePath()); }

    scratch::ScratchDirectory mScratch;
    ObjectPtr<RegistryKeyData, AtomicValue> mStore;
};

} // namespace

TEST_F(KeyStore, KeysAndTheirFile) {
    EXPECT_EQ(mStore->VerifyPathExists("a", "b"), eFileNotFound);
    ASSERT_EQ(mStore->CreateKey("a", "b"), kSuccess);
    EXPECT_EQ(mStore->VerifyPathExists("a", "b"), kSuccess);
    EXPECT_EQ(File(), "{\"a\":{\"b\":\"\"}}\n");

    ASSERT_EQ(mStore->CreateKey("a", "b.c"), kSuccess);
    ASSERT_EQ(mStore->CreateKey("a", "b.d"), kSuccess);
    ASSERT_EQ(mStore->CreateKey("a", "b.c.e"), kSuccess);
    std::vector<StdString> names{"kept"};
    ASSERT_EQ(mStore->EnumerateSubKeys("a", "b", names), kSuccess);
    EXPECT_EQ(names, (std::vector<StdString>{"kept", "c", "d"}));
    EXPECT_EQ(File(), "{\"a\":{\"b\":{\"c\":{\"e\":\"\"},\"d\":\"\"}}}\n");

    // Creating an existing key drops its sub-keys.
    ASSERT_EQ(mStore->CreateKey("a.b", "c"), kSuccess);
    names.clear();
    ASSERT_EQ(mStore->EnumerateSubKeys("a.b", "c", names), kSuccess);
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(mStore->EnumerateSubKeys("x", "y", names), eValueNotFound);
    EXPECT_EQ(mStore->DeleteKey("x", "y", "c"), eValueNotFound);
    // Deleting a sub-key that is not there still rewrites the file.
    ::unlink(FilePath().c_str());
    EXPECT_EQ(mStore->DeleteKey("a", "b", "none"), kSuccess);
    EXPECT_TRUE(scratch::Exists(FilePath()));
    EXPECT_EQ(mStore->DeleteKey("a", "b", "c"), kSuccess);
    EXPECT_EQ(mStore->DeleteKey("a", "b", "d"), kSuccess);
    // An empty key path ends the joined path: "a." is the key a.
    EXPECT_EQ(mStore->DeleteKey("a", "", "b"), kSuccess);
    EXPECT_EQ(File(), "{\"a\":\"\"}\n");
}

TEST_F(KeyStore, EmptyStoreAndEscapedNames) {
    ASSERT_EQ(mStore->CreateKey("top", "q\"uote\\back"), kSuccess);
    ASSERT_EQ(mStore->DeleteKey("top", "", "never"), kSuccess);
    ObjectPtr<RegistryKeyData, AtomicValue> again = RegistryKeyData::Construct();
    again->SetPersistanceFilePath(MakeString(FilePath()));
    again->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(again->VerifyPathExists("top", "q\"uote\\back"), kSuccess);

    ObjectPtr<RegistryKeyData, AtomicValue> empty = RegistryKeyData::Construct();
    empty->SetPersistanceFilePath(MakeString(mScratch / "empty.json"));
    empty->PersistRegistryKeyData();
    EXPECT_EQ(scratch::ReadFile(mScratch / "empty.json"), "\"\"\n");
}

TEST_F(KeyStore, LoadsOnceAndOnlyWhenAsked) {
    scratch::WriteFile(FilePath(), "{\"x\":{\"y\":\"\"},\"w\":\"\"}\n");
    EXPECT_EQ(mStore->VerifyPathExists("x", "y"), eFileNotFound);
    mStore->CreateKey("before", "load");
    // The file was just rewritten from the tree; write it again.
    scratch::WriteFile(FilePath(), "{\"x\":{\"y\":\"\"},\"w\":\"\"}\n");
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(mStore->VerifyPathExists("x", "y"), kSuccess);
    EXPECT_EQ(mStore->VerifyPathExists("before", "load"), eFileNotFound);
    scratch::WriteFile(FilePath(), "{\"z\":\"\"}\n");
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(mStore->VerifyPathExists("x", "y"), kSuccess);

    ObjectPtr<RegistryKeyData, AtomicValue> noPath = RegistryKeyData::Construct();
    noPath->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(noPath->CreateKey("a", "b"), kSuccess);
}

TEST_F(KeyStore, FlushFlagOffKeepsTheFile) {
    mStore->CreateKey("a", "b");
    const std::string before = File();
    {
        ScDelayFlushingChangesToOS delay;
        mStore->CreateKey("a", "c");
        EXPECT_EQ(File(), before);
    }
    EXPECT_EQ(File(), before);
    mStore->CreateKey("a", "d");
    EXPECT_EQ(File(), "{\"a\":{\"b\":\"\",\"c\":\"\",\"d\":\"\"}}\n");
}

// A malformed file empties the store, and the next change rewrites the file:
// the malformed one must be kept aside first (twice: the first copy stays).
TEST_F(KeyStore, MalformedFileIsKeptAsideBeforeTheNextChange) {
    scratch::WriteFile(FilePath(), "{\"user\":{\"keys\":\"\"");
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(mStore->VerifyPathExists("user", "keys"), eFileNotFound);
    ASSERT_EQ(mStore->CreateKey("new", "key"), kSuccess);
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt"), "{\"user\":{\"keys\":\"\"");
    EXPECT_EQ(File(), "{\"new\":{\"key\":\"\"}}\n");

    scratch::WriteFile(FilePath(), "garbage");
    ObjectPtr<RegistryKeyData, AtomicValue> second = RegistryKeyData::Construct();
    second->SetPersistanceFilePath(MakeString(FilePath()));
    second->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt.2"), "garbage");
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt"), "{\"user\":{\"keys\":\"\"");
}

// A file that is there but cannot be read would be replaced, without the
// user's keys, by the next change: it is set aside first (as an unprivileged
// user, for whom its permissions bind).
TEST_F(KeyStore, UnreadableFileIsKeptAsideBeforeTheNextChange) {
    ::chmod(mScratch.Root().c_str(), 0777);
    scratch::WriteFile(FilePath(), "{\"user\":{\"keys\":\"\"}}\n");
    ::chmod(FilePath().c_str(), 0);
    const std::string path = FilePath();
    const int status = prefstest::RunInChild(
        [&] {
            ObjectPtr<RegistryKeyData, AtomicValue> store = RegistryKeyData::Construct();
            store->SetPersistanceFilePath(MakeString(path));
            store->LoadRegistryKeyDataFromPersistanceFile();
            if (store->IsLoaded()) return 1;
            return store->CreateKey("new", "key") == kSuccess ? 0 : 2;
        },
        true);
    ASSERT_EQ(status, 0);
    ::chmod((FilePath() + ".unreadable").c_str(), 0600);
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".unreadable"), "{\"user\":{\"keys\":\"\"}}\n");
    EXPECT_EQ(File(), "{\"new\":{\"key\":\"\"}}\n");
}

// Nesting deep enough to exhaust the reader's stack is malformed as well, and
// kept aside; a deep but ordinary key path still loads.
TEST_F(KeyStore, DeeplyNestedFileIsKeptAside) {
    const std::string hostile(100000, '[');
    scratch::WriteFile(FilePath(), hostile);
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_FALSE(mStore->IsLoaded());
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt"), hostile);

    std::string deep;
    for (int level = 0; level < 200; ++level) deep += "{\"k\":";
    deep += "\"\"" + std::string(200, '}');
    scratch::WriteFile(FilePath(), deep);
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_TRUE(mStore->IsLoaded());
    std::string path = "k";
    for (int level = 2; level < 200; ++level) path += ".k";
    EXPECT_EQ(mStore->VerifyPathExists("k", path.substr(2)), kSuccess);
}

TEST_F(KeyStore, ThreadsShareOneStore) {
    std::vector<std::thread> threads;
    ScDelayFlushingChangesToOS delay;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&, thread] {
            for (int index = 0; index < 200; ++index) {
                mStore->CreateKey("t" + std::to_string(thread), "k" + std::to_string(index));
                std::vector<StdString> names;
                mStore->EnumerateSubKeys("t" + std::to_string(thread), "", names);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int thread = 0; thread < 4; ++thread) {
        std::vector<StdString> names;
        ASSERT_EQ(mStore->EnumerateSubKeys("t" + std::to_string(thread), "k0", names), kSuccess);
        EXPECT_EQ(mStore->VerifyPathExists("t" + std::to_string(thread), "k199"), kSuccess);
    }
}
