// The registry key store: the tree of key names, its compact JSON file, the
// flush flag, and the two ways the store must never lose the user's keys (a
// torn write, a malformed file replaced by the next change).
#include "TeskRegistryKeyData.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Fixtures/PreferencesTestSupport.h"
#include "Fixtures/ScratchDirectory.h"
#include "TeskRegistryKey.h"
#include "TeskSingleton.h"
#include "TeskStringConversions.h"
#include "nuvacore/utility/Guid.h"

using namespace Tesk;

namespace {

// Runs inBody on a thread with a stack of inBytes, as a worker thread may have.
void RunOnSmallStack(std::size_t inBytes, const std::function<void()>& inBody) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, inBytes), 0);
    pthread_t thread;
    auto body = const_cast<std::function<void()>*>(&inBody);
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* inArgument) -> void* {
                      (*static_cast<std::function<void()>*>(inArgument))();
                      return nullptr;
                  },
                  body),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

constexpr std::size_t kWorkerStack = 256 * 1024;

std::string Repeated(const std::string& inPiece, int inCount) {
    std::string text;
    text.reserve(inPiece.size() * inCount);
    for (int index = 0; index < inCount; ++index) text += inPiece;
    return text;
}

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
    // Deleting a sub-key that is not there still rewrites the file (which
    // another writer replaced meanwhile, adding a key that is kept).
    scratch::WriteFile(FilePath(), "{ \"a\": {\"b\": {\"c\": \"\", \"d\": \"\"}}, \"other\": \"\" }");
    EXPECT_EQ(mStore->DeleteKey("a", "b", "none"), kSuccess);
    EXPECT_EQ(File(), "{\"a\":{\"b\":{\"c\":\"\",\"d\":\"\"}},\"other\":\"\"}\n");
    EXPECT_EQ(mStore->DeleteKey("a", "b", "c"), kSuccess);
    EXPECT_EQ(mStore->DeleteKey("a", "b", "d"), kSuccess);
    // An empty key path ends the joined path: "a." is the key a.
    EXPECT_EQ(mStore->DeleteKey("a", "", "b"), kSuccess);
    EXPECT_EQ(File(), "{\"a\":\"\",\"other\":\"\"}\n");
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
    (void)mStore->CreateKey("before", "load");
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
    (void)mStore->CreateKey("a", "b");
    const std::string before = File();
    {
        ScDelayFlushingChangesToOS delay;
        (void)mStore->CreateKey("a", "c");
        EXPECT_EQ(File(), before);
    }
    EXPECT_EQ(File(), before);
    (void)mStore->CreateKey("a", "d");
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

    const int levels = RegistryKeyData::kMaximumNesting;
    std::string deep;
    for (int level = 0; level < levels; ++level) deep += "{\"k\":";
    deep += "\"\"" + std::string(levels, '}');
    scratch::WriteFile(FilePath(), deep);
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_TRUE(mStore->IsLoaded());
    std::string path = "k";
    for (int level = 2; level < levels; ++level) path += ".k";
    EXPECT_EQ(mStore->VerifyPathExists("k", path.substr(2)), kSuccess);
}

TEST_F(KeyStore, ThreadsShareOneStore) {
    std::vector<std::thread> threads;
    ScDelayFlushingChangesToOS delay;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&, thread] {
            for (int index = 0; index < 200; ++index) {
                (void)mStore->CreateKey("t" + std::to_string(thread), "k" + std::to_string(index));
                std::vector<StdString> names;
                (void)mStore->EnumerateSubKeys("t" + std::to_string(thread), "", names);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int thread = 0; thread < 4; ++thread) {
        std::vector<StdString> names;
        ASSERT_EQ(mStore->EnumerateSubKeys("t" + std::to_string(thread), "k0", names), kSuccess);
        EXPECT_EQ(mStore->VerifyPathExists("t" + std::to_string(thread), "k199"), kSuccess);
    }
}

