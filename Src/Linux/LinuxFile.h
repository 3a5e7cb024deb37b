// The system calls behind Tesk::File: POSIX descriptors on Linux.
//
// Failures come back as -1 or false with the errno value in outError where the
// caller needs it; the portable code turns them into Results.
#pragma once

#include <string>

#include "TeskTypes.h"

namespace Tesk { namespace FilePlatform {

// How the portable layer asks for an open.
struct OpenRequest {
    bool read = true;
    bool write = false;
    bool create = false;     // create a missing file (mode 0664, less the umask)
    bool exclusive = false;  // with create: fail if the file exists
    bool truncate = false;   // empty an existing file
};

// Opens inPath (converted to its native bytes, so names that are not UTF-8
// work). The descriptor, or -1 with outError set to errno.
SInt32 Open(const String& inPath, const OpenRequest& inRequest, int& outError);

// Closes the descriptor; failures (also of -1) are ignored.
void Close(SInt32 inDescriptor);

// Drops the system's cached pages of the file (posix_fadvise DONTNEED).
void AdviseNoCache(SInt32 inDescriptor);
// Turns read-ahead off for the descriptor (posix_fadvise RANDOM).
void AdviseRandomAccess(SInt32 inDescriptor);

// One read at the descriptor's offset (retried on EINTR): the bytes read, 0 at
// the end, -1 on failure.
SInt64 ReadSome(SInt32 inDescriptor, void* outBuffer, UInt64 inCount);

// Reads until inCount bytes came or the file ended: the bytes read, -1 on failure.
SInt64 ReadFully(SInt32 inDescriptor, void* outBuffer, UInt64 inCount);

// One write at the descriptor's offset (retried on EINTR): the bytes written,
// or -1 with outError set to errno.
SInt64 Write(SInt32 inDescriptor, const void* inBuffer, UInt64 inCount, int& outError);

// Whence values for Seek.
enum class SeekFrom { kBegin, kCurrent, kEnd };
// The new offset, or -1 on failure.
SInt64 Seek(SInt32 inDescriptor, SInt64 inDistance, SeekFrom inFrom);

// fsync; false on failure.
bool Sync(SInt32 inDescriptor);
// ftruncate to inLength; false on failure (also for a negative length).
bool Truncate(SInt32 inDescriptor, SInt64 inLength);
// fstat's st_size; false on failure.
bool GetSize(SInt32 inDescriptor, UInt64& outSize);

// What the file system holding the descriptor says of itself.
struct FileSystemInfo {
    UInt64 typeNumber = 0;  // statfs f_type
    UInt32 subtype = 0;     // Linux has none: 0
    std::string typeName;   // "nfs", "smbfs" (also CIFS, SMB2), a few local names, else "unknown"
};
// fstatfs; false on failure.
bool GetFileSystemInfo(SInt32 inDescriptor, FileSystemInfo& outInfo);

}} // namespace Tesk::FilePlatform
