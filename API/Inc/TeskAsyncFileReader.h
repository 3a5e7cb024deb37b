// Asynchronous reads: ranges of one open file read in the background.
//
// Open a reader on a path, queue any number of read requests, and each one
// is answered once, on a worker thread of the library (never inside
// QueueReadRequest), by its completion routine. Reads go through io_uring
// where the kernel allows it, otherwise through a pool of positioned-read
// workers; the settings entry "Tesk.AsyncUseThreadPool" (default false)
// chooses the pool at the next Open. Routines of different requests may run
// at the same time on different threads and must be safe against each other;
// they should not wait for other requests, since they hold a worker while they run.
// With io_uring a routine runs on the thread that reaped its read, which also
// submits and reaps the other reads of its ring: a routine that runs long
// delays them, so heavy work belongs on a work queue (TeskThreadedWorkQueue.h).
//
// Settings read at every Open: "Tesk.NoCache" and "Tesk.DisableReadAhead"
// (default false) drop the file's cached pages and turn read-ahead off, as
// for File; "Tesk.AsyncBlockSize" (default 0, none) is a low-water mark: every
// part of a request that one system read delivers, but the last, carries at
// least that many bytes (larger parts, fewer reads). Parts are otherwise as
// large as the system reads at once (the whole request, up to about 2 GiB),
// so on Linux the mark matters only above that size; it is no ceiling.
//
// Requests may be queued from any thread, also from inside a completion
// routine. Open and Close are for one thread at a time.
//
// Usage:
//   #include "TeskStringConversions.h"
//   struct Done {
//       static void Read(AsyncFileReader const*, UInt64 inOffset, UInt32, UInt32 inBytesRead, void*, void*, void*,
//                        void*, Result inResult) {
//           std::printf("%llu: %u bytes (%d)\n", (unsigned long long)inOffset, inBytesRead, int(inResult));
//       }
//   };
//   static char buffer[2][65536];
//   AsyncFileReader reader;
//   if (ResultSucceeded(AsyncFileReader::Open(MakeString("/srv/media/clip.mov"), reader))) {
//       for (UInt64 part = 0; part < 2; ++part)
//           (void)reader.QueueReadRequest(part * 65536, 65536, buffer[part], &Done::Read, nullptr, nullptr, nullptr);
//       reader.WaitForPendingReads();   // every routine has returned
//   }
#pragma once

#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

class AsyncFileReader;

// Called once per request on a worker thread. inBytesRead is the number of
// bytes placed at inBuffer: fewer than inRequestedLength when the range runs
// past the end of the file (0 when it starts there or beyond). inResult is
// kSuccess, or eUnknown when a read failed; inBytesRead is then 0, although
// part of the buffer may have been written.
using AsyncReadCompletionRoutine = void (*)(AsyncFileReader const* inReader, UInt64 inOffset,
                                            UInt32 inRequestedLength, UInt32 inBytesRead, void* inBuffer,
                                            void* inContext1, void* inContext2, void* inContext3, Result inResult);

// Called once by Foundation::Initialize: raises the process's soft limit of
// open files to 10240 (never above the hard limit) when it is lower, and
// never lowers it.
TESK_API void StartupAsyncFileOperations();

// Called by the last Foundation::Terminate. Nothing needs undoing: readers
// still open go on working, and the worker threads end when the library is unloaded.
TESK_API void TerminateAsyncFileOperations();

// A reader of ranges of one open file in the background; see TeskAsyncFileReader.h.
class TESK_API AsyncFileReader {
public:
    AsyncFileReader();
    // Closes as Close does, so it waits for the requests still pending.
    ~AsyncFileReader();
    //@{
    // Not copyable.
    AsyncFileReader(const AsyncFileReader&) = delete;
    AsyncFileReader& operator=(const AsyncFileReader&) = delete;
    //@}

    // Opens the file at inPath for reading. -1 (kNothingAtPath) when nothing
    // exists there (nor a directory on the way) and for a directory (its
    // reason, "is a directory", recorded). Any other cause keeps its Result,
    // the reader closed, with the system's reason recorded
    // (GetLastSystemErrorText): eAccessDenied for a file that may not be read
    // or a directory on the way that may not be searched, eUnknown ("illegal
    // seek") for what cannot be read by position (a FIFO, a socket, a
    // terminal; never waiting for a writer) or when no reading service can
    // start. On
    // success the block size is set from the volume of the normalised path
    // (ToNormalizedPath); when that volume cannot be queried the answer is
    // eUnknown with the reader open all the same.
    // Opening an open reader is an input contract violation; if the raise
    // returns, the reader is closed first (waiting for its requests) and reopened.
    [[nodiscard]] static Result Open(String const& inPath, AsyncFileReader& ioOpenedAsyncFileReader);

    // Schedules a read of inLength bytes at inOffset into outBuffer (which
    // must stay valid until the routine is called) and returns kSuccess at
    // once; inRoutine (may be null) is then called once with the contexts.
    // On a closed reader: an input contract violation, and eUnknown if the
    // raise returns. eUnknown also when the request cannot be scheduled (out
    // of memory); the routine is then never called.
    [[nodiscard]] Result QueueReadRequest(UInt64 inOffset, UInt32 inLength, void* outBuffer, AsyncReadCompletionRoutine inRoutine,
                            void* inContext1, void* inContext2, void* inContext3);

    // Returns once every request queued so far has been answered and its
    // routine has returned. Called from a routine of this reader, it does not
    // wait for the routines running on the calling thread.
    void WaitForPendingReads();

    // Waits as WaitForPendingReads does, then closes the file. A closed
    // reader may be opened again. Does nothing on a closed reader.
    void Close();

    // True between a successful Open and Close.
    bool IsOpen() const;

    // The efficient transfer size of the file's volume (a power of two),
    // set by Open; 0 before the first successful query.
    UInt32 GetBlockSize() const;

    class PrivateImpl;

private:
    PrivateImpl* mImpl;
    UInt32 mBlockSize;
};

} // namespace Tesk
