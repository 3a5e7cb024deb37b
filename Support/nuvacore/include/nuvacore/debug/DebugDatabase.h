// The settings database: text entries by key, for switches of diagnosis.
//
// Filled, without rebuilding, from
//   1. a settings file: the one named by $NUVA_SETTINGS_FILE (an empty value
//      means no file), else $XDG_CONFIG_HOME/nuvacore/settings, else
//      ~/.config/nuvacore/settings. One "key = value" per line; blanks around
//      key and value are dropped; a line whose first non-blank character is
//      '#' is a comment, as is an empty line;
//   2. the environment variable NUVA_SETTINGS: "key=value;key=value" (blanks
//      around keys and values dropped).
// The environment wins over the file. Lines or items without "=" or with an
// empty key are skipped with a warning on standard error, as is a file that
// exists but cannot be read (or a file named by $NUVA_SETTINGS_FILE that is
// missing). Booleans are "true"/"false", integers decimal.
// Example: NUVA_SETTINGS="assert.enabled=false;trace.categories=Tesk.File:1"
// Every member may be called from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "nuvacore/Config.h"

namespace nuvacore { namespace debug {

class NUVACORE_API DebugDatabase {
public:
    // The process-wide database, loaded on first use; it lives until the process ends.
    static DebugDatabase& Instance();

    DebugDatabase(const DebugDatabase&) = delete;
    DebugDatabase& operator=(const DebugDatabase&) = delete;

    // The stored text, or inDefault when the key has no entry.
    std::string GetEntry(const std::string& inKey, const std::string& inDefault = std::string()) const;
    // "true"/"false" (any case, or "1"/"0"); inDefault when missing or anything else.
    bool GetBoolEntry(const std::string& inKey, bool inDefault) const;
    // A whole decimal number (blanks around it allowed); inDefault when missing,
    // not a number, or out of range.
    long long GetIntEntry(const std::string& inKey, long long inDefault) const;
    bool HasEntry(const std::string& inKey) const;

    // Stores inValue under inKey (replacing any entry).
    void SetEntry(const std::string& inKey, const std::string& inValue);
    void RemoveEntry(const std::string& inKey);

    // Counts every change of an entry (a stored value that differs, a removal,
    // a reload); cheap enough to poll.
    long ChangeCount() const;

    // Forgets every entry and reads the file and the environment again.
    void Reload();

private:
    DebugDatabase();
    mutable std::mutex mMutex;
    std::map<std::string, std::string> mEntries;
    std::atomic<long> mChangeCount{0};
};

}} // namespace nuvacore::debug
