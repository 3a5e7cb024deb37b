// Modules on real bundles and shared objects built beside the tests (see
// Tests/Fixtures/Modules): loading, exported functions, resources in the
// language's file and the module's own, menus, bitmaps, the library's own module.
#include "TeskModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/FixtureBundle.h"
#include "Fixtures/ScratchDirectory.h"
#include "Fixtures/TextLiterals.h"
#include "TeskException.h"
#include "TeskLanguage.h"

namespace {

using fixturebundle::LoadBundle;
using Tesk::Module;
using Tesk::ModulePtr;
using textliterals::S;
using textliterals::U8;

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// call gives an empty path, and an empty folder with it. The result carries no trailing slash.
std::string ExecutableFolder() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string path(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    return path.substr(0, path.find_last_of('/'));
}

// Starts with a slash because it is appended to ExecutableFolder(), which ends without one.
const std::string kBundle = "/Frameworks/TeskFixtureBundle.bundle";

// A resource's bytes as text, or "(null)"; size -1 unless written.
std::string Resource(const Tesk::ResourceCollection& inModule, const std::string& inName, const std::string& inType,
                     int* outSize = nullptr) {
    // The -1 is a marker: a caller that finds it in outSize afterwards knows LoadResource never
    // wrote a size.
    int size = -1;
    const Tesk::String name = S(inName), type = S(inType);
    void* data = inModule.LoadResource(name.c_str(), type.c_str(), size);
    // Copied out before the null check, so that a failed lookup reports its size too.
    if (outSize != nullptr) *outSize = size;
    if (data == nullptr) return "(null)";
    // The length comes from size, not from a terminating zero, and the text is copied before the
    // block is given back on the next line.
    std::string text(static_cast<const char*>(data), static_cast<std::size_t>(size));
    inModule.UnloadResource(data);
    return text;
}

// Sets the library's language for the scope, then English again.
struct ScLanguage {
    // The destructor goes back to 0x0409 and not to the language found here. Nested scopes
    // therefore don't restore the outer language: after the inner one ends, the rest of the outer
    // scope runs in English.
    explicit ScLanguage(Tesk::UInt16 inID) { Tesk::SetLanguageID(inID); }
    ~ScLanguage() { Tesk::SetLanguageID(0x0409); }
};

// Every test starts in English (United States), whatever the preferences of
// the user running the tests say.
class EnglishToBeginWith : public ::testing::Environment {
public:
    void SetUp() override { Tesk::SetLanguageID(0x0409); }
};
// Registered while statics are initialised, before any test can run. GoogleTest takes ownership of
// the object, so it must not be deleted here; the variable is only there to make the call happen.
// SetUp runs once before the first test, not before each one, so a test that changes the language
// has to change it back.
const ::testing::Environment* const sEnglishToBeginWith = ::testing::AddGlobalTestEnvironment(new EnglishToBeginWith);

// Loads a bundle and a plain shared object by every accepted form of path, then finds them again
// by name and by address. Two module objects count as the same module when their GetNativeModule()
// handles are equal; the ModulePtr values themselves are not compared.
TEST(ModuleLoad, BundlesAndPlainObjectsLoadAndExportFunctions) {
    const std::string app = ExecutableFolder();
    ModulePtr bundle;
    // An ASSERT, because everything below dereferences the pointer; the loader's own words are
    // printed when it fails.
    ASSERT_EQ(Module::Load(S(app + kBundle), bundle), Tesk::kSuccess) << Module::GetLastLoadErrorText();
    Tesk::String path;
    bundle->GetPath(path);
    EXPECT_EQ(U8(path), app + kBundle);
    EXPECT_EQ(U8(bundle->GetResourcesPath()), app + kBundle + "/Contents/Resources");
    EXPECT_EQ(U8(bundle->GetResourceFilePath()), app + kBundle + "/Contents/Resources/TeskFixtureBundle.rsrc");
    auto answer = reinterpret_cast<int (*)()>(bundle->GetProcAddress("TeskFixtureBundleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // A function that the bundle holds without exporting it is answered like one that doesn't
    // exist: null, with no exception.
    EXPECT_EQ(bundle->GetProcAddress("TeskFixtureBundleHidden"), nullptr);
    EXPECT_EQ(bundle->GetProcAddress("NoSuchFunction"), nullptr);
    EXPECT_NE(bundle->GetNativeModule(), nullptr);

    // The same bundle relative to the application, by its folder with a trailing separator, and by its code.
    ModulePtr again = LoadBundle();
    // The handles are equal although one path was absolute and the other relative, so a second
    // load reaches the code already loaded.
    EXPECT_EQ(again->GetNativeModule(), bundle->GetNativeModule());
    ModulePtr bySlash, byCode;
    EXPECT_EQ(Module::Load(S(app + kBundle + "/"), bySlash), Tesk::kSuccess);
    // Naming the code file inside the bundle still yields the bundle: GetPath answers the .bundle
    // folder, three levels above the .so.
    EXPECT_EQ(Module::Load(S(app + kBundle + "/Contents/Linux/libTeskFixtureBundle.so"), byCode), Tesk::kSuccess);
    byCode->GetPath(path);
    EXPECT_EQ(U8(path), app + kBundle);

    ModulePtr plain;
    // A plain object has no folder of its own. Its path is the folder that contains it, and its
    // resource file lies beside it under the same name, with .rsrc in place of .so.
    ASSERT_EQ(Module::LoadRelative(S("libTeskFixturePlain.so"), Module::kPlugInsFolder, plain), Tesk::kSuccess)
        << Module::GetLastLoadErrorText();
    plain->GetPath(path);
    EXPECT_EQ(U8(path), app + "/PlugIns");
    EXPECT_EQ(U8(plain->GetResourceFilePath()), app + "/PlugIns/libTeskFixturePlain.rsrc");
    auto twice = reinterpret_cast<int (*)(int)>(plain->GetProcAddress("TeskFixturePlainTwice"));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(Resource(*plain, "1", "TEXT"), "plain one!");

    // A module found among the loaded ones, by its bundle name or its file name.
    ModulePtr found;
    // The name matches here without the .bundle extension, while the plain object below is found
    // by its full file name. Both modules are still held by bundle and plain, so they are loaded
    // when the search runs.
    EXPECT_EQ(Module::FindLoaded(S("TeskFixtureBundle"), found), Tesk::kSuccess);
    EXPECT_EQ(found->GetNativeModule(), bundle->GetNativeModule());
    EXPECT_EQ(Module::FindLoaded(S("libTeskFixturePlain.so"), found), Tesk::kSuccess);
    EXPECT_EQ(found->GetNativeModule(), plain->GetNativeModule());
    ModulePtr untouched;
    // A fresh pointer is used because found already holds a module and could not show that the
    // failed search left its output empty.
    EXPECT_EQ(Module::FindLoaded(S("NeverLoaded.bundle"), untouched), Tesk::eUnknown);
    EXPECT_FALSE(untouched);

    // The module that holds an address.
    EXPECT_EQ(Module::FindContaining(reinterpret_cast<const void*>(answer), found), Tesk::kSuccess);
    EXPECT_EQ(found->GetNativeModule(), bundle->GetNativeModule());
}

// Each failing call gets an output that already holds a module, which must survive the failure,
// and must leave a text in GetLastLoadErrorText(). A later success empties that text again.
TEST(ModuleLoad, FailuresLeaveTheOutputAlone) {
    scratch::ScratchDirectory dir;
    scratch::WriteFile(dir / "notcode.so", "this is text, not a shared object");
    scratch::MakeDir(dir / "Empty.bundle");
    const std::string app = ExecutableFolder();
    // The module that stands in every output before a failing call; its handle is what the loops
    // compare with afterwards.
    ModulePtr kept = LoadBundle();
    const void* keptHandle = kept->GetNativeModule();

    // The last row names an object that exists but refers to a symbol nobody defines. Load itself
    // has to fail and name the symbol, not some later call into the module.
    const struct {
        const char* label;
        std::string path;
        const char* reason;  // part of the loader's words, or null
    } cases[] = {
        {"nothing there", dir / "missing.so", "missing.so"},
        {"not a shared object", dir / "notcode.so", nullptr},
        {"bundle without code", dir / "Empty.bundle", "libEmpty.so"},
        {"undefined symbol", app + "/PlugIns/libTeskFixtureBroken.so", "TeskFixtureNowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new copy for each case, so damage done by one failure can't hide in the next.
        ModulePtr out = kept;
        EXPECT_EQ(Module::Load(S(c.path), out), Tesk::eUnknown);
        EXPECT_EQ(out->GetNativeModule(), keptHandle);
        EXPECT_FALSE(Module::GetLastLoadErrorText().empty());
        // A null reason means that only the presence of a text is checked, because no particular
        // wording is expected for that case.
        if (c.reason != nullptr) {
            EXPECT_NE(Module::GetLastLoadErrorText().find(c.reason), std::string::npos) << Module::GetLastLoadErrorText();
        }
    }

    // The folder numbers run from 1 to 5, so 0 and 6 are the nearest wrong ones on either side.
    // The names with a slash, and the special names \"..\" and \".\", are refused, which keeps a
    // relative load inside the chosen folder.
    const struct {
        const char* name;
        int where;
    } relative[] = {
        {"TeskFixtureBundle.bundle", 0}, {"TeskFixtureBundle.bundle", 6},  // no such folder
        {"TeskFixtureBundle.bundle", Module::kPlugInsFolder},             // not in that folder
        {"../Frameworks/TeskFixtureBundle.bundle", Module::kPlugInsFolder}, // not one component
        {"..", Module::kPrivateFrameworksFolder}, {".", Module::kPrivateFrameworksFolder},
    };
    for (const auto& c : relative) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.where));
        ModulePtr out = kept;
        EXPECT_EQ(Module::LoadRelative(S(c.name), static_cast<Module::PathType>(c.where), out), Tesk::eUnknown);
        EXPECT_EQ(out->GetNativeModule(), keptHandle);
        EXPECT_FALSE(Module::GetLastLoadErrorText().empty());
    }
    ModulePtr out;
    EXPECT_EQ(Module::LoadRelative(S("x"), 9, out), Tesk::eUnknown);
    EXPECT_EQ(Module::GetLastLoadErrorText(), "no application folder 9 (1 to 5 name one)");
    EXPECT_EQ(Module::LoadRelative(S("a/b"), Module::kPlugInsFolder, out), Tesk::eUnknown);
    EXPECT_EQ(Module::GetLastLoadErrorText(), "the name is not one path component");
    // The success right after two failures shows that the error text belongs to the latest load:
    // it must be empty now.
    EXPECT_EQ(Module::LoadRelative(S("libTeskFixturePlain.so"), Module::kPlugInsFolder, out), Tesk::kSuccess);
    EXPECT_EQ(Module::GetLastLoadErrorText(), "");
    // Emptied first, since out holds the plain module from the load above and the check after
    // Create needs a null pointer to start from.
    out.reset();
    EXPECT_EQ(Module::Create(nullptr, out), Tesk::eUnknown);
    EXPECT_FALSE(out);
}

// An empty path, module name or function name is a caller's mistake, not an ordinary failure. It
// is reported through the error manager, which here throws, instead of coming back as eUnknown or
// null.
TEST(ModuleLoad, EmptyNamesBreakTheContract) {
    Tesk::NuvaErrorManager manager;
    // The manager is declared before the object that installs it, so it is destroyed after it and
    // outlives its use.
    const debugcapture::ScErrorManager installed(manager);
    debugcapture::ScRecordDisplays displays;
    ModulePtr bundle = LoadBundle();
    ModulePtr out;
    const struct {
        const char* condition;
        // The lambdas capture nothing and so convert to plain function pointers. Whatever a case
        // needs, the module or the output, comes in as an argument.
        void (*call)(const ModulePtr&, ModulePtr&);
    } cases[] = {
        {"!inModulePath.empty()", [](const ModulePtr&, ModulePtr& o) { (void)Module::Load(Tesk::String(), o); }},
        {"!inModuleName.empty()",
         [](const ModulePtr&, ModulePtr& o) { (void)Module::LoadRelative(Tesk::String(), Module::kPlugInsFolder, o); }},
        {"!inProcName.empty()", [](const ModulePtr& m, ModulePtr&) { m->GetProcAddress(std::string()); }},
    };
    for (const auto& c : cases) {
        try {
            c.call(bundle, out);
            ADD_FAILURE() << "no exception for " << c.condition;
        } catch (const Tesk::NuvaException& e) {
            EXPECT_EQ(e.ID(), 25);
            // The first replacement is the text of the broken condition, which tells the three
            // cases apart although they share one error number.
            EXPECT_EQ(e.Replacement(0).Text(), c.condition);
        }
    }
    EXPECT_FALSE(out);
    // One report for each of the three cases: the report is shown as well as the exception thrown.
    EXPECT_EQ(displays.Reports().size(), 3u);
}

// A lookup tries the file of the current language first and then the module's own file. The texts
// name the file they come from, so each expected value also says which of the two answered.
TEST(ModuleResources, LocalizedFirstThenTheModulesOwn) {
    ModulePtr bundle = LoadBundle();
    const struct {
        const char* name;
        const char* type;
        const char* expected;
    } cases[] = {
        {"128", "TEXT", "English 128"},  // in English.lproj/Localized.rsrc and the own file
        {"129", "TEXT", "own 129"},      // only in the own file
        {"130", "TEXT", "(null)"},       // size 0 counts as missing
        {"131", "TEXT", "(null)"},       // empty in the language's file, absent in the own
        {"abc", "TEXT", "own zero"},     // a name without a number is resource 0
        {"-2", "TEXT", "own minus two"},
        {"65664", "TEXT", "English 128"},  // the low 16 bits of the number: 65536 + 128
        {" 129xyz", "TEXT", "own 129"},  // read the way "%d" reads
        {"128", "TEX", "(null)"},        // 'TEX ' is another type
        {"128", "NOTATYPE", "(null)"},
        {"128", "", "(null)"},
    };
    for (const auto& c : cases) {
        int size = 0;
        EXPECT_EQ(Resource(*bundle, c.name, c.type, &size), c.expected) << c.name << " " << c.type;
        if (std::string(c.expected) == "(null)") {
            EXPECT_EQ(size, -1) << "size is written only with a copy";
        }
    }

    int size = -1;
    // The cast to short selects the overload that takes a number; the name \"128\" in the table
    // above leads to the same resource.
    void* block = bundle->LoadResource(short(128), S("TEXT"), size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<std::size_t>(size)), "English 128");
    bundle->UnloadResource(block);
    // Giving back null is allowed, so callers may unload the result of a failed lookup without
    // checking it.
    bundle->UnloadResource(nullptr);

