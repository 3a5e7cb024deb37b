// What the preferences ask of the system: where the files of each scope live,
// folder creation, setting a damaged file aside, and an advisory lock per
// domain. Whole files are read and replaced through Files/WholeFile.h; the
// file format is portable code (Preferences/PreferenceFile.h).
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

// ------------------------------------------------------------------ places

// The folder of the user's preference files: $XDG_CONFIG_HOME/Tesk/Preferences
// ($HOME/.config/... when XDG_CONFIG_HOME is unset, empty or not absolute).
Answer<NativePath> UserPreferencesFolder();

// ------------------------------------------------------------------ files

// Makes the folder and its missing parents (mode 0700 for the ones made).
SystemError MakeFolders(const NativePath& inFolder);
// Renames the file at inPath to inPath + inSuffix, or, when that name is
// taken, to inPath + inSuffix + "." + the first free number from 2; never
// replaces anything. Answers the new path.
Answer<NativePath> KeepAside(const NativePath& inPath, const std::string& inSuffix);

// Removes the files of inFolder whose names (the system's bytes) inMatches
// accepts (the temporaries a killed writer left); answers how many.
int RemoveFilesMatching(const NativePath& inFolder, const std::function<bool(const std::string&)>& inMatches);

// ------------------------------------------------------------------ locking

// An advisory lock on a lock file (made when missing), held until destroyed.
// Threads and processes alike wait for each other. A symbolic link at the
// lock's name is never followed (the system's "too many levels of symbolic
// links"), and a lock that is not a regular file is refused (kUnsupported).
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

}} // namespace Tesk::Platform
