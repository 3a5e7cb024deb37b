// The settings database: a settings file and $NUVA_SETTINGS, read into typed entries.
#include "nuvacore/debug/DebugDatabase.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace nuvacore { namespace debug {

namespace {

// Builds one map of text settings from a file and then from the environment, so that an
// environment item replaces a file entry with the same key. The shared instance loads both when
// first used, and Reload repeats the same two steps. Entries stay text; the typed getters parse
// them at each call and fall back to the caller's default when the text does not fit. One mutex
// guards the map, and a counter rises with changes so that callers can notice them without
// comparing values. Bad input is reported on standard error and skipped.
bool IsBlank(char inChar) {
    return inChar == ' ' || inChar == '\t' || inChar == '\r' || inChar == '\n' || inChar == '\v' || inChar == '\f';
}

// Text of blanks only gives an empty string, because the second loop stops where the first one
// ended.
std::string Trimmed(const std::string& inText) {
    std::size_t begin = 0;
    std::size_t end = inText.size();
    while (begin < end && IsBlank(inText[begin])) ++begin;
    while (end > begin && IsBlank(inText[end - 1])) --end;
    return inText.substr(begin, end - begin);
}

void Warn(const std::string& inText) {
    std::fprintf(stderr, "nuvacore: %s\n", inText.c_str());
}

// Splits "key = value" at the first "="; false when there is no "=" or the key is empty.
bool SplitEntry(const std::string& inText, std::string& outKey, std::string& outValue) {
    const std::size_t equals = inText.find('=');
    if (equals == std::string::npos) return false;
    outKey = Trimmed(inText.substr(0, equals));
    outValue = Trimmed(inText.substr(equals + 1));
    return !outKey.empty();
}

// The settings file to read and whether its absence deserves a warning; empty for none.
std::string SettingsFilePath(bool& outNamedExplicitly) {
    outNamedExplicitly = false;
    if (const char* named = std::getenv("NUVA_SETTINGS_FILE")) {
        // The variable wins even when it is set but empty. The path is then empty and
        // ReadSettingsFile reads no file, not even the one under the home directory.
        outNamedExplicitly = true;
        return named;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/nuvacore/settings";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/nuvacore/settings";
    return std::string();
}

void ReadSettingsFile(std::map<std::string, std::string>& ioEntries) {
    bool namedExplicitly = false;
    const std::string path = SettingsFilePath(namedExplicitly);
    if (path.empty()) return;

    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // Having no file at the default place is normal and stays silent. A file named through the
        // variable, or any failure other than absence, gets a warning.
        if (namedExplicitly || errno != ENOENT)
            Warn("cannot read settings file " + path + ": " + std::strerror(errno));
        return;
    }
    std::ifstream file(path);
    // Opening a directory for reading can succeed on Linux and fail only at the first read, which
    // would look like an empty file; the mode check catches that case.
    if (!file || S_ISDIR(info.st_mode)) {
        Warn("cannot read settings file " + path);
        return;
    }
    std::string line;
    // The number rises for blank and comment lines too, so a warning names the line as an editor
    // shows it.
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string text = Trimmed(line);
        // "#" starts a comment only at the beginning of a line; in "a = b # c" the value is "b #
        // c".
        if (text.empty() || text[0] == '#') continue;
        std::string key, value;
        if (!SplitEntry(text, key, value)) {
            Warn(path + ":" + std::to_string(number) + ": line skipped, expected \"key = value\"");
            continue;
        }
        // Assignment lets the last of several lines with the same key win.
        ioEntries[key] = value;
    }
}

void ReadEnvironment(std::map<std::string, std::string>& ioEntries) {
    const char* settings = std::getenv("NUVA_SETTINGS");
    if (!settings) return;
    const std::string text = settings;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        // Items are cut at every ";" with no way to quote one, so a value given here cannot
        // contain it. In "a=1;;b=2" the empty middle item is skipped without a warning.
        std::size_t end = text.find(';', begin);
        if (end == std::string::npos) end = text.size();
        const std::string item = Trimmed(text.substr(begin, end - begin));
        if (!item.empty()) {
            std::string key, value;
            if (SplitEntry(item, key, value))
                ioEntries[key] = value;
            else
                Warn("NUVA_SETTINGS: item \"" + item + "\" skipped, expected key=value");
        }
        begin = end + 1;
    }
}

} // namespace

DebugDatabase& DebugDatabase::Instance() {
    // Created at the first call and never deleted, so static destructors that report or read
    // settings at exit can still use it.
    static DebugDatabase* sInstance = new DebugDatabase;
    return *sInstance;
}

DebugDatabase::DebugDatabase() {
    ReadSettingsFile(mEntries);
    ReadEnvironment(mEntries);
}

// Returns a copy, which stays valid when another thread changes or reloads the entries. The typed
// getters call this without holding mMutex, as locking it twice on one thread would deadlock.
std::string DebugDatabase::GetEntry(const std::string& inKey, const std::string& inDefault) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mEntries.find(inKey);
    return found == mEntries.end() ? inDefault : found->second;
}

// Accepts true, false, 1 and 0 in any letter case, so "TRUE" is true. Any other text, such as
// "yes", gives inDefault.
bool DebugDatabase::GetBoolEntry(const std::string& inKey, bool inDefault) const {
    std::string value = Trimmed(GetEntry(inKey));
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    return inDefault;
}

long long DebugDatabase::GetIntEntry(const std::string& inKey, long long inDefault) const {
    const std::string value = Trimmed(GetEntry(inKey));
    if (value.empty()) return inDefault;
    // strtoll reports overflow through errno but never clears it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    // The whole text must be a decimal number that fits: "42" passes, while "12x" and "0x10" stop
    // at the "x" and give inDefault.
    if (errno == ERANGE || end != value.c_str() + value.size()) return inDefault;
    return number;
}

bool DebugDatabase::HasEntry(const std::string& inKey) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.count(inKey) != 0;
}

void DebugDatabase::SetEntry(const std::string& inKey, const std::string& inValue) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mEntries.find(inKey);
    if (found != mEntries.end()) {
        // Storing the same value again is no change, so the count stays and callers that watch it
        // do not refresh for nothing.
        if (found->second == inValue) return;
        found->second = inValue;
    } else {
        mEntries.emplace(inKey, inValue);
    }
    mChangeCount.fetch_add(1, std::memory_order_release);
}

void DebugDatabase::RemoveEntry(const std::string& inKey) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEntries.erase(inKey) != 0) mChangeCount.fetch_add(1, std::memory_order_release);
}

long DebugDatabase::ChangeCount() const {
    return mChangeCount.load(std::memory_order_acquire);
}

// Both sources are read into a local map before the lock is taken, so other threads are not held
// up by file access. The swap replaces everything, so entries made with SetEntry are lost unless a
// source has them too. The count rises even if nothing differs.
void DebugDatabase::Reload() {
    std::map<std::string, std::string> entries;
    ReadSettingsFile(entries);
    ReadEnvironment(entries);
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.swap(entries);
    mChangeCount.fetch_add(1, std::memory_order_release);
}

}} // namespace nuvacore::debug
