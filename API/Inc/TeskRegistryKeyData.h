// RegistryKeyData: a process-wide, thread-safe tree of registry key names (no
// values), kept as a Boost property tree and persisted as compact JSON.
//
// Paths join a base path and a key path as base + "." + key; every "." starts
// a new level. Children keep the order in which they were added; names are
// compared byte by byte. While the flush flag of TeskRegistryKey.h is on,
// every change rewrites the file: the whole JSON text (one line feed at its
// end) goes to a temporary file beside it, is flushed to the device and
// replaces the old file in one step, so a crash leaves the old file or the
// new one. A key without sub-keys is written as "", a store without keys as
// "" alone. Loading is a separate, explicit step; a file that does not parse
// is set aside as <file>.corrupt (.corrupt.2 and on when taken), and one that
// exists but cannot be read as <file>.unreadable, before anything can replace it.
#pragma once

#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "nuvacore/threads/RecursiveMutex.h"

#include "TeskConfig.h"
#include "TeskObjectPtr.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

// The level separator of key paths.
TESK_API extern const char* const kRegistryKeyPathSeparator;

class TESK_API RegistryKeyData : public boost::property_tree::ptree {
public:
    // A new, empty store (count 1).
    static ObjectPtr<RegistryKeyData, AtomicValue> Construct();
    // Empty tree, no path, not loaded.
    RegistryKeyData();
    virtual ~RegistryKeyData();

    // The class-wide recursive mutex that every operation holds.
    static nuvacore::threads::RecursiveMutex& GetCriticalSection();

    // Where the store is kept; the loaded flag is not touched.
    void SetPersistanceFilePath(String const& inPath);
    // Replaces the tree by the file's keys, once (nothing when already loaded
    // or when no path is set). A missing, unreadable or malformed file empties
    // the tree and leaves the store not loaded, so the next call tries again;
    // a malformed or unreadable one is first renamed aside (see above).
    void LoadRegistryKeyDataFromPersistanceFile();
    // True once a load succeeded.
    bool IsLoaded() const;
    // Writes the file now unless the flush flag is off. Failures are traced
    // under "Tesk.Preferences"; the tree in memory stays as it is.
    void PersistRegistryKeyData();

    // Puts an empty key at base.key (replacing one there and its sub-keys),
    // making the levels on the way; then persists. kSuccess.
    Result CreateKey(StdString const& inBasePath, StdString const& inKeyPath);
    // Removes every child named inSubKeyName of base.key, then persists:
    // kSuccess, or eValueNotFound (nothing written) when base.key is missing.
    Result DeleteKey(StdString const& inBasePath, StdString const& inKeyPath, StdString const& inSubKeyName);
    // Appends the names of base.key's children in order: kSuccess, or
    // eValueNotFound (outNames unchanged).
    Result EnumerateSubKeys(StdString const& inBasePath, StdString const& inKeyPath,
                            std::vector<StdString>& outNames) const;
    // kSuccess when base.key exists, else eFileNotFound.
    Result VerifyPathExists(StdString const& inBasePath, StdString const& inKeyPath) const;

private:
    String mPersistanceFilePath;
    bool mLoaded;
};

} // namespace Tesk
