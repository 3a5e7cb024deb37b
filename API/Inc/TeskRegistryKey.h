// Registry keys over the per-application preference files.
//
// A registry path such as Software\Norvane\Editor\2.0\Settings\ names an
// application domain (identifier com.Norvane.Editor.2.0) and, below it, a
// chain of nested dictionaries (here the one sub-key part Settings); values
// are entries of the innermost dictionary. Each domain and scope is one
// property list, read in the XML or the binary form and always written as XML
// (every value another program stored and this process did not change comes
// back with its type and value; a date keeps whole seconds only):
//   root 0 (the user):  $XDG_CONFIG_HOME/Tesk/Preferences/<identifier>.plist
//                       (~/.config/Tesk/Preferences/ when XDG_CONFIG_HOME is unset)
//   root 1 (the machine): <folder>/<identifier>.plist, the folder named by the
//                       setting "Tesk.MachinePreferencesFolder" (default
//                       /etc/Tesk/Preferences)
// A "/" or "%" in the identifier is written %2F or %25 in the file name.
//
// The process keeps one cache per domain. Setting a value changes the cache
// and, while the flush flag is on (the default), synchronises the domain at
// once: under an advisory lock the file is read again, the changes this
// process made since its last synchronisation are applied to it, and it is
// replaced whole (temporary file, fsync, rename, fsync of the folder), so a
// crash leaves the old file or the new one and processes writing different
// values lose none. A file that does not parse is renamed aside with the
// suffix ".corrupt" (".corrupt.2" and on when taken) and the domain starts
// empty: so is one nesting more than 128 dictionaries and arrays, or holding
// an integer outside -2^63..2^64-1 (never read as another number). A file that
// cannot be read (permissions, or not a regular file: a FIFO is never waited
// on) is never replaced, and writes to that domain fail (traced under
// "Tesk.Preferences"); so do writes while the lock file is a symbolic link.
// A key nested deeper than a file may hold is refused (eUnknown).
//
// Usage:
//   #include "TeskStringConversions.h"
//   RegistryKey settings;   // the domain com.Norvane.Editor.2.0, sub-key Settings
//   settings.Create(RegistryRootKeys::kCurrentUser, MakeString("Software\\Norvane\\Editor\\2.0\\Settings\\"));
//   if (!ResultSucceeded(settings.SetUInt32Value(MakeString("ReadDepth"), 8)))   // written at once
//       std::printf("not saved: %s\n", GetLastSystemErrorText().c_str());
//   UInt32 depth = 4;
//   if (!ResultSucceeded(settings.GetUInt32Value(MakeString("ReadDepth"), depth))) depth = 4;
//
// Text that an XML 1.0 file cannot carry is refused (eUnknown, nothing
// stored): a name, sub-key part or string holding an unpaired surrogate, a
// control character other than tab, line feed and carriage return, U+FFFE or
// U+FFFF, and UTF-8 that does not decode.
//
// One RegistryKey belongs to one thread at a time; the domains, the flush
// flag and the read-only marks are shared by the whole process.
#pragma once

#include <vector>

#include "TeskConfig.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

//@{
// The pieces of registry paths and application identifiers: "com.", the
// separator of registry path parts "\\", "SOFTWARE", and the two makers whose
// name is part of an identifier, "Microsoft" and "Norvane". Made when the
// library is loaded.
TESK_API extern const String kAppIdPrefix;
TESK_API extern const String kRegistryPathSeparator;
TESK_API extern const String kSoftwarePathPart;
TESK_API extern const String kMicrosoftCorpName;
TESK_API extern const String kNorvaneCorpName;
//@}

namespace RegistryRootKeys {
// 0 the current user's store, 1 the machine's.
enum Type { kCurrentUser = 0, kLocalMachine = 1 };
} // namespace RegistryRootKeys

namespace RegistryKeyAccess {
// Accepted by Open and not used.
enum Type { kRead = 1, kWrite = 2, kReadWrite = 3 };
} // namespace RegistryKeyAccess

// One key of the preferences, opened or created by registry path; see TeskRegistryKey.h.
class TESK_API RegistryKey {
public:
    // Root 0, no application identifier, no sub-key parts.
    RegistryKey();
    // A new key with the same root, identifier and parts; an empty full path
    // and no cached dictionary.
    RegistryKey(const RegistryKey& inOther);
    // Swaps with a copy of inOther.
    RegistryKey& operator=(RegistryKey inOther);
    ~RegistryKey();

    // Exchanges roots, identifiers and sub-key parts; each keeps its full path
    // and drops its cached dictionary.
    void Swap(RegistryKey& ioOther);

