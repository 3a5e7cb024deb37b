// What the preferences ask of the system: where the files of each scope live,
// whole-file reads, folder creation and flushing, setting a damaged file
// aside, an advisory lock per domain, and the property-list file format.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// Unit by unit, the shorter first on a common start: the order of names in
// files and enumerations (std::less of String, in a loop the compiler keeps tight).
struct NameOrder {
    bool operator()(const String& inLeft, const String& inRight) const {
        const std::size_t common = inLeft.size() < inRight.size() ? inLeft.size() : inRight.size();
        const StringChar* left = inLeft.data();
        const StringChar* right = inRight.data();
        for (std::size_t index = 0; index < common; ++index)
            if (left[index] != right[index]) return left[index] < right[index];
        return inLeft.size() < inRight.size();
    }
};

// One typed value of a preference file. Strings and names are UTF-16; types
// that the registry does not write (real numbers, dates) are kept so that
// rewriting a file never drops them.
struct PreferenceValue {
    enum class Kind { kData, kInteger, kString, kBoolean, kDictionary, kArray, kReal, kDate };
    using Dictionary = std::map<String, PreferenceValue, NameOrder>;

    Kind mKind = Kind::kDictionary;
    SInt64 mInteger = 0;       // kInteger (the bits of 32- and 64-bit values alike), kBoolean (0 or 1)
    double mReal = 0.0;        // kReal; kDate: seconds since 2001-01-01 UTC
    std::vector<char> mData;   // kData
    String mString;            // kString
    std::shared_ptr<Dictionary> mDictionary;             // kDictionary (never null for one)
    std::shared_ptr<std::vector<PreferenceValue>> mArray;  // kArray (never null for one)

    static PreferenceValue MakeDictionary();
    static PreferenceValue MakeArray();
    // A value with its own copies of every nested dictionary and array.
    PreferenceValue DeepCopy() const;
    bool Equals(const PreferenceValue& inOther) const;
};

// ------------------------------------------------------------------ places

// The folder of the user's preference files: $XDG_CONFIG_HOME/Tesk/Preferences
// ($HOME/.config/... when XDG_CONFIG_HOME is unset, empty or not absolute).
Answer<NativePath> UserPreferencesFolder();

// ------------------------------------------------------------------ files

// The whole file; kNotFound when nothing is at the path.
Answer<std::string> ReadWholeFile(const NativePath& inPath);
// Makes the folder and its missing parents (mode 0700 for the ones made).
SystemError MakeFolders(const NativePath& inFolder);
// Flushes the folder that holds inPath, so a rename in it is durable.
SystemError SyncFolderOf(const NativePath& inPath);
// Renames the file at inPath to inPath + inSuffix, or, when that name is
// taken, to inPath + inSuffix + "." + the first free number from 2; never
// replaces anything. Answers the new path.
Answer<NativePath> KeepAside(const NativePath& inPath, const std::string& inSuffix);

// Removes the files of inFolder whose names (the system's bytes) inMatches
// accepts (the temporaries a killed writer left); answers how many.
int RemoveFilesMatching(const NativePath& inFolder, const std::function<bool(const std::string&)>& inMatches);

// ------------------------------------------------------------------ locking

// An advisory lock on a lock file (made when missing), held until destroyed.
// Threads and processes alike wait for each other.
class FileLock {
public:
    static Answer<std::shared_ptr<FileLock>> Acquire(const NativePath& inLockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int inHandle) : mHandle(inHandle) {}
    int mHandle;
};

// ------------------------------------------------------------------ format

// Reads an XML property list whose root is a dictionary. False (outRoot
// unchanged) for anything else: bytes that do not parse, another root.
bool ParsePreferenceFile(const std::string& inBytes, PreferenceValue::Dictionary& outRoot);
// The XML property list of inRoot. Every string and name must be text that
// XML 1.0 can carry (see IsStorableText).
std::string FormatPreferenceFile(const PreferenceValue::Dictionary& inRoot);

}} // namespace Tesk::Platform