    const Tesk::String name = S("128"), type = S("TEXT");
    // This call passes over the language's file: the same name and type gave \"English 128\" above
    // and give \"own 128\" here.
    block = bundle->FindNonLocalizedResource(name.c_str(), type.c_str(), size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<std::size_t>(size)), "own 128");
    bundle->UnloadResource(block);

    // The table type name stands for its own four-character code.
    block = bundle->LoadResource(short(128), Tesk::kResType_DirectoryTable, size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<std::size_t>(size)).substr(0, 12), "FixtureRoot ");
    bundle->UnloadResource(block);
}

TEST(ModuleResources, TheLanguageChoosesTheLocalizedFile) {
    ModulePtr bundle = LoadBundle();
    {
        const ScLanguage german(0x0407);  // no German.lproj: German.res
        EXPECT_EQ(Resource(*bundle, "128", "TEXT"), "Deutsch 128");
        // The fall back works for each resource by itself: German has its own 128 but no 129, so
        // 129 comes from the module's file while the language stays German.
        EXPECT_EQ(Resource(*bundle, "129", "TEXT"), "own 129");
    }
    {
        const ScLanguage japanese(0x0411);  // no file for Japanese at all: the own file
        EXPECT_EQ(Resource(*bundle, "128", "TEXT"), "own 128");
    }
    {
        const ScLanguage canadianFrench(0x0C0C);  // no folder of its own: English
        EXPECT_EQ(Resource(*bundle, "128", "TEXT"), "English 128");
    }
    // The language's code chooses as its identifier does.
    Tesk::SetLanguageString(S("de_DE"));
    EXPECT_EQ(Resource(*bundle, "128", "TEXT"), "Deutsch 128");
    // Needed for more than the check below it: no ScLanguage guards this part, so without this
    // call the tests that follow would run in German.
    Tesk::SetLanguageString(S("en_US"));
    EXPECT_EQ(Resource(*bundle, "128", "TEXT"), "English 128");
}

