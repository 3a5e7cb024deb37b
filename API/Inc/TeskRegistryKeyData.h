// RegistryKeyData: a process-wide, thread-safe tree of registry key names (no
// values), kept as a Boost property tree and persisted as compact JSON.
// Reach it through RegistryKeyDataSingleton::Instance(), so that every module
// of the process shares one tree.
//
// Paths join a base path and a key path as base + "." + key; every "." starts
// a new level. Children keep the order in which they were added; names are
// compared byte by byte. While the flush flag of TeskRegistryKey.h is on,
// every change is written to the file at once, and several processes may
// share the file: under an advisory lock on <file>.lock the writer reads the
// file again, applies the changes this process made since its last write,
// and replaces the file whole (the JSON text and one line feed go to a
// temporary file beside it, flushed to the device, then renamed over it), so
// a crash leaves the old file or the new one and no process loses another's
// keys. Temporaries that a killed writer left are removed by the next writer.
// The tree then holds the file's keys as written. A key without sub-keys is
// written as "", a store without keys as "" alone.
//
// Loading is a separate, explicit step. A UTF-8 byte-order mark at the start
// of the file is skipped. A file that does not parse (also one nested deeper
// than kMaximumNesting levels, or one whose first byte is 0xEF without being
// a byte-order mark) is set aside as <file>.corrupt (.corrupt.2 and on when
// taken), and one that exists but cannot be read as <file>.unreadable, before
// anything can replace it; GetSetAsidePath() says where.
#pragma once

#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "nuvacore/threads/RecursiveMutex.h"

#include "TeskConfig.h"
#include "TeskObjectPtr.h"
#include "TeskResult.h"
#include "TeskSingleton.h"
#include "TeskTypes.h"

namespace Tesk {

// The tree of registry key names; see TeskRegistryKeyData.h.
class TESK_API RegistryKeyData : public boost::property_tree::ptree {
public:
    // The level separator of key paths: ".".
    static const char* const kRegistryPathSeparator;
    // The deepest key path (and file nesting) the store takes. Boost's JSON
    // reader and writer recurse once per level; 64 levels fit a worker
    // thread's 256 KiB stack even in an AddressSanitizer build.
    static constexpr int kMaximumNesting = 64;

    // A new, empty store (count 1).
    static ObjectPtr<RegistryKeyData, AtomicValue> Construct();
    // Empty tree, no path, not loaded.
    RegistryKeyData();
    //@{
    // A copy of the tree, the path, the loaded flag and the changes not yet written.
    RegistryKeyData(const RegistryKeyData& inOther);
    RegistryKeyData& operator=(RegistryKeyData inOther);
    //@}
    virtual ~RegistryKeyData();

    // The class-wide recursive mutex that every operation holds:
    // SyncronizedClass<RegistryKeyDataSingleton>::sCriticalSection.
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
    // What the last load found: kSuccess, eFileNotFound (no file, or no path
    // set), eUnknown (no key store: set aside), or why the file could not be
    // read. kSuccess before any load.
    [[nodiscard]] Result GetLoadResult() const;
    // Where the last load or write set a damaged file aside; empty when it
    // set nothing aside.
    String GetSetAsidePath() const;
    // Writes the file now unless the flush flag is off (see above); the
    // Result of the last write is GetLastWriteResult(). Failures are also
    // traced under "Tesk.Preferences"; the changes stay in memory and are
    // written by the next write that succeeds. Edits made on the inherited
    // tree directly, not through the calls below, cannot be merged: the
    // whole tree then replaces the file, as it stands.
    void PersistRegistryKeyData();
    // kSuccess, or why the last write failed (the file is then as it was).
    [[nodiscard]] Result GetLastWriteResult() const;

    // Puts an empty key at base.key (replacing one there and its sub-keys),
    // making the levels on the way; then persists. kSuccess, the failure of
    // the write (the key stays in memory), or eUnknown (nothing changed) for
    // a path of more than kMaximumNesting levels.
    [[nodiscard]] Result CreateKey(StdString const& inBasePath, StdString const& inKeyPath);
    // Removes every child named inSubKeyName of base.key, then persists:
    // kSuccess, eValueNotFound (nothing written) when base.key is missing, or
    // the failure of the write.
    [[nodiscard]] Result DeleteKey(StdString const& inBasePath, StdString const& inKeyPath, StdString const& inSubKeyName);
    // Appends the names of base.key's children in order: kSuccess, or
    // eValueNotFound (outNames unchanged).
    [[nodiscard]] Result EnumerateSubKeys(StdString const& inBasePath, StdString const& inKeyPath,
                            std::vector<StdString>& outNames) const;
    // kSuccess when base.key exists, else eFileNotFound.
    [[nodiscard]] Result VerifyPathExists(StdString const& inBasePath, StdString const& inKeyPath) const;

    //@{
    // The same on one whole key path (names joined by "."), so that a
    // top-level key can be named: CreateKey as above; DeleteKey removes the
    // key at inKeyPath with its sub-keys (eValueNotFound when it is missing);
    // EnumerateSubKeys of an empty path lists the top-level keys.
    [[nodiscard]] Result CreateKey(StdString const& inKeyPath);
    [[nodiscard]] Result DeleteKey(StdString const& inKeyPath);
    [[nodiscard]] Result EnumerateSubKeys(StdString const& inKeyPath, std::vector<StdString>& outNames) const;
    //@}

    class PrivateImpl;

private:
    // Applies one change (a key made at inPath, or the child inName of
    // inPath removed) to the tree, records it for the next write, persists.
    [[nodiscard]] Result ApplyChange(bool inCreate, StdString const& inPath, StdString const& inName);

    String mPersistanceFilePath;
    bool mLoaded;
    PrivateImpl* mImpl;
};

// The process-wide tree: RegistryKeyDataSingleton::Instance().
using RegistryKeyDataSingleton = Singleton<RegistryKeyData, ObjectPtr<RegistryKeyData, AtomicValue>>;

//@{
// The one store and the one class-wide mutex of the process live in the library.
extern template class TESK_API Singleton<RegistryKeyData, ObjectPtr<RegistryKeyData, AtomicValue>>;
extern template class TESK_API SyncronizedClass<RegistryKeyDataSingleton>;
//@}

// The former name of RegistryKeyData::kRegistryPathSeparator.
[[deprecated("use RegistryKeyData::kRegistryPathSeparator")]] TESK_API extern const char* const
    kRegistryKeyPathSeparator;

} // namespace Tesk
