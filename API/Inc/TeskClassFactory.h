// The class factory: creatable classes registered by a 16-byte class
// identifier, instances made by that identifier, and the one process-wide
// recursive mutex under which client modules construct their singletons.
//
// Lookups run concurrently on any number of threads; registrations are
// serialised against each other and against lookups, so modules may be
// loaded and register their classes on several threads at once.
#pragma once

#include "nuvacore/threads/RecursiveMutex.h"
#include "nuvacore/utility/Guid.h"

#include "TeskConfig.h"
#include "TeskException.h"
#include "TeskInterface.h"
#include "TeskResult.h"

namespace Tesk {

// The library's name for the base library's recursive mutex.
using CriticalSection = nuvacore::threads::RecursiveMutex;

// The 16-byte class identifier of the base library.
using Guid = nuvacore::utility::Guid;

// Makes a new instance and stores it in the reference it is given.
using ClassCreatorFunction = void (*)(InterfaceRef<TeskUnknown, TeskUnknown>& outInstance);

// One registered class. Entries are never removed, so a pointer to one (a
// class token) stays valid for the life of the process.
struct ClassMapEntry {
    // The identifier the class is created by.
    Guid mClassID;
    char const* mText1;  // kept as given, never read
    char const* mText2;  // kept as given, never read
    // Makes an instance of the class.
    ClassCreatorFunction mCreator;
};

// Thrown by CreateClassInstanceRef for an identifier nobody registered.
class TESK_API exClassNotFound : public Exception {
public:
    ~exClassNotFound() override;
    const char* what() const noexcept override;  // "Class not found."
};

// The registry of creatable classes; see TeskClassFactory.h.
class TESK_API ClassFactory {
public:
    // Registers inCreator for inClassID unless the identifier is registered
    // already (the first registration stays in force). kSuccess in both cases.
    // The texts must live as long as the process (string literals).
    [[nodiscard]] static Result RegisterTeskClass(Guid const& inClassID, char const* inText1, char const* inText2,
                                    ClassCreatorFunction inCreator);

    // The creator registered for inClassID, or null.
    static ClassCreatorFunction GetClassMapEntry(Guid const& inClassID);

    // The entry (class token) for inClassID, or null.
    static ClassMapEntry* GetClassTokenFromClassID(Guid const& inClassID);

    // The identifier kept in inToken, which GetClassTokenFromClassID answered
    // (not null: an input contract violation).
    static Guid GetClassIDFromClassToken(ClassMapEntry* const& inToken);

    // Calls the creator of inClassID with ioInstance: kSuccess; eClassNotFound
    // (ioInstance unchanged) when none is registered. A creator's exception passes on.
    [[nodiscard]] static Result CreateInstanceRef(Guid const& inClassID, InterfaceRef<TeskUnknown, TeskUnknown>& ioInstance);

    // Accepted; has no effect.
    static void SetWarnAboutUnregisteredClasses(bool inWarn);
};

// A new instance of inClassID; throws exClassNotFound when none is
// registered. If the creator throws, what it stored is released and the
// exception passes on.
TESK_API InterfaceRef<TeskUnknown, TeskUnknown> CreateClassInstanceRef(Guid const& inClassID);

} // namespace Tesk

// The process-wide recursive mutex for constructing singletons, made on the
// first call (concurrent first callers wait for it); the same object every time.
TESK_API Tesk::CriticalSection& TeskGetGlobalCriticalSectionForSingletonConstruction();