TEST(ModuleResources, WholeFilesOfAType) {
    ModulePtr bundle = LoadBundle();
    int size = -1;
    const Tesk::String table = S("table"), none = S("none");
    void* block = bundle->LoadFirstResourceOfType(table.c_str(), size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<std::size_t>(size)), "first table\n");
    bundle->UnloadResource(block);
    // Put back to -1 so that the 0 expected below is seen to be written by the failed call.
    size = -1;
    EXPECT_EQ(bundle->LoadFirstResourceOfType(none.c_str(), size), nullptr);
    EXPECT_EQ(size, 0);

    scratch::ScratchDirectory dir;
    size = -1;
    // The two calls report a missing file differently. LoadFirstResourceOfType sets size to 0,
    // while this one leaves it as it was, so only the null result is a sign common to both.
    EXPECT_EQ(Module::LoadResourceFromPath(S(dir / "missing"), size), nullptr);
    EXPECT_EQ(size, -1);
    scratch::WriteFile(dir / "empty", "");
    // Whether an empty file gives a block or null is left open. Only the size is checked, and
    // UnloadResource accepts either result.
    block = Module::LoadResourceFromPath(S(dir / "empty"), size);
    EXPECT_EQ(size, 0);
    bundle->UnloadResource(block);
}

TEST(ModuleResources, BitmapNames) {
    ModulePtr bundle = LoadBundle();
    // A number that was never registered answers an empty string and raises nothing. Registering a
    // number again replaces its name.
    EXPECT_EQ(bundle->GetBitmapValue(9999), "");
    bundle->RegisterBitmap(500, "first.png");
    bundle->RegisterBitmap(500, "second.png");
    EXPECT_EQ(bundle->GetBitmapValue(500), "second.png");
}

