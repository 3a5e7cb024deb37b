// The settings database: text entries by key, for switches of diagnosis.
//
// Filled, without rebuilding, from
//   1. the file named by $NUVA_SETTINGS_FILE, else $XDG_CONFIG_HOME/nuvacore/settings
//      (else ~/.config/nuvacore/settings): lines "key = value", '#' starts a comment;
//   2. the environment variable NUVA_SETTINGS: "key=value;key=value".
// The environment wins over the file. Booleans are "true"/"false", integers decimal.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "nuvacore/Config.h"

namespace nuvacore { namespace debug {

class NUVACORE_API DebugDatabase {
public:
    // The process-wide database, loaded on first use.
    static DebugDatabase& Instance();

    // The stored text, or inDefault when the key has no entry.
    std::string GetEntry(const std::string& inKey, const std::string& inDefault = std::string()) const;
    bool GetBoolEntry(const std::string& inKey, bool inDefault) const;
    long long GetIntEntry(const std::string& inKey, long long inDefault) const;
    bool HasEntry(const std::string& inKey) const;

    void SetEntry(const std::string& inKey, const std::string& inValue);
    void RemoveEntry(const std::string& inKey);

    // Counts every change of an entry.
    long ChangeCount() const;

    // Forgets every entry and reads the file and the environment again.
    void Reload();

private:
    DebugDatabase();
    mutable std::mutex mMutex;
    std::map<std::string, std::string> mEntries;
    long mChangeCount = 0;
};

}} // namespace nuvacore::debug
