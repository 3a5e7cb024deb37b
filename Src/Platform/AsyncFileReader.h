// What Tesk::AsyncFileReader asks of the system: a reading service that runs
// the system reads of a job one after another and finishes the job on one of
// its own threads. Which reads a job needs (splitting, the end of the range,
// the low-water mark) is decided by the portable side, after every read.
#pragma once

#include "Platform/SystemError.h"
#include "TeskTypes.h"

namespace Tesk { namespace Platform {

// One request as a reading service sees it.
struct ReadJob {
    SInt32 mDescriptor = -1;
    // The next system read: mReadCount bytes at mReadOffset into mReadBuffer.
    // A job scheduled with mReadCount 0 needs no read and is only finished.
    UInt64 mReadOffset = 0;
    UInt32 mReadCount = 0;
    UInt8* mReadBuffer = nullptr;

    // Called on the service's own thread after each read with its outcome
    // (the bytes read, 0 at the end of the file, or the error; a read that a
    // signal or the kernel interrupted is repeated, not reported). True when
    // it set up the next read in the fields above; false when the job is over.
    bool (*mTakeOutcome)(ReadJob* ioJob, Answer<UInt32> inOutcome) = nullptr;
    // Called once on one of the service's threads when the job is over, never
    // inside Schedule. It may delete the job, and schedule others.
    void (*mFinish)(ReadJob* ioJob) = nullptr;

    // Belongs to the service while the job is scheduled.
    ReadJob* mNext = nullptr;
};

class ReadService {
public:
    virtual ~ReadService();
    // Starts the reads of ioJob; its mFinish follows later on one of the
    // service's threads, never on the calling thread before this returns.
    // False, with mFinish never called, when the job cannot be started.
    virtual bool Schedule(ReadJob* ioJob) = 0;
};

// For a thread about to wait until jobs are finished. A service's own thread
// may be the one that has to finish them: there this runs a round of that
// thread's work (waiting a little for some) and answers true, to be called
// again until the wait is over. Elsewhere it does nothing and answers false:
// the caller may block.
bool HelpWhileWaiting();

// The process-wide service, made on first use: the positioned-read pool when
// inUseThreadPool, or when the system's asynchronous reads cannot be set up;
// otherwise those. Null when no service can start (no worker thread can be
// made). Services made before a fork() refuse every job in the child.
ReadService* GetReadService(bool inUseThreadPool);

// The most one system read transfers.
UInt32 LargestRead();

// Raises the soft limit of open files to inWanted, bounded by the hard limit,
// when it is lower; never lowers it.
SystemError RaiseOpenFileLimit(UInt64 inWanted);

}} // namespace Tesk::Platform