TEST(ModuleMenus, MenusOfTheLanguage) {
    ModulePtr bundle = LoadBundle();
    Tesk::PlatformMenuPtr file = bundle->LoadMenu(128);
    // Stops the test on a null menu, which the lines below would dereference.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->title, "File");
    ASSERT_EQ(file->items.size(), 4u);
    EXPECT_EQ(file->items[0].title, "New");
    EXPECT_EQ(file->items[0].command, 1001u);
    EXPECT_EQ(file->items[0].key, "N");
    EXPECT_TRUE(file->items[2].separator);
    ASSERT_TRUE(file->items[3].submenu);
    EXPECT_EQ(file->items[3].title, "Open Recent");
    ASSERT_EQ(file->items[3].submenu->items.size(), 1u);
    EXPECT_FALSE(file->items[3].submenu->items[0].enabled);
    // at() throws on an empty list, where an index would read past its end.
    EXPECT_EQ(bundle->LoadMenu(129)->items.at(0).title, "Undo");
    // A menu missing from a file that exists gives null. A missing menu file, at the end of this
    // test, is a broken contract instead.
    EXPECT_FALSE(bundle->LoadMenu(999));
    {
        const ScLanguage german(0x0407);
        ASSERT_TRUE(bundle->LoadMenu(128));
        EXPECT_EQ(bundle->LoadMenu(128)->title, "Ablage");
        // Changes the language inside the German scope; the guard's destructor sets English
        // afterwards in any case.
        Tesk::SetLanguageString(S("de_CH"));  // no such code: language 0, English
        EXPECT_EQ(bundle->LoadMenu(128)->title, "File");
    }

    // No MenusJapanese: the file cannot be opened.
    Tesk::NuvaErrorManager manager;
    // Installed only now, so that the lookups above ran under the default manager. The guards are
    // destroyed in reverse order: first the language returns to English, then the displays and the
    // manager are released.
    const debugcapture::ScErrorManager installed(manager);
    debugcapture::ScRecordDisplays displays;
    const ScLanguage japanese(0x0411);
    try {
        bundle->LoadMenu(128);
        ADD_FAILURE() << "no exception";
    } catch (const Tesk::NuvaException& e) {
        EXPECT_EQ(e.Replacement(0).Text(), "status == noErr");
    }
}

