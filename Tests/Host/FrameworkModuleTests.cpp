// The library's module by identifier: found only when loaded, and the
// start-up form that loads a framework from the application's Frameworks folder.
#include "TeskFrameworkModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/TextLiterals.h"
#include "TeskException.h"

namespace {

using textliterals::S;

// Setter is a plain function without captures, so it records the last module and the number of
// calls at file scope.
Tesk::ModulePtr sSet;
int sSetCalls = 0;
void Setter(Tesk::ModulePtr const& inModule) {
    sSet = inModule;
    ++sSetCalls;
}

TEST(FrameworkModule, FindsOnlyLoadedModules) {
    EXPECT_EQ(Tesk::kFrameworkId, S("TeskFoundation"));
    sSetCalls = 0;
    // This holds only while nothing in the process has loaded the object, so it has to come before
    // LoadRelative.
    EXPECT_FALSE(Tesk::Mac::GetFrameworkModule(S("TeskFixturePlain")));
    EXPECT_FALSE(Tesk::Mac::SetFrameworkModule(S("TeskFixturePlain"), Setter));
    EXPECT_EQ(sSetCalls, 0);

    Tesk::ModulePtr plain;
    ASSERT_EQ(Tesk::Module::LoadRelative(S("libTeskFixturePlain.so"), Tesk::Module::kPlugInsFolder, plain), Tesk::kSuccess);
    // The identifier lacks the "lib" prefix and the ".so" ending of the file name, and still finds
    // the object.
    EXPECT_TRUE(Tesk::Mac::SetFrameworkModule(S("TeskFixturePlain"), Setter));
    ASSERT_TRUE(sSet);
    // Native handles are compared, because two Module objects can stand for the same loaded
    // object.
    EXPECT_EQ(sSet->GetNativeModule(), plain->GetNativeModule());
    EXPECT_EQ(Tesk::Mac::GetFrameworkModule(S("TeskFixtureBundle")), nullptr) << "not loaded yet";

    // The start-up form loads from Frameworks, once.
    bool done = false;
    // A failed load leaves done false, so a later call may try again.
    Tesk::Mac::SetFrameworkModule(S("NoSuchFramework.bundle"), Setter, done);
    EXPECT_FALSE(done);
    Tesk::Mac::SetFrameworkModule(S("TeskFixtureBundle.bundle"), Setter, done);
    EXPECT_TRUE(done);
    // One call came from the plain module and one from the bundle; the missing framework added
    // none.
    EXPECT_EQ(sSetCalls, 2);
    Tesk::Mac::SetFrameworkModule(S("TeskFixtureBundle.bundle"), Setter, done);
    EXPECT_EQ(sSetCalls, 2) << "done already: neither loads nor calls the setter";
    EXPECT_TRUE(Tesk::Mac::GetFrameworkModule(S("TeskFixtureBundle")));
    // The file-scope pointer would otherwise hold its module until the program ends.
    sSet.reset();
}

// The library's own identifier names the object that holds the library's code:
// in this program, which links the library's objects, the program itself.
TEST(FrameworkModule, TheLibrarysIdentifierNamesTheObjectThatHoldsIt) {
    const Tesk::ModulePtr registered = Tesk::GetModule();
    ASSERT_TRUE(registered) << "registered when the library was loaded";
    // Each round releases its pointer, and the next lookup must still give the same handle.
    for (int round = 0; round < 3; ++round) {
        const Tesk::ModulePtr own = Tesk::Mac::GetFrameworkModule(Tesk::kFrameworkId);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->GetNativeModule(), registered->GetNativeModule());
    }
    char executable[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable);
    ASSERT_GT(length, 0);
    // readlink writes no terminating zero, so the string is made from the returned length.
    const std::string file(executable, static_cast<std::size_t>(length));
    Tesk::String path;
    registered->GetPath(path);
    // For a plain object GetPath answers the folder that holds it, not the file itself.
    EXPECT_EQ(path, S(file.substr(0, file.find_last_of('/'))));
}

TEST(FrameworkModule, EmptyIdentifierBreaksTheContract) {
    Tesk::NuvaErrorManager manager;
    // With this manager installed a broken contract raises an exception, which the catch below
    // relies on.
    const debugcapture::ScErrorManager installed(manager);
    debugcapture::ScRecordDisplays displays;
    try {
        Tesk::Mac::GetFrameworkModule(Tesk::String());
        ADD_FAILURE() << "no exception";
    } catch (const Tesk::NuvaException& e) {
        // The first replacement is the text of the failed condition, so rewording that condition
        // in the library changes this string.
        EXPECT_EQ(e.Replacement(0).Text(), "!inFrameworkId.empty()");
    }
}

} // namespace
