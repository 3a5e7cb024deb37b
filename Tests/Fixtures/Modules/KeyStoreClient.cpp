// A client module built apart from the library, with hidden symbols as client
// modules often are: it reaches the process's key store through the public
// header only.
#include "TeskRegistryKeyData.h"

extern "C" __attribute__((visibility("default"))) const void* KeyStoreClientInstance() {
    return Tesk::RegistryKeyDataSingleton::Instance().get();
}

extern "C" __attribute__((visibility("default"))) const void* KeyStoreClientMutex() {
    return &Tesk::SyncronizedClass<Tesk::RegistryKeyDataSingleton>::sCriticalSection;
}
