// The reading services behind Tesk::AsyncFileReader on Linux: io_uring with
// completions handed to worker threads, or a pool of pread workers.
#pragma once

#include "TeskTypes.h"

namespace Tesk { namespace AsyncReadPlatform {

// One request as the services see it. The portable layer fills the first
// fields and mFinish; the service reads and fills mDelivered and mError.
struct ReadJob {
    SInt32 mDescriptor = -1;
    UInt64 mOffset = 0;
    UInt32 mLength = 0;
    UInt8* mBuffer = nullptr;
    // Most bytes one system read may carry; 0 for no bound.
    UInt32 mDeliveryLimit = 0;

    // Bytes placed at mBuffer so far, in order from its start.
    UInt32 mDelivered = 0;
    // The errno of the failed read, 0 when none failed.
    int mError = 0;

    // Called once on a worker thread when the job is over (all read, the end
    // of the file reached, or a read failed). It may delete the job.
    void (*mFinish)(ReadJob* ioJob) = nullptr;

    // Belongs to the service while the job is scheduled.
    ReadJob* mNext = nullptr;
};

class ReadService {
public:
    virtual ~ReadService();
    // Starts the reads of ioJob; its mFinish follows later on a worker thread,
    // never on the calling thread before this returns. False, with mFinish
    // never called, when the job cannot be started.
    virtual bool Schedule(ReadJob* ioJob) = 0;
};

// The process-wide service, made on first use: the pread pool when
// inUseThreadPool, or when no io_uring can be set up; otherwise io_uring.
// Null when no service can start (no worker thread can be made). Services
// made before a fork() refuse every job in the child.
ReadService* GetReadService(bool inUseThreadPool);

// Raises the soft limit of open files to inWanted, bounded by the hard
// limit, when it is lower; never lowers it. False when the limit cannot be read or set.
bool RaiseOpenFileLimit(UInt64 inWanted);

}} // namespace Tesk::AsyncReadPlatform
