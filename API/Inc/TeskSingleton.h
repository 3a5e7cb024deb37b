// Process-wide singletons of client modules and the library: Singleton<T, P>
// makes its one instance with T::Construct() on first use, and
// SyncronizedClass<S> gives a class the one recursive mutex its operations share.
//
// A template's statics exist once per module that instantiates them. For a
// singleton shared by several modules, the module that owns T instantiates
// both templates explicitly and exports them, and its header declares them
// `extern template` (TeskRegistryKeyData.h does so for the key store), so
// every module reaches the same instance and the same mutex.
#pragma once

#include <atomic>

#include "TeskClassFactory.h"
#include "TeskConfig.h"

namespace Tesk {

template <class T, class P>
// The process-wide instance of T, held as P; see TeskSingleton.h.
class Singleton {
public:
    // The one instance: made by T::Construct() on the first call, under the
    // global singleton-construction lock, so concurrent first calls make it
    // once and all answer it. An exception from T::Construct() passes on and
    // the next call tries again. Released when the module that holds the
    // instantiation is unloaded (or the process exits).
    static P Instance();

private:
    // Constant-initialised, so a call made while other statics are still
    // being built finds it ready; its destructor releases the instance.
    struct Slot {
        std::atomic<P*> mInstance{nullptr};
        ~Slot() { delete mInstance.exchange(nullptr, std::memory_order_acq_rel); }
    };
    static Slot sSlot;
};

template <class T, class P>
typename Singleton<T, P>::Slot Singleton<T, P>::sSlot;

template <class T, class P>
P Singleton<T, P>::Instance() {
    P* instance = sSlot.mInstance.load(std::memory_order_acquire);
    if (instance == nullptr) {
        CriticalSection& lock = TeskGetGlobalCriticalSectionForSingletonConstruction();
        nuvacore::threads::ScopedLock held(lock, "Singleton");
        instance = sSlot.mInstance.load(std::memory_order_acquire);
        if (instance == nullptr) {
            instance = new P(T::Construct());
            sSlot.mInstance.store(instance, std::memory_order_release);
        }
    }
    return *instance;
}

template <class S>
// The class-wide recursive mutex of S; see TeskSingleton.h.
class SyncronizedClass {
public:
    // The class-wide recursive mutex, built when its module is loaded.
    static CriticalSection sCriticalSection;
};

template <class S>
CriticalSection SyncronizedClass<S>::sCriticalSection;

} // namespace Tesk
