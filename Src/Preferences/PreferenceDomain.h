// The process's cache of one preference domain (an application identifier in
// one scope) and its synchronisation with the domain's file.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Preferences.h"
#include "Preferences/PreferenceFile.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk { namespace Preferences {

using Dictionary = PreferenceValue::Dictionary;
// Names from the domain's top level down to a value.
using ValuePath = std::vector<String>;

// 0 the user's files, 1 the machine's.
enum class Scope { kUser = 0, kMachine = 1 };

// True when XML 1.0 can carry every character of inText: no unpaired
// surrogate, no control character but tab, line feed and carriage return, no
// U+FFFE or U+FFFF.
bool IsStorableText(const String& inText);

// The file name of a domain: the identifier with "%", "/" and a zero unit
// written as "%25", "%2F" and "%00", then ".plist".
std::string FileNameOf(const String& inIdentifier);

// The folder of the preference files of inScope: the user's, or the one the
// setting "Tesk.MachinePreferencesFolder" names for the machine's.
Platform::Answer<Platform::NativePath> FolderOf(Scope inScope);

class Domain {
public:
    Domain(String inIdentifier, Scope inScope);

    // Synchronises the first time the process touches the domain; later calls
    // answer what that first one answered without doing anything.
    Result SynchroniseOnce();
    // Reads the file again and writes the changes made here since the last
    // synchronisation into it, under the domain's lock.
    Result Synchronise();
    bool WasSynchronised();

    // Copies the value inName of the dictionary at inParts into outValue;
    // false when there is none.
    bool Read(const ValuePath& inParts, const String& inName, PreferenceValue& outValue);
    // A private copy of the dictionary at inPath (empty path: the top level);
    // false when there is none.
    bool CopyDictionary(const ValuePath& inPath, Dictionary& outDictionary);
    // The names of the dictionary at inPath with whether each holds a
    // container (dictionary or array), in order, without copying the values;
    // false when there is none.
    bool ListNames(const ValuePath& inPath, std::vector<std::pair<String, bool>>& outNames);
    // Sets (inValue not null) or removes the value at inPath, making missing
    // dictionaries on the way. Answers whether the cache changed.
    bool Write(const ValuePath& inPath, const PreferenceValue* inValue);

    // The file and its lock file (empty paths when the folder is unknown).
    Platform::NativePath FilePath();

private:
    struct Change {
        ValuePath mPath;
        bool mRemove;
        PreferenceValue mValue;
    };

    // What one synchronisation works on: the folder, the file (and its bytes
    // for messages), and the domain's lock file once taken.
    struct SyncPass {
        Platform::NativePath mFolder;
        Platform::NativePath mPath;
        std::string mWhere;
        std::shared_ptr<Platform::FileLock> mFileLock;
    };

    // Reads the file, applies this process's changes, writes the result when
    // there are changes; the caller holds mLock.
    Result SynchroniseLocked();
    // The folder and the file of this domain; a failure when there is no folder.
    Result Locate(SyncPass& outPass) const;
    // Takes the domain's lock file (making the folder) unless already held.
    Platform::SystemError TakeFileLock(SyncPass& ioPass);
    // What the file holds now: outUnchanged when it is as this process last
    // saw it (outDisk then untouched), else its values in outDisk (none when
    // it is missing or was set aside). A failure when it cannot be read.
    Result ReadFileLocked(SyncPass& ioPass, Dictionary& outDisk, bool& outUnchanged);
    // Renames a file that does not parse aside; outDisk empty. Lock held.
    Result SetAsideDamaged(const SyncPass& inPass, Dictionary& outDisk);
    // Replaces the file by inDisk, removing a killed writer's temporaries first.
    Result SaveLocked(const SyncPass& inPass, const Dictionary& inDisk);
    // Records that the file is known to be missing.
    void KnowFileMissing();
    // The domain's file in inFolder.
    Platform::NativePath FileIn(const Platform::NativePath& inFolder) const;

    const String mIdentifier;
    const Scope mScope;
    // The name of the domain's file, in the system's bytes.
    const std::string mFileName;
    std::recursive_mutex mLock;
    Dictionary mValues;
    // The changes since the last synchronisation, oldest first; a newer change
    // of the same path replaces the older one (and moves to the end).
    std::list<Change> mChanges;
    // Keyed by the path's names joined with U+0000, which no stored name holds.
    std::map<String, std::list<Change>::iterator, NameOrder> mChangeIndex;
    // The file's bytes as this process last read or wrote them: when the file
    // still holds them, nobody else changed it and it need not be parsed again.
    std::string mKnownFileBytes;
    bool mKnownFileMissing = false;
    // False until a read or a write tells what the file holds, and again
    // while a save is under way (a failed one leaves the file unknown).
    bool mKnowsFile = false;
    std::atomic<bool> mSynchronisedOnce{false};
    Result mFirstResult = kSuccess;
};

// The one domain of inIdentifier in inScope; domains live until the process ends.
Domain& FindDomain(const String& inIdentifier, Scope inScope);
// Synchronises every domain synchronised so far.
void SynchroniseAllDomains();

// Writes a failure line under "Tesk.Preferences".
void TraceFailure(const std::string& inText);

}} // namespace Tesk::Preferences
