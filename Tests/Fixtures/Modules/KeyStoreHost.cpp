// Loads the client module KeyStoreClient and checks that it and this program,
// two modules built apart, share one key store and one class-wide mutex, also
// when their first calls race. Exits 0 when they do.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "TeskRegistryKeyData.h"

// Exit status 2 means a wrong argument count; 1 covers both an unusable module and a failed check,
// which the printed text tells apart.
int main(int inArgumentCount, char** inArguments) {
    if (inArgumentCount != 2) {
        std::fprintf(stderr, "usage: KeyStoreHost MODULE\n");
        return 2;
    }
    // RTLD_NOW resolves the module's functions here, so a missing one fails the load and not a
    // later call.
    void* module = ::dlopen(inArguments[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", inArguments[1], ::dlerror());
        return 1;
    }
    using Query = const void* (*)();
    const Query clientInstance = reinterpret_cast<Query>(::dlsym(module, "KeyStoreClientInstance"));
    const Query clientMutex = reinterpret_cast<Query>(::dlsym(module, "KeyStoreClientMutex"));
    if (clientInstance == nullptr || clientMutex == nullptr) {
        std::fprintf(stderr, "the module lacks its functions\n");
        return 1;
    }
    constexpr int kThreads = 16;
    std::vector<const void*> seen(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index)
        threads.emplace_back([&, index] {
            while (!go.load()) std::this_thread::yield();
            // Even indexes ask through the module and odd ones through this program, 8 threads
            // each, released together by go. Each thread writes only its own element, and the
            // joins come before the read, so seen needs no lock.
            seen[index] = index % 2 == 0 ? clientInstance() : Tesk::RegistryKeyDataSingleton::Instance().get();
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
    const std::set<const void*> stores(seen.begin(), seen.end());
    const void* ownMutex = &Tesk::SyncronizedClass<Tesk::RegistryKeyDataSingleton>::sCriticalSection;
    std::printf("%zu store(s); mutex %s\n", stores.size(), clientMutex() == ownMutex ? "shared" : "NOT shared");
    // A set of size 1 means that all threads got the same pointer; 16 nulls would also collapse to
    // one element, hence the separate null test.
    return stores.size() == 1 && *stores.begin() != nullptr && clientMutex() == ownMutex ? 0 : 1;
}