// Boost's reader skips three bytes whenever the first is 0xEF; the store
// decides the byte-order mark itself, so the nesting guard measures exactly
// the text the reader gets. All on a worker thread's small stack.
TEST_F(KeyStore, ByteOrderMarkAndNestingOnASmallStack) {
    const int limit = RegistryKeyData::kMaximumNesting;
    const std::string nested = Repeated("{\"k\":", limit - 1) + "\"\"" + std::string(limit - 1, '}');
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
    };
    const std::vector<Case> cases{
        {"0xEF, a quote, 200,000 [", "\xEF\"" + std::string(200000, '['), false},
        {"0xEF, a quote, 200,000 {\"a\":", "\xEF\"" + Repeated("{\"a\":", 200000), false},
        {"a lone 0xEF that Boost would skip with two more bytes", "\xEF" "ab{\"a\":\"\"}", false},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":\"\"}", false},
        {"a byte-order mark, then nesting past the limit", "\xEF\xBB\xBF" + std::string(limit + 1, '['), false},
        {"a byte-order mark before a store", "\xEF\xBB\xBF{\"a\":{\"b\":\"\"}}", true},
        {"nesting at the limit", nested, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ::unlink((FilePath() + ".corrupt").c_str());
        scratch::WriteFile(FilePath(), test.bytes);
        ObjectPtr<RegistryKeyData, AtomicValue> store = RegistryKeyData::Construct();
        store->SetPersistanceFilePath(MakeString(FilePath()));
        RunOnSmallStack(kWorkerStack, [&] {
            store->LoadRegistryKeyDataFromPersistanceFile();
            // Writing the tree back recurses as deeply as reading it.
            if (store->IsLoaded()) {
                EXPECT_EQ(store->CreateKey("new", "key"), kSuccess);
            }
            store->clear();
        });
        EXPECT_EQ(store->IsLoaded(), test.loads);
        if (test.loads) {
            EXPECT_EQ(store->GetLoadResult(), kSuccess);
            EXPECT_TRUE(store->GetSetAsidePath().empty());
            EXPECT_EQ(File().compare(0, 1, "{"), 0) << "the mark is not written back";
        } else {
            EXPECT_EQ(store->GetLoadResult(), eUnknown);
            EXPECT_EQ(store->GetSetAsidePath(), MakeString(FilePath() + ".corrupt"));
            EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt"), test.bytes);
        }
    }
    // A key path deeper than the limit is refused before it changes anything.
    std::string deep = "k";
    for (int level = 1; level < limit; ++level) deep += ".k";
    RunOnSmallStack(kWorkerStack, [&] {
        EXPECT_EQ(mStore->CreateKey(deep + ".k"), eUnknown);
        EXPECT_EQ(mStore->VerifyPathExists(deep, "k"), eFileNotFound);
        EXPECT_EQ(mStore->CreateKey(deep), kSuccess);
        ObjectPtr<RegistryKeyData, AtomicValue> again = RegistryKeyData::Construct();
        again->SetPersistanceFilePath(MakeString(FilePath()));
        again->LoadRegistryKeyDataFromPersistanceFile();
        EXPECT_TRUE(again->IsLoaded());
        EXPECT_EQ(again->VerifyPathExists("k", deep.substr(2)), kSuccess);
        again->clear();
        mStore->clear();
    });
}

