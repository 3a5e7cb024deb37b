// Loads a client module that links the shared library, lets it start the
// library and use its worker threads, and unloads it again: no thread of the
// library may outlive the code it runs. This program links nothing of the
// library itself, so the module's dlclose is the library's last reference;
// like a host of the suite it links the base library and Boost, which are
// therefore loaded before the library and stay when it goes.
#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "nuvacore/system/Machine.h"

namespace {

int ThreadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

bool Mapped(const std::string& inLibrary) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(inLibrary) != std::string::npos) return true;
    return false;
}

// Waits (at most a few seconds) for the thread count to fall to inCount.
int ThreadCountSettlingAt(int inCount) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = ThreadCount();
    while (count > inCount && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = ThreadCount();
    }
    return count;
}

std::string ModulePath() { return TESK_UNLOAD_MODULE_PATH; }

void LoadRunUnload(int inTerminate) {
    // The host's own use of the base library and of Boost.
    ASSERT_GE(nuvacore::CPUCount(), 1u);
    ASSERT_TRUE(boost::filesystem::exists(ModulePath()));
    // A sanitizer may start a thread of its own with the first thread made: that one comes first.
    std::thread([] {}).join();
    const int before = ThreadCount();
    ASSERT_FALSE(Mapped("libTeskFoundation.so"));
    void* module = ::dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using Run = long long (*)(const char*, int);
    const Run run = reinterpret_cast<Run>(::dlsym(module, "TeskUnloadModuleRun"));
    ASSERT_NE(run, nullptr) << ::dlerror();

    // The module reads its own file: the shared queue and the reader's pool are running.
    EXPECT_EQ(run(ModulePath().c_str(), inTerminate), 64 * 1024);
    EXPECT_GT(ThreadCount(), before);

    ASSERT_EQ(::dlclose(module), 0) << ::dlerror();
    EXPECT_FALSE(Mapped("libTeskUnloadModule.so"));
    EXPECT_FALSE(Mapped("libTeskFoundation.so")) << "the library stays loaded after its last client went";
    EXPECT_EQ(ThreadCountSettlingAt(before), before) << "a thread of the library outlived its unloading";
}

} // namespace

TEST(FoundationUnloadTest, AStoppedLibraryLeavesNoThreadBehindWhenUnloaded) { LoadRunUnload(1); }

// A host that never calls Terminate: unloading still ends the shared queues' threads.
TEST(FoundationUnloadTest, AnUnstoppedLibraryLeavesNoThreadBehindWhenUnloaded) { LoadRunUnload(0); }
