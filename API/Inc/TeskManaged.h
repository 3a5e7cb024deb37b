// Managed: an intrusive count for client classes, which decide in Destroy()
// how an object whose count falls to 0 is disposed of. Manager performs the
// same counting on a Managed*.
//
// Counts change only by atomic operations with full barriers, so references
// may be taken and dropped on any threads at once; the thread whose Release
// reaches 0 is the one that calls Destroy().
#pragma once

#include "TeskAtomic.h"
#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {

// The base of a client class with an intrusive count; see TeskManaged.h.
class TESK_API Managed {
public:
    //@{
    // Count 0; a copy is a new object and starts at 0 as well.
    Managed() : mRefCount(0) {}
    Managed(const Managed&) : mRefCount(0) {}
    //@}
    // Leaves the count of the assigned-to object as it is.
    Managed& operator=(const Managed&) { return *this; }
    virtual ~Managed();

    // Disposes of the object once its count has fallen to 0.
    virtual void Destroy() = 0;

    // Adds one; returns the new count.
    SInt32 AddRef() { return AtomicIncrement(mRefCount); }
    // Drops one; returns the new count. At 0 calls Destroy() and answers 0.
    SInt32 Release() {
        const SInt32 count = AtomicDecrement(mRefCount);
        if (count == 0) Destroy();
        return count;
    }

private:
    SInt32 mRefCount;
};

// Counts a Managed object the way Managed's own members do.
class Manager {
public:
    // inObject->AddRef(); 0 for null.
    static SInt32 AddRef(Managed* inObject) { return inObject != nullptr ? inObject->AddRef() : 0; }
    // inObject->Release(), which calls Destroy() at 0; 0 for null.
    static SInt32 Release(Managed* inObject) { return inObject != nullptr ? inObject->Release() : 0; }
};

} // namespace Tesk
