// Large buffers taken from and returned to the process-wide recycling pool
// (nuvacore::utility::MemoryRecycler), so that buffers of the same size are
// reused instead of mapped again.
#pragma once

#include <cstddef>

#include "TeskConfig.h"
#include "TeskObjectPtr.h"

namespace Tesk {

// A plain record of one block: copying copies both fields and destroying
// returns nothing; whoever holds the block returns it with Release (or
// MemoryRecycler::RecycleBuffer).
class TESK_API MemoryBuffer {
public:
    MemoryBuffer() noexcept : mBuffer(NULL), mSize(0) {}

    // Takes a block of at least inSize bytes from the pool: mBuffer receives
    // it, mSize its real size. Requires an empty handle (input contract
    // "mBuffer == NULL"; if the report returns, the new block replaces the
    // old one, which stays with its other holders). Throws std::bad_alloc
    // when memory is exhausted, leaving the handle as it was.
    void Allocate(size_t inSize);
    // Returns the block to the pool and empties the handle; nothing happens
    // for an empty handle.
    void Release() noexcept;

    void* mBuffer;  // null when the handle holds nothing
    size_t mSize;   // the block's real size (may exceed the size asked for); 0 when empty
};

// A MemoryBuffer that takes its block when made and returns it when destroyed.
// Not copyable, so that a block is returned once.
class TESK_API MemoryBufferWrapper : public MemoryBuffer {
public:
    // Allocates inSize bytes as MemoryBuffer::Allocate does.
    explicit MemoryBufferWrapper(unsigned int inSize);
    ~MemoryBufferWrapper();
    //@{
    // Not copyable.
    MemoryBufferWrapper(const MemoryBufferWrapper&) = delete;
    MemoryBufferWrapper& operator=(const MemoryBufferWrapper&) = delete;
    //@}
};

// The process-wide access to the pool, made by StartupMemoryRecycler and
// dropped by TerminateMemoryRecylcer. The buffer operations go straight to
// the pool, so they work whether or not the process-wide object exists.
class TESK_API MemoryRecycler {
public:
    MemoryRecycler();
    // Purges the pool (PurgeBytes(0)).
    ~MemoryRecycler();
    //@{
    // Not copyable.
    MemoryRecycler(const MemoryRecycler&) = delete;
    MemoryRecycler& operator=(const MemoryRecycler&) = delete;
    //@}

    // A copy of the process-wide pointer; empty before StartupMemoryRecycler
    // and after TerminateMemoryRecylcer. Must not race with those two.
    static ObjectPtr<MemoryRecycler, AtomicValue> Instance();

    // A new buffer holding a block of at least inSize bytes; throws
    // std::bad_alloc when memory is exhausted.
    MemoryBuffer AllocateBuffer(unsigned long inSize);
    // Returns the buffer's block as MemoryBuffer::Release does.
    void RecycleBuffer(MemoryBuffer& ioBuffer) noexcept;
    // Gives pooled blocks back to the system until at most inBytes stay pooled.
    void Purge(unsigned long inBytes);
    // Sets the most the pool keeps (purging down to it).
    void SetSize(unsigned long inBytes);
    // Bytes currently pooled.
    unsigned long GetSize() const;
};

// Makes the process-wide MemoryRecycler (replacing any previous one).
// Called by Foundation::Initialize.
TESK_API void StartupMemoryRecycler();
// Empties the process-wide pointer; the recycler is destroyed (and the pool
// purged) unless an Instance() copy still holds it. Called by Foundation::Terminate.
TESK_API void TerminateMemoryRecylcer();
// The same as TerminateMemoryRecylcer.
TESK_API void TerminateMemoryRecycler();

} // namespace Tesk