TEST(ModuleReferences, TheLibrarysOwnModuleIsKnownAtLoad) {
    // Linked into this program, the library's module is the program itself.
    ModulePtr own = Tesk::GetModule();
    ASSERT_TRUE(own);
    Tesk::String path;
    own->GetPath(path);
    EXPECT_EQ(U8(path), ExecutableFolder());
    EXPECT_EQ(Tesk::GetTeskResourceCollection(), own.get());

    // The shared library, loaded for real, knows its own file before anyone starts it.
    const std::string app = ExecutableFolder();
    const std::string binary = app.substr(0, app.find_last_of('/'));  // bin/ and lib/ share the build folder
    const std::string library = binary + "/lib/libTeskFoundation.so";
    // RTLD_NOW resolves every function at once, so an incomplete library fails here and not in a
    // later call. RTLD_LOCAL keeps its symbols away from other objects, which matters because this
    // program already contains the same library.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    using GetModuleFunction = ModulePtr (*)();
    // The mangled name of Tesk::GetModule(), since dlsym knows nothing of C++ names. It changes
    // with the function's namespace, name or parameters, and this string has to change with it.
    void* symbol = ::dlsym(handle, "_ZN4Tesk9GetModuleEv");
    ASSERT_NE(symbol, nullptr);
    GetModuleFunction getModule;
    // Copies the address into a function pointer byte by byte, which avoids a cast between object
    // and function pointers. Both have the same size on this platform.
    std::memcpy(&getModule, &symbol, sizeof getModule);
    ModulePtr shared = getModule();
    ASSERT_TRUE(shared);
    shared->GetPath(path);
    EXPECT_EQ(U8(path), binary + "/lib");
    EXPECT_EQ(shared->GetProcAddress("_ZN4Tesk9GetModuleEv"), reinterpret_cast<Module::ProcPtr>(symbol));
    // Must come before dlclose: the last release of the module may run code that lives in the
    // library, and that code may be gone once it is unloaded.
    shared.reset();

    EXPECT_EQ(::dlclose(handle), 0);
}

