// The directory registry: registration, expansion of references, table
// resources (in memory and from a real module), cycles and bad tables, threads.
#include "TeskDirectoryRegistry.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/ChildProcess.h"
#include "Fixtures/DebugCapture.h"
#include "Fixtures/TextLiterals.h"
#include "TeskException.h"
#include "TeskModule.h"

namespace {

using Tesk::DirectoryRegistry;
using textliterals::S;
using textliterals::U8;

std::string Find(const std::string& inName) { return U8(DirectoryRegistry::FindDirectory(S(inName))); }
void Register(const std::string& inPath, const std::string& inName) {
    DirectoryRegistry::RegisterDirectory(S(inPath), S(inName));
}

// Answers one block for the directory table resource it was given, exactly
// the bytes given (no terminating zero added), and counts give-backs.
class TableCollection : public Tesk::ResourceCollection {
public:
    TableCollection(std::string inBytes, short inID) : mBytes(std::move(inBytes)), mID(inID) {}

    void* FindLocalizedResource(unsigned short const*, unsigned short const*, int&) const override { return nullptr; }
    void* FindNonLocalizedResource(unsigned short const*, unsigned short const*, int&) const override { return nullptr; }
    void* LoadResource(short inID, Tesk::String const& inType, int& outSize) const override {
        if (inID != mID || inType != Tesk::kResType_DirectoryTable || mBytes.empty()) return nullptr;
        char* block = new char[mBytes.size()];
        std::memcpy(block, mBytes.data(), mBytes.size());
        outSize = static_cast<int>(mBytes.size());
        ++mLoaded;
        return block;
    }
    void* LoadResource(unsigned short const*, unsigned short const*, int&) const override { return nullptr; }
    void* LoadFirstResourceOfType(unsigned short const*, int&) const override { return nullptr; }
    void UnloadResource(void const* inData) const override {
        if (inData != nullptr) ++mUnloaded;
        delete[] static_cast<const char*>(inData);
    }
    Tesk::PlatformMenuPtr LoadMenu(Tesk::ResourceID) const override { return nullptr; }
    void RegisterBitmap(short, char const*) const override {}

    mutable int mLoaded = 0;
    mutable int mUnloaded = 0;

private:
    std::string mBytes;
    short mID;
};

class DirectoryRegistryTest : public debugcapture::RecordDisplaysTest {
protected:
    std::vector<std::string> AssertionTexts() const {
        std::vector<std::string> texts;
        for (const debugcapture::Report& report : Reports())
            if (report.title == "Assertion Failed") texts.push_back(report.text);
        return texts;
    }
};

TEST_F(DirectoryRegistryTest, ExpandsPathsAndReferences) {
    Register("/Volumes/Media", "Root");
    Register("$(Root)Cache", "Cache");
    Register("/a/b", "X");
    Register("$(Unknown)/x", "UsesUnknown");
    Register("$(X without end", "Unterminated");
    Register("$HOME", "Dollar");
    Register("  /a", "Spaced");
    Register(" \t\n\f\r", "Blank");
    Register("\v/v", "VerticalTab");
    Register("$()/e", "EmptyReference");
    Register("pre$abc(Root)post", "Prefixed");
    Register("$(Root)$(Cache)", "Twice");
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Cache", "/Volumes/Media/Cache/"},      // a referenced path brings its own separator
        {"X", "/a/b/"},
        {"UsesUnknown", "$(Unknown)/x/"},        // unknown references stay as written
        {"Unterminated", "$(X without end/"},
        {"Dollar", "$HOME/"},
        {"Spaced", "/a/"},
        {"Blank", ""},                           // white space only
        {"VerticalTab", "\v/v/"},                // vertical tab is not leading white space
        {"EmptyReference", "$()/e/"},
        {"Prefixed", "pre/Volumes/Media/post/"}, // the prefix between $ and ( is dropped
        {"Twice", "/Volumes/Media//Volumes/Media/Cache/"},
        {"NeverRegistered", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Find(c.name), c.expected) << c.name;

    Register("/c", "X");
    EXPECT_EQ(Find("X"), "/c/");
    DirectoryRegistry::UnregisterDirectory(S("X"));
    DirectoryRegistry::UnregisterDirectory(S("NeverRegistered"));
    EXPECT_EQ(Find("X"), "");
    EXPECT_EQ(Find("Cache"), "/Volumes/Media/Cache/");
    EXPECT_TRUE(AssertionTexts().empty());
}

TEST_F(DirectoryRegistryTest, EmptyPathOrNameIsReportedAndThrows) {
    Register("/kept", "Kept");
    const struct {
        const char* path;
        const char* name;
        std::vector<const char*> conditions;
    } cases[] = {
        {"", "NoPath", {"!inFullPathname.empty()"}},
        {"/p", "", {"!inSymbolicName.empty()"}},
        {"", "", {"!inFullPathname.empty()", "!inSymbolicName.empty()"}},
    };
    for (const auto& c : cases) {
        mDisplays.Clear();
        try {
            Register(c.path, c.name);
            ADD_FAILURE() << "no exception for " << c.name;
        } catch (const Tesk::StartupException& e) {
            EXPECT_EQ(e.GetResult(), Tesk::ePathNotFound);
        }
        const std::vector<std::string> texts = AssertionTexts();
        ASSERT_EQ(texts.size(), c.conditions.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_NE(texts[i].find(c.conditions[i]), std::string::npos) << texts[i];
    }
    mDisplays.Clear();
    EXPECT_THROW(Register("", "NoPath"), Tesk::StartupException);
    ASSERT_EQ(AssertionTexts().size(), 1u);
    EXPECT_EQ(AssertionTexts()[0].rfind("Unable to register this directory: NoPath\n", 0), 0u) << AssertionTexts()[0];
    EXPECT_EQ(Find("NoPath"), "");
    EXPECT_EQ(Find("Kept"), "/kept/");

    // A site the user stops showing stays silent for the process; the other site
    // still reports. In a child, so that the silenced site stays loud for the
    // other tests of this program.
    const int failedStep = childprocess::RunInChild([this] {
        mAnswer = nuvacore::debug::kDisplayStopShowing;
        mDisplays.Clear();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                Register("", "NoPath");
                return 1;
            } catch (const Tesk::StartupException&) {
            }
        }
        if (AssertionTexts().size() != 1u) return 2;
        try {
            Register("/p", "");
            return 3;
        } catch (const Tesk::StartupException&) {
        }
        return AssertionTexts().size() == 2u ? 0 : 4;
    });
    EXPECT_EQ(failedStep, 0);
}

