// The class factory: the process-wide class map behind a reader-writer lock,
// and the global critical section for singleton construction.
#include "TeskClassFactory.h"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <boost/thread/once.hpp>

#include "TeskCheck.h"

namespace Tesk {

namespace {

// The map and its lock are made together on first use and never destroyed
// before exit, so modules unloaded late still find them.
struct ClassMap {
    std::shared_mutex mLock;
    std::map<Guid, ClassMapEntry> mEntries;
};

ClassMap& TheClassMap() {
    static ClassMap* sMap = new ClassMap;
    return *sMap;
}

const ClassMapEntry* FindEntry(ClassMap& ioMap, Guid const& inClassID) {
    std::shared_lock<std::shared_mutex> lock(ioMap.mLock);
    const auto found = ioMap.mEntries.find(inClassID);
    return found != ioMap.mEntries.end() ? &found->second : nullptr;
}

} // namespace

exClassNotFound::~exClassNotFound() = default;

const char* exClassNotFound::what() const noexcept { return "Class not found."; }

Result ClassFactory::RegisterTeskClass(Guid const& inClassID, char const* inText1, char const* inText2,
                                       ClassCreatorFunction inCreator) {
    ClassMap& map = TheClassMap();
    std::unique_lock<std::shared_mutex> lock(map.mLock);
    map.mEntries.emplace(inClassID, ClassMapEntry{inClassID, inText1, inText2, inCreator});
    return kSuccess;
}

ClassCreatorFunction ClassFactory::GetClassMapEntry(Guid const& inClassID) {
    const ClassMapEntry* entry = FindEntry(TheClassMap(), inClassID);
    return entry != nullptr ? entry->mCreator : nullptr;
}

ClassMapEntry* ClassFactory::GetClassTokenFromClassID(Guid const& inClassID) {
    return const_cast<ClassMapEntry*>(FindEntry(TheClassMap(), inClassID));
}

Guid ClassFactory::GetClassIDFromClassToken(ClassMapEntry* const& inToken) {
    TESK_REQUIRE(inToken != nullptr);
    return inToken != nullptr ? inToken->mClassID : Guid();
}

Result ClassFactory::CreateInstanceRef(Guid const& inClassID, InterfaceRef<TeskUnknown, TeskUnknown>& ioInstance) {
    const ClassCreatorFunction creator = GetClassMapEntry(inClassID);
    if (creator == nullptr) return eClassNotFound;
    creator(ioInstance);
    return kSuccess;
}

void ClassFactory::SetWarnAboutUnregisteredClasses(bool) {}

InterfaceRef<TeskUnknown, TeskUnknown> CreateClassInstanceRef(Guid const& inClassID) {
    const ClassCreatorFunction creator = ClassFactory::GetClassMapEntry(inClassID);
    if (creator == nullptr) throw exClassNotFound();
    // If the creator throws, the local reference releases what it stored.
    InterfaceRef<TeskUnknown, TeskUnknown> instance;
    creator(instance);
    return instance;
}

} // namespace Tesk

namespace {

boost::once_flag sCriticalSectionOnce = BOOST_ONCE_INIT;
// Atomic as well, so the pointer's publication does not rest on how the
// once-flag is built.
std::atomic<Tesk::CriticalSection*> sPublishedCriticalSection{nullptr};

void MakeCriticalSection() {
    static Tesk::CriticalSection sCriticalSection;
    sPublishedCriticalSection.store(&sCriticalSection, std::memory_order_release);
}

} // namespace

Tesk::CriticalSection& TeskGetGlobalCriticalSectionForSingletonConstruction() {
    boost::call_once(sCriticalSectionOnce, &MakeCriticalSection);
    // Named as the contract message has always named it.
    Tesk::CriticalSection* const sCriticalSectionPtr = sPublishedCriticalSection.load(std::memory_order_acquire);
    TESK_REQUIRE(sCriticalSectionPtr != NULL);
    return *sCriticalSectionPtr;
}