// Eight threads make 200 rounds each, 1600 in all, loading the same bundle and replacing the one
// global resource module. Failures are only counted in the threads and checked once after they
// have joined.
TEST(ModuleReferences, SetAndGetFromManyThreads) {
    ModulePtr bundle = LoadBundle();
    ModulePtr previous = Tesk::GetResourceModule();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ModulePtr loaded;
                if (Module::LoadRelative(S("TeskFixtureBundle.bundle"), Module::kPrivateFrameworksFolder, loaded) !=
                    Tesk::kSuccess)
                    ++failures;
                // Odd rounds set a module and even rounds clear it, so the reference changes
                // constantly under the other threads.
                Tesk::SetResourceModule(i % 2 ? loaded : ModulePtr());
                ModulePtr current = Tesk::GetResourceModule();
                // Another thread may have set or cleared the module since the line above, so null
                // is a valid answer. A module that is there must have the bundle's handle, because
                // no thread sets anything else.
                if (current && current->GetNativeModule() != bundle->GetNativeModule()) ++failures;
                if (loaded->GetProcAddress("TeskFixtureBundleAnswer") == nullptr) ++failures;
                // The thread's number is the key, so the threads add different entries even where
                // they share a module.
                loaded->RegisterBitmap(static_cast<short>(t), "bitmap");
                if (loaded->GetBitmapValue(static_cast<short>(t)) != "bitmap") ++failures;
                // Every twentieth round only, ten for each thread, as this reads a resource file
                // and not just memory.
                if (i % 20 == 0 && Resource(*loaded, "129", "TEXT") != "own 129") ++failures;
            }
        });
    }
    // The threads hold references to bundle and failures, so they must all have ended before the
    // count is read and before those variables go.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    Tesk::SetResourceModule(bundle);
    EXPECT_EQ(Tesk::GetResourceCollection(), bundle.get());
    // Puts back the module found at the start, so later tests don't see the bundle as the global
    // one.
    Tesk::SetResourceModule(previous);
}

} // namespace