    // Sets the key from inPath and checks that it exists: kSuccess, or
    // eFileNotFound. An opened key reads the values it had when it was opened
    // until it writes one itself.
    [[nodiscard]] Result Open(RegistryRootKeys::Type inRoot, String const& inPath,
                RegistryKeyAccess::Type inAccess = RegistryKeyAccess::kReadWrite);
    // Sets the key from inPath without a check; kSuccess. Nothing is written
    // until a value is set.
    Result Create(RegistryRootKeys::Type inRoot, String const& inPath);
    //@{
    // inSubKey (one part, not split at backslashes) below ioParent.
    [[nodiscard]] Result Open(RegistryKey& ioParent, String const& inSubKey);
    Result Create(RegistryKey& ioParent, String const& inSubKey);
    //@}

    //@{
    // Setters answer kSuccess (also, doing nothing, for a name marked
    // read-only), eUnknown for text XML cannot carry, or the failure of
    // writing the file while the flush flag is on (the change then stays in
    // the cache and is written by the next synchronisation that succeeds).
    [[nodiscard]] Result SetBinaryValue(String const& inName, void const* inData, unsigned long inSize);
    [[nodiscard]] Result SetBinaryValue(String const& inName, std::vector<char>& inData);
    [[nodiscard]] Result SetUInt32Value(String const& inName, UInt32 inValue);
    [[nodiscard]] Result SetUInt64Value(String const& inName, UInt64 inValue);
    [[nodiscard]] Result SetStringValue(String const& inName, String const& inValue);
    [[nodiscard]] Result SetStringValue(String const& inName, StdString const& inUTF8);
    [[nodiscard]] Result SetBooleanValue(String const& inName, bool inValue);
    //@}

    // Getters answer kSuccess, or eValueNotFound (output unchanged) for a
    // missing value or one of another type.

    // The data value: copies at most *ioSize bytes; *ioSize becomes the stored length when that is shorter.
    [[nodiscard]] Result GetBinaryValue(String const& inName, void* outBuffer, unsigned long* ioSize);
    // The data value, all of it.
    [[nodiscard]] Result GetBinaryValue(String const& inName, std::vector<char>& outData);
    // The integer value.
    [[nodiscard]] Result GetUInt64Value(String const& inName, UInt64& outValue);
    // The low 32 bits of GetUInt64Value; 0 on failure.
    [[nodiscard]] Result GetUInt32Value(String const& inName, UInt32& outValue);
    //@{
    // The string value, as UTF-16 or as UTF-8.
    [[nodiscard]] Result GetStringValue(String const& inName, String& outValue);
    [[nodiscard]] Result GetStringValue(String const& inName, StdString& outUTF8);
    //@}
    // The boolean value.
    [[nodiscard]] Result GetBooleanValue(String const& inName, bool& outValue);
    //@{
    // Values other programs store and this interface does not write: a real
    // number, and a date as seconds since 2001-01-01 00:00:00 UTC.
    [[nodiscard]] Result GetRealValue(String const& inName, double& outValue);
    [[nodiscard]] Result GetDateValue(String const& inName, double& outSecondsSince2001);
    //@}

    //@{
    // Remove the entry of that name, a value or a whole sub-key; kSuccess
    // (or the failure of writing the file, as the setters).
    [[nodiscard]] Result DeleteValue(String const& inName);
    [[nodiscard]] Result DeleteSubKey(String const& inName);
    //@}

    // Appends one created key per sub-key (an entry holding a dictionary or
    // an array), in the order of the names.
    void EnumerateSubKeys(std::vector<RegistryKey>& outKeys);

    // Appends the names of the key's values (the entries that are not
    // sub-keys), in order; nothing for a key that does not exist.
    void EnumerateValueNames(std::vector<String>& outNames);

    //@{
    // The sub-key parts joined with "\", and the last of them (or empty).
    String GetParentKeyPath() const;
    String GetParentKeyPathLastPart() const;
    //@}

    //@{
    // Marks inName of this key read-only for the life of the process (not stored).
    void SetRegistryKeyToReadOnly(String const& inName);
    bool IsRegistryKeyReadOnly(String const& inName) const;
    //@}

    // Synchronises the key's domain with its file now: kSuccess, or why the
    // file could not be read or written.
    [[nodiscard]] Result SyncAppPrefs();

    // The folder that holds the preference files of inRoot's scope (see
    // above); empty when it cannot be found (no home folder).
    static String GetPreferencesFolder(RegistryRootKeys::Type inRoot);

    //@{
    // The process-wide flush flag (on at start).
    static bool ShouldFlushEveryChangeImmediately();
    static void SetShouldFlushEveryChangeImmediately(bool inFlush);
    //@}

    class PrivateImpl;

private:
    PrivateImpl* mImpl;
};

// Turns the flush flag off for its life; the outermost scope restores it and
// then synchronises every domain the process has synchronised so far.
class TESK_API ScDelayFlushingChangesToOS {
public:
    ScDelayFlushingChangesToOS();
    ~ScDelayFlushingChangesToOS();
    //@{
    // Not copyable.
    ScDelayFlushingChangesToOS(const ScDelayFlushingChangesToOS&) = delete;
    ScDelayFlushingChangesToOS& operator=(const ScDelayFlushingChangesToOS&) = delete;
    //@}

private:
    bool mSavedFlag;
};

} // namespace Tesk
