// The system calls behind Tesk::Directory: directory streams read in batches
// of names, directory creation and removal, and the status a probe needs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "TeskTypes.h"

namespace Tesk { namespace DirectoryPlatform {

// What the directory itself says of an entry, without following links.
enum class EntryKind { kUnknown, kDirectory, kLink, kOther };

// One name read from a directory: its bytes, valid until the next ReadBatch.
struct Entry {
    const char* mName;
    std::size_t mLength;
    EntryKind mKind;
};

// Where a directory lives, to recognise it again.
struct Identity {
    UInt64 mDevice = 0;
    UInt64 mInode = 0;
    bool operator==(const Identity& inOther) const {
        return mDevice == inOther.mDevice && mInode == inOther.mInode;
    }
};

// An open directory whose names are read in batches, in the order the file
// system gives them.
class DirectoryStream {
public:
    ~DirectoryStream();
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    // The directory at inPath (links followed); null when it cannot be opened.
    static std::unique_ptr<DirectoryStream> Open(const String& inPath);

    // The directory named by an entry of this one (links followed); null when
    // it is no directory or cannot be opened.
    std::unique_ptr<DirectoryStream> OpenEntry(const Entry& inEntry) const;

    // Reads up to inMaximum names ("." and ".." left out) into outEntries,
    // which it clears. False when no name came: the end, or a failure.
    bool ReadBatch(std::size_t inMaximum, std::vector<Entry>& outEntries);

    // True when the entry names a directory, following links.
    bool IsDirectory(const Entry& inEntry) const;

    const Identity& GetIdentity() const { return mIdentity; }

private:
    explicit DirectoryStream(void* inStream);
    void* mStream;  // DIR*
    Identity mIdentity;
    std::string mNames;  // the names of the last batch, zero-separated
};

// mkdir with mode 0777 less the umask; 0 or errno.
int MakeDirectory(const String& inPath);

// rmdir; 0 or errno.
int RemoveDirectory(const String& inPath);

// The permission bits of the item at inPath (links followed); false when it
// cannot be read.
bool GetMode(const String& inPath, UInt32& outMode);

}} // namespace Tesk::DirectoryPlatform