TEST_F(DirectoryRegistryTest, EmptyNamesBreakTheContract) {
    Tesk::NuvaErrorManager manager;
    const debugcapture::ScErrorManager installed(manager);
    for (auto call : {+[] { DirectoryRegistry::FindDirectory(Tesk::String()); },
                      +[] { DirectoryRegistry::UnregisterDirectory(Tesk::String()); }}) {
        mDisplays.Clear();
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Tesk::NuvaException& e) {
            EXPECT_EQ(e.ID(), 25);
            EXPECT_EQ(e.Replacement(0).Text(), "!inSymbolicName.empty()");
        }
    }
}

TEST_F(DirectoryRegistryTest, RegistersTablesLineByLine) {
    TableCollection table("A=/table/a\nB = $(A)b\n  C\t=\t/c = ignored  \nD==/d\n", 128);
    DirectoryRegistry::RegisterDirectories(table, 128);
    EXPECT_EQ(Find("A"), "/table/a/");
    EXPECT_EQ(Find("B"), "/table/a/b/");
    EXPECT_EQ(Find("C"), "/c/");  // anything after a second "=" is ignored
    EXPECT_EQ(Find("D"), "/d/");  // repeated delimiters count as one
    EXPECT_EQ(table.mUnloaded, 1);

    // A missing table does nothing.
    DirectoryRegistry::RegisterDirectories(table, 129);
    EXPECT_EQ(table.mLoaded, 1);

    // An empty path ends the call: earlier lines stay, later ones are not read; the block is given back.
    TableCollection broken("E=/e\nF=\nG=/g", 7);
    EXPECT_THROW(DirectoryRegistry::RegisterDirectories(broken, 7), Tesk::StartupException);
    EXPECT_EQ(Find("E"), "/e/");
    EXPECT_EQ(Find("G"), "");
    EXPECT_EQ(broken.mUnloaded, 1);
    ASSERT_EQ(AssertionTexts().size(), 1u);
    EXPECT_NE(AssertionTexts()[0].find("!inFullPathname.empty()"), std::string::npos);

    // A blank line between entries is refused the same way.
    TableCollection blank("H=/h\n\nI=/i\n", 8);
    EXPECT_THROW(DirectoryRegistry::RegisterDirectories(blank, 8), Tesk::StartupException);
    EXPECT_EQ(Find("H"), "/h/");
    EXPECT_EQ(Find("I"), "");
}

