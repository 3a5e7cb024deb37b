// Process-wide tables that modules fill and read from several threads: the
// bitmap names registered through resource collections, and a slot for a
// shared reference (the library's own module, the application's resource
// module). Each is guarded by its own lock.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace Tesk {

namespace BitmapTable {

// Stores inName (the pointer, not the text: it must outlive the table) for
// inID, replacing an earlier entry.
void Register(short inID, const char* inName);
// The text stored for inID; empty when none was registered (or it was null).
std::string Value(short inID);

} // namespace BitmapTable

// One process-wide shared reference (a ModulePtr, say). Set releases the
// previous reference after the lock is let go, so that a destructor that
// reads the slot again cannot deadlock.
template <class Reference>
class GuardedReference {
public:
    void Set(const Reference& inReference) {
        Reference previous = inReference;
        {
            std::lock_guard<std::mutex> lock(mLock);
            std::swap(mReference, previous);
        }
    }
    Reference Get() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mReference;
    }

private:
    mutable std::mutex mLock;
    Reference mReference{};
};

} // namespace Tesk
