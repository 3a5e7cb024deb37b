// The host's block cache: interfaces that a host application implements so
// that Files reading the same file share blocks of its data in memory.
//
// The host installs its factory with Foundation::SetFileBufferFactory
// (TeskFoundation.h). Each File opened for reading only then asks the factory
// for a file buffer, reads the file in aligned blocks of one size, looks each
// block up in the buffer before reading the disk, offers blocks it read to the
// buffer, and keeps its most recently loaded blocks pinned there
// (File::SetMultiBufferCount). A file buffer may be handed to many Files on
// many threads at once: making it safe for that is the host's business.
#pragma once

#include <boost/shared_ptr.hpp>

#include "nuvacore/utility/MemoryRecycler.h"
#include "TeskInterface.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

//@{
// One block of file data, from the base library's memory recycler.
using RecycledMemory = nuvacore::utility::RecycledMemory;
using RecycledMemoryPtr = boost::shared_ptr<RecycledMemory>;
//@}

// Keeps blocks of one file. Every inSize below is the File's block size.
class IFileBuffer : public TeskUnknown {
public:
    TESK_INTERFACE_ID(IFileBuffer, "7EE537C8-CFAC-4EDF-956B-AF99F1163CCA");

    // Names the file whose blocks this buffer serves: its modification time,
    // path and length when the File opened it. The result is not used.
    virtual Result SetFileIdentity(FileTime const& inModificationTime, String const& inPath,
                                   UInt64 const& inSize) = 0;
    // Offers a block just read whole from the disk, starting at inOffset
    // (bytes past the end of the file are zero). The result is not used.
    virtual Result AddBlock(RecycledMemoryPtr const& inBlock, SInt64 inOffset) = 0;
    // Succeeds with outBlock holding the inSize bytes of the file from
    // inOffset; any failure makes the File read the disk.
    virtual Result FindBlock(SInt64 inOffset, UInt64 inSize, RecycledMemoryPtr& outBlock) = 0;
    // The block at inOffset may be purged again. The result is not used.
    virtual Result UnpinBlock(SInt64 inOffset, UInt64 inSize) = 0;
    // The block at inOffset must stay in memory until unpinned; pins count,
    // one UnpinBlock for each PinBlock. The result is not used.
    virtual Result PinBlock(SInt64 inOffset, UInt64 inSize) = 0;
};

// A counted reference to a file buffer.
using FileBufferRef = InterfaceRef<IFileBuffer, IFileBuffer>;

// Makes file buffers; implemented by the host, never inside the library.
class IFileBufferFactory : public TeskUnknown {
public:
    TESK_INTERFACE_ID(IFileBufferFactory, "65FDAA37-19AC-4811-9AB1-FBC15D0FC0CF");

    // A buffer for one File that is being opened; empty to let it read directly.
    virtual InterfaceRef<IFileBuffer, IFileBuffer> CreateFileBuffer() = 0;
};

// A counted reference to a file buffer factory.
using FileBufferFactoryRef = InterfaceRef<IFileBufferFactory, IFileBufferFactory>;

} // namespace Tesk
