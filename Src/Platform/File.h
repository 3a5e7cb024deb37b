// What Tesk::File (and the reader, which opens the same way) asks of the
// system: descriptors opened from a native path, read, written and queried.
#pragma once

#include <string>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// How portable code asks for an open.
struct OpenRequest {
    bool mRead = true;
    bool mWrite = false;
    bool mCreate = false;     // create a missing file (mode 0664, less the umask)
    bool mExclusive = false;  // with mCreate: fail if the file exists
    bool mTruncate = false;   // empty an existing file
};

// The descriptor of inPath opened as inRequest asks, in blocking mode. The
// open itself never waits: a FIFO without a writer opens for reading at once
// (reads then find its end), one without a reader fails for writing. A path
// that is not usable fails as kNotFound.
Answer<SInt32> OpenFile(const NativePath& inPath, const OpenRequest& inRequest);

// Closes the descriptor; failures (also of -1) are ignored.
void CloseFile(SInt32 inDescriptor);

// Drops the system's cached pages of the file.
void AdviseNoCache(SInt32 inDescriptor);
// Turns read-ahead off for the descriptor.
void AdviseRandomAccess(SInt32 inDescriptor);

// One read at the descriptor's offset: the bytes read, 0 at the end.
Answer<UInt64> ReadSome(SInt32 inDescriptor, void* outBuffer, UInt64 inCount);
// Reads until inCount bytes came or the file ended: the bytes read.
Answer<UInt64> ReadFully(SInt32 inDescriptor, void* outBuffer, UInt64 inCount);
// One write at the descriptor's offset: the bytes written.
Answer<UInt64> WriteSome(SInt32 inDescriptor, const void* inBuffer, UInt64 inCount);

enum class SeekFrom { kBegin, kCurrent, kEnd };
// The new offset.
Answer<SInt64> Seek(SInt32 inDescriptor, SInt64 inDistance, SeekFrom inFrom);

// Writes the file's data and state to the disk.
SystemError Sync(SInt32 inDescriptor);
// Sets the file's length (a negative length fails).
SystemError Truncate(SInt32 inDescriptor, SInt64 inLength);
// The file's length.
Answer<UInt64> FileSize(SInt32 inDescriptor);

// What the file system holding a descriptor says of itself.
struct FileSystemInfo {
    UInt64 mTypeNumber = 0; // the system's number for the type of file system
    UInt32 mSubtype = 0;
};
Answer<FileSystemInfo> GetFileSystemInfo(SInt32 inDescriptor);
// The name of a type number: "nfs", "smbfs" (every SMB flavour), a few local
// names ("ext4", "tmpfs", ...), else "unknown".
const char* FileSystemTypeName(UInt64 inTypeNumber);

}} // namespace Tesk::Platform
