// Large buffers taken from and given back to the process-wide recycling pool.
#include "TeskMemoryRecycler.h"

#include "nuvacore/utility/MemoryRecycler.h"
#include "TeskCheck.h"

namespace Tesk {
namespace {

using Pool = nuvacore::utility::MemoryRecycler;

ObjectPtr<MemoryRecycler, AtomicValue> sMemoryRecycler; // empty at load; set and cleared by start-up and shutdown

} // namespace

MemoryRecycler::MemoryRecycler() {}

MemoryRecycler::~MemoryRecycler() {
    Pool::PurgeBytes(0);
}

ObjectPtr<MemoryRecycler, AtomicValue> MemoryRecycler::Instance() {
    return sMemoryRecycler;
}

MemoryBuffer MemoryRecycler::AllocateBuffer(unsigned long inSize) {
    MemoryBuffer buffer;
    buffer.Allocate(inSize);
    return buffer;
}

void MemoryRecycler::RecycleBuffer(MemoryBuffer& ioBuffer) noexcept {
    ioBuffer.Release();
}

void MemoryRecycler::Purge(unsigned long inBytes) {
    Pool::PurgeBytes(inBytes);
}

void MemoryRecycler::SetSize(unsigned long inBytes) {
    Pool::SetPoolLimit(inBytes);
}

unsigned long MemoryRecycler::GetSize() const {
    return Pool::GetCurrentPoolSize();
}

// ---------------------------------------------------------------- MemoryBuffer
// A handle only records the block; the pool keeps no note of who holds it.

void MemoryBuffer::Allocate(size_t inSize) {
    TESK_REQUIRE(mBuffer == NULL);
    size_t realSize = 0;
    void* block = Pool::Allocate(inSize, realSize);
    mBuffer = block;
    mSize = realSize;
}

void MemoryBuffer::Release() noexcept {
    if (mBuffer == NULL) return;
    Pool::Recycle(mBuffer, mSize);
    mBuffer = NULL;
    mSize = 0;
}

MemoryBufferWrapper::MemoryBufferWrapper(unsigned int inSize) {
    ObjectPtr<MemoryRecycler, AtomicValue> recycler = MemoryRecycler::Instance();
    Allocate(inSize);
}

MemoryBufferWrapper::~MemoryBufferWrapper() {
    ObjectPtr<MemoryRecycler, AtomicValue> recycler = MemoryRecycler::Instance();
    Release();
}

void StartupMemoryRecycler() {
    sMemoryRecycler = ObjectPtr<MemoryRecycler, AtomicValue>(new MemoryRecycler);
}

void TerminateMemoryRecylcer() {
    sMemoryRecycler.reset();
}

void TerminateMemoryRecycler() {
    TerminateMemoryRecylcer();
}

} // namespace Tesk