// A writer killed between making its temporary and renaming it leaves the
// temporary behind; the next writer removes it, and only it.
TEST_F(KeyStore, NextWriterRemovesAbandonedTemporaries) {
    const std::string guid = nuvacore::utility::Guid::CreateUnique().AsString();
    const std::vector<std::string> abandoned{"keys~" + guid + ".json"};
    const std::vector<std::string> kept{"keys~not-a-guid.json", "other~" + guid + ".json", "keys~" + guid + ".txt",
                                        "keys.json.corrupt"};
    for (const std::string& name : abandoned) scratch::WriteFile(mScratch / name, "{\"half");
    for (const std::string& name : kept) scratch::WriteFile(mScratch / name, "kept");
    ASSERT_EQ(mStore->CreateKey("a", "b"), kSuccess);
    for (const std::string& name : abandoned) EXPECT_FALSE(scratch::Exists(mScratch / name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(scratch::ReadFile(mScratch / name), "kept") << name;
}

// What a load and a write did is told by the store itself.
TEST_F(KeyStore, ReportsWhatItDid) {
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(mStore->GetLoadResult(), eFileNotFound);
    EXPECT_TRUE(mStore->GetSetAsidePath().empty());

    // Damaged, with .corrupt already taken: the store names the free name it used.
    scratch::WriteFile(FilePath(), "{\"a\":");
    scratch::WriteFile(FilePath() + ".corrupt", "older");
    mStore->LoadRegistryKeyDataFromPersistanceFile();
    EXPECT_EQ(mStore->GetLoadResult(), eUnknown);
    EXPECT_EQ(mStore->GetSetAsidePath(), MakeString(FilePath() + ".corrupt.2"));
    EXPECT_EQ(scratch::ReadFile(FilePath() + ".corrupt.2"), "{\"a\":");

    // A write that cannot happen says so, keeps the key in memory and writes it next time.
    scratch::MakeDir(mScratch / "sub");
    ObjectPtr<RegistryKeyData, AtomicValue> store = RegistryKeyData::Construct();
    store->SetPersistanceFilePath(MakeString((mScratch / "sub") + "/keys.json"));
    ::chmod((mScratch / "sub").c_str(), 0500);
    const bool bound = !scratch::TryWriteFile((mScratch / "sub") + "/probe", "x");
    if (bound) {
        EXPECT_FALSE(ResultSucceeded(store->CreateKey("a", "b")));
        EXPECT_FALSE(ResultSucceeded(store->GetLastWriteResult()));
        EXPECT_EQ(store->VerifyPathExists("a", "b"), kSuccess);
    } else {
        (void)store->CreateKey("a", "b");
    }
    ::chmod((mScratch / "sub").c_str(), 0700);
    EXPECT_EQ(store->CreateKey("c", "d"), kSuccess);
    EXPECT_EQ(store->GetLastWriteResult(), kSuccess);
    EXPECT_EQ(scratch::ReadFile((mScratch / "sub") + "/keys.json"), "{\"a\":{\"b\":\"\"},\"c\":{\"d\":\"\"}}\n");
}

// One whole key path names top-level keys too; an empty one lists the top level.
TEST_F(KeyStore, WholeKeyPaths) {
    ASSERT_EQ(mStore->CreateKey("top"), kSuccess);
    ASSERT_EQ(mStore->CreateKey("a.b.c"), kSuccess);
    std::vector<StdString> names;
    ASSERT_EQ(mStore->EnumerateSubKeys("", names), kSuccess);
    EXPECT_EQ(names, (std::vector<StdString>{"top", "a"}));
    EXPECT_EQ(mStore->DeleteKey("a.b.zz"), eValueNotFound);
    EXPECT_EQ(mStore->DeleteKey("nothing"), eValueNotFound);
    EXPECT_EQ(mStore->DeleteKey("top"), kSuccess);
    EXPECT_EQ(mStore->DeleteKey("a.b.c"), kSuccess);
    EXPECT_EQ(File(), "{\"a\":{\"b\":\"\"}}\n");
}

// Edits made on the inherited tree directly cannot be merged: the tree is
// written as it stands, as before.
TEST_F(KeyStore, DirectTreeEditsAreWrittenAsTheyStand) {
    ASSERT_EQ(mStore->CreateKey("a", "b"), kSuccess);
    mStore->erase("a");
    mStore->put_child(boost::property_tree::ptree::path_type("x", '/'), boost::property_tree::ptree());
    mStore->PersistRegistryKeyData();
    EXPECT_EQ(mStore->GetLastWriteResult(), kSuccess);
    EXPECT_EQ(File(), "{\"x\":\"\"}\n");
}

namespace {

struct Counted {
    static std::atomic<int> sMade;
    static ObjectPtr<Counted, AtomicValue> Construct() {
        ++sMade;
        // Widens the window in which other first callers arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ObjectPtr<Counted, AtomicValue>(new Counted);
    }
};
std::atomic<int> Counted::sMade{0};

} // namespace

// Concurrent first calls make one instance, and every caller of the store
// reaches the same store under the same class-wide mutex.
TEST(KeyStoreSingleton, OneInstanceForConcurrentFirstCalls) {
    using CountedSingleton = Singleton<Counted, ObjectPtr<Counted, AtomicValue>>;
    constexpr int kThreads = 16;
    std::vector<const void*> seen(kThreads), stores(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index)
        threads.emplace_back([&, index] {
            while (!go.load()) std::this_thread::yield();
            seen[index] = CountedSingleton::Instance().get();
            stores[index] = RegistryKeyDataSingleton::Instance().get();
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Counted::sMade.load(), 1);
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(std::set<const void*>(stores.begin(), stores.end()).size(), 1u);
    EXPECT_NE(stores[0], nullptr);
    EXPECT_EQ(&RegistryKeyData::GetCriticalSection(), &SyncronizedClass<RegistryKeyDataSingleton>::sCriticalSection);
    // Recursive: a holder may take it again.
    nuvacore::threads::ScopedLock outer(SyncronizedClass<RegistryKeyDataSingleton>::sCriticalSection);
    EXPECT_EQ(RegistryKeyDataSingleton::Instance()->CreateKey("x", "y"), kSuccess);
}

TEST(KeyStoreNames, Constants) {
    EXPECT_STREQ(RegistryKeyData::kRegistryPathSeparator, ".");
    EXPECT_EQ(kAppIdPrefix, MakeString("com."));
    EXPECT_EQ(kRegistryPathSeparator, MakeString("\\"));
    EXPECT_EQ(kSoftwarePathPart, MakeString("SOFTWARE"));
    EXPECT_EQ(kMicrosoftCorpName, MakeString("Microsoft"));
    EXPECT_EQ(kNorvaneCorpName, MakeString("Norvane"));
}
