// A client module that links the shared library, for the test that loads and
// unloads it with dlopen/dlclose: it starts the library, reads a file on a
// shared queue through the asynchronous reader, and stops the library if told to.
#include <atomic>
#include <vector>

#include "TeskAsyncFileReader.h"
#include "TeskFoundation.h"
#include "TeskFrameworkModule.h"
#include "TeskSharedThreadedWorkQueue.h"
#include "TeskStringConversions.h"

namespace {

using namespace Tesk;

class ReadRequest final : public TeskObject<ReadRequest, IThreadedQueueRequest> {
public:
    ReadRequest(const char* inPath, std::atomic<long long>& outBytes) : mPath(inPath), mBytes(outBytes) {}
    void Process() override {
        AsyncFileReader reader;
        if (!ResultSucceeded(AsyncFileReader::Open(MakeString(mPath), reader))) {
            mBytes = -1;
            return;
        }
        constexpr UInt32 kChunk = 16 * 1024;
        std::vector<unsigned char> buffer(4 * kChunk);
        std::atomic<long long> total{0};
        for (UInt32 chunk = 0; chunk < 4; ++chunk)
            (void)reader.QueueReadRequest(UInt64(chunk) * kChunk, kChunk, buffer.data() + chunk * kChunk, &Counted,
                                          &total, nullptr, nullptr);
        reader.Close();
        mBytes = total.load();
    }

private:
    static void Counted(AsyncFileReader const*, UInt64, UInt32, UInt32 inBytesRead, void*, void* inTotal, void*, void*,
                        Result) {
        static_cast<std::atomic<long long>*>(inTotal)->fetch_add(inBytesRead);
    }
    const char* mPath;
    std::atomic<long long>& mBytes;
};

} // namespace

// The bytes read from inPath (at most 64 KiB), -1 when it cannot be opened, -2
// when the library does not know its own module.
extern "C" __attribute__((visibility("default"))) long long TeskUnloadModuleRun(const char* inPath, int inTerminate) {
    // Asking for the library's own module, again and again, must not keep it loaded.
    for (int round = 0; round < 3; ++round)
        if (!Mac::GetFrameworkModule(kFrameworkId) || !GetModule()) return -2;
    Foundation::Initialize();
    std::atomic<long long> bytes{0};
    {
        InterfaceRef<ThreadedWorkQueue, TeskUnknown> queue =
            SharedThreadedWorkQueue::Instance()->RetrieveOrCreate(ThreadPriorities::kNormal);
        queue->QueueRequest(InterfaceRef<IThreadedQueueRequest, IThreadedQueueRequest>(new ReadRequest(inPath, bytes)));
        InterfaceRef<ThreadedWorkQueueFlush, TeskUnknown> flush(new ThreadedWorkQueueFlush);
        flush->Init(queue);
        flush->Flush();
    }
    if (inTerminate != 0) Foundation::Terminate();
    return bytes.load();
}