TEST_F(DirectoryRegistryTest, TableTextEndsAtItsZeroByteOrItsBlock) {
    // The first zero ends the text; a block without one is read up to its end, never past it.
    DirectoryRegistry::RegisterDirectories(TableCollection(std::string("J=/j\0K=/k\n", 10), 1), 1);
    EXPECT_EQ(Find("J"), "/j/");
    EXPECT_EQ(Find("K"), "");
    DirectoryRegistry::RegisterDirectories(TableCollection("L=/l", 2), 2);
    EXPECT_EQ(Find("L"), "/l/");
    // The same text given directly, in a buffer that holds exactly its bytes.
    const std::string text("M = /m\nN=$(M)n\0O=/o", 19);
    const std::vector<char> exact(text.begin(), text.end());
    DirectoryRegistry::RegisterDirectoryTable(exact.data(), exact.size());
    EXPECT_EQ(Find("N"), "/m/n/");
    EXPECT_EQ(Find("O"), "");
    DirectoryRegistry::RegisterDirectoryTable(nullptr, 0);
}

TEST_F(DirectoryRegistryTest, CyclesStayUnexpandedAndAreReported) {
    Register("$(Self)/s", "Self");
    Register("$(CycleB)x", "CycleA");
    Register("$(CycleA)y", "CycleB");
    Register("/top/$(CycleA)", "AboveCycle");
    EXPECT_EQ(Find("Self"), "$(Self)/s/");
    EXPECT_EQ(Find("CycleA"), "$(CycleA)y/x/");
    EXPECT_EQ(Find("CycleB"), "$(CycleB)x/y/");
    EXPECT_EQ(Find("AboveCycle"), "/top/$(CycleA)y/x/");
    const std::vector<std::string> texts = AssertionTexts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].find("The directory Self refers to itself through $(Self)"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("through $(CycleA)"), std::string::npos) << texts[1];
    EXPECT_NE(texts[0].find("Please report this error."), std::string::npos);

    // A name referred to twice is no cycle, and its expansion is the same both times.
    Register("/leaf", "Leaf");
    Register("$(Leaf)$(Leaf)", "Diamond");
    mDisplays.Clear();
    EXPECT_EQ(Find("Diamond"), "/leaf//leaf/");
    EXPECT_TRUE(AssertionTexts().empty());
}

TEST_F(DirectoryRegistryTest, RunawayTablesStopWithAReport) {
    // A chain deeper than any real table: the innermost references stay as written.
    const int kChain = 300;
    for (int i = 0; i < kChain; ++i) Register("$(Chain" + std::to_string(i + 1) + ")" + std::to_string(i), "Chain" + std::to_string(i));
    Register("/end", "Chain" + std::to_string(kChain));
    const std::string chained = Find("Chain0");
    EXPECT_NE(chained.find("$(Chain"), std::string::npos);
    ASSERT_EQ(AssertionTexts().size(), 1u);
    EXPECT_NE(AssertionTexts()[0].find("nests references too deeply"), std::string::npos);
    EXPECT_EQ(Find("Chain" + std::to_string(kChain - 10)).rfind("/end/", 0), 0u);  // a short chain still expands

    // References that double at every level would need gigabytes: no path, a report.
    mDisplays.Clear();
    Register("/x", "Double40");
    for (int i = 39; i >= 0; --i)
        Register("$(Double" + std::to_string(i + 1) + ")$(Double" + std::to_string(i + 1) + ")", "Double" + std::to_string(i));
    EXPECT_EQ(Find("Double0"), "");
    ASSERT_EQ(AssertionTexts().size(), 1u);
    EXPECT_NE(AssertionTexts()[0].find("longer than any path"), std::string::npos);
    std::string thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo += "/x/";
    EXPECT_EQ(Find("Double35"), thirtyTwo);  // five levels are fine
}

TEST_F(DirectoryRegistryTest, RegistersTheTableOfARealModule) {
    Tesk::ModulePtr bundle;
    ASSERT_EQ(Tesk::Module::LoadRelative(S("TeskFixtureBundle.bundle"), Tesk::Module::kPrivateFrameworksFolder, bundle),
              Tesk::kSuccess)
        << Tesk::Module::GetLastLoadErrorText();
    DirectoryRegistry::RegisterDirectories(*bundle, 128);
    EXPECT_EQ(Find("FixtureCache"), "/fixture/root/Cache/");
}

TEST_F(DirectoryRegistryTest, ThreadsRegisterAndFindAtOnce) {
    Register("/shared", "Shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            const std::string own = "Thread" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                Register("$(Shared)" + std::to_string(i), own);
                const std::string found = Find(own);
                EXPECT_EQ(found.rfind("/shared/", 0), 0u) << found;
                if (i % 3 == 0) DirectoryRegistry::UnregisterDirectory(S(own));
                EXPECT_EQ(Find("Shared"), "/shared/");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

} // namespace
