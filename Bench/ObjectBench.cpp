// Counted references against what users would pick instead: copies of
// InterfaceRef (intrusive count) and ObjectPtr (separate 4-byte counter)
// against std::shared_ptr and boost::intrusive_ptr, on one thread and on 8
// threads that all share one object, plus making a new shared object.
// After the run, each line "ratio" gives Tesk time / alternative time
// (below 1 is faster).
//
// Making an object compares like with like: InterfaceRef keeps its count in
// the object (one allocation), as make_shared does; ObjectPtr allocates its
// counter apart from the object (two allocations), as shared_ptr(new T)
// does, and its line against make_shared shows what the second allocation
// costs a user who could have had one.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/intrusive_ptr.hpp>

#include "BenchSupport.h"
#include "TeskInterface.h"
#include "TeskObjectPtr.h"

namespace {

// Pointee for the two handles that keep their count outside the object, ObjectPtr and shared_ptr,
// so it holds nothing but its data.
struct Payload {
    int value = 1;
};

// Hands its own type to its TeskObject base. The count is part of the object, so this benchmark
// needs no separate counter allocation.
class CountedObject : public Tesk::TeskObject<CountedObject> {
public:
    TESK_INTERFACE_ID(CountedObject, "5C1E0B7A-3D44-4F0E-9E1B-6A2C7D8E9F01");
    TESK_INTERFACE_MAP(CountedObject);
    int value = 1;
};

// The same intrusive count, as boost::intrusive_ptr users write it.
struct IntrusivePayload {
    // Must start at 0: intrusive_ptr adds a reference when it takes a raw pointer, so the first
    // owner brings the count to 1.
    std::atomic<int> count{0};
    int value = 1;
};
// boost::intrusive_ptr finds this function and intrusive_ptr_release by argument-dependent lookup,
// so both must stay in the namespace of IntrusivePayload.
void intrusive_ptr_add_ref(IntrusivePayload* inObject) { inObject->count.fetch_add(1); }
void intrusive_ptr_release(IntrusivePayload* inObject) {
    // fetch_sub returns the count before the subtraction. With two owners the first release gets 2
    // and leaves the object alone; the second gets 1 and deletes it.
    if (inObject->count.fetch_sub(1) == 1) delete inObject;
}

// One object of each kind, shared by every thread of a run.
struct Shared {
    // These four handles keep one reference each until the program ends, so dropping a copy in
    // CopyAndDrop does not destroy the object.
    Tesk::InterfaceRef<CountedObject, Tesk::TeskUnknown> interfaceRef{new CountedObject};
    Tesk::ObjectPtr<Payload> objectPtr{new Payload};
    // make_shared places the payload and the control block in one allocation.
    std::shared_ptr<Payload> sharedPtr = std::make_shared<Payload>();
    boost::intrusive_ptr<IntrusivePayload> intrusivePtr{new IntrusivePayload};
};
// The function-local static is built on the first call, and C++ makes threads that arrive together
// wait for that one construction.
Shared& Objects() {
    static Shared sObjects;
    return sObjects;
}

// One iteration raises the shared count and lowers it again. On one thread it goes 1, 2, 1; on 8
// threads it can reach 9, the owner in Shared plus one copy per thread, and the threads compete
// for the same counter.
template <class Pointer>
void CopyAndDrop(benchmark::State& ioState, const Pointer& inSource) {
    for (auto _ : ioState) {
        Pointer copy(inSource);
        // Makes the copy count as used, so the compiler cannot drop it together with its count
        // changes.
        benchmark::DoNotOptimize(copy);
    }
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()));
}

void CopyInterfaceRef(benchmark::State& ioState) { CopyAndDrop(ioState, Objects().interfaceRef); }
void CopyObjectPtr(benchmark::State& ioState) { CopyAndDrop(ioState, Objects().objectPtr); }
void CopySharedPtr(benchmark::State& ioState) { CopyAndDrop(ioState, Objects().sharedPtr); }
void CopyIntrusivePtr(benchmark::State& ioState) { CopyAndDrop(ioState, Objects().intrusivePtr); }

// The handle goes out of scope at the end of the iteration, so the time covers allocation,
// construction and destruction.
void MakeInterfaceRef(benchmark::State& ioState) {
    for (auto _ : ioState) {
        Tesk::InterfaceRef<CountedObject, Tesk::TeskUnknown> made(new CountedObject);
        benchmark::DoNotOptimize(made);
    }
}
void MakeObjectPtr(benchmark::State& ioState) {
    for (auto _ : ioState) {
        Tesk::ObjectPtr<Payload> made(new Payload);
        benchmark::DoNotOptimize(made);
    }
}
// Two allocations per iteration: the Payload here, then the control block inside the shared_ptr
// constructor.
void MakeSharedPtrFromNew(benchmark::State& ioState) {
    for (auto _ : ioState) {
        std::shared_ptr<Payload> made(new Payload);
        benchmark::DoNotOptimize(made);
    }
}
// The one-allocation form, and so the harder alternative for ObjectPtr to match.
void MakeShared(benchmark::State& ioState) {
    for (auto _ : ioState) {
        auto made = std::make_shared<Payload>();
        benchmark::DoNotOptimize(made);
    }
}

// The calls chained here become part of the reported name, as in
// "Copy.ObjectPtr/real_time/threads:8". PrintRatio builds the same suffix, so a change here needs
// the same change there.
void Register(const char* inName, void (*inFunction)(benchmark::State&)) {
    benchmark::RegisterBenchmark(inName, inFunction)->Threads(1)->Threads(8)->UseRealTime();
}

// One "ratio" line per thread count: Tesk time / other time, min and median over paired repetitions.
void PrintRatio(const TeskBench::RatioReporter& inReporter, const std::string& inTesk, const std::string& inOther) {
    for (const char* threads : {"threads:1", "threads:8"}) {
        const std::string suffix = std::string("/real_time/") + threads;
        const TeskBench::PairedRatio ratio = inReporter.TimeRatio(inTesk + suffix, inOther + suffix);
        // A pair that yields no ratio prints no line.
        if (ratio)
            std::printf("ratio %-18s / %-22s %-12s %s\n", inTesk.c_str(), inOther.c_str(), threads, ratio.Text().c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    Register("Copy.InterfaceRef", CopyInterfaceRef);
    Register("Copy.ObjectPtr", CopyObjectPtr);
    Register("Copy.shared_ptr", CopySharedPtr);
    Register("Copy.intrusive_ptr", CopyIntrusivePtr);
    Register("Make.InterfaceRef", MakeInterfaceRef);
    Register("Make.ObjectPtr", MakeObjectPtr);
    Register("Make.shared_ptr(new)", MakeSharedPtrFromNew);
    Register("Make.make_shared", MakeShared);

    if (!TeskBench::CommandLine().Parse(argc, argv)) return 1;
    Objects();
    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTesk time / alternative time (below 1 is faster):\n");
    PrintRatio(reporter, "Copy.InterfaceRef", "Copy.shared_ptr");
    PrintRatio(reporter, "Copy.InterfaceRef", "Copy.intrusive_ptr");
    PrintRatio(reporter, "Copy.ObjectPtr", "Copy.shared_ptr");
    PrintRatio(reporter, "Make.InterfaceRef", "Make.make_shared");      // one allocation each
    PrintRatio(reporter, "Make.ObjectPtr", "Make.shared_ptr(new)");     // two allocations each: the fair pair
    PrintRatio(reporter, "Make.ObjectPtr", "Make.make_shared");         // two against one, for what a user gives up
    std::printf("size of the handle: InterfaceRef %zu, ObjectPtr %zu, shared_ptr %zu bytes\n",
                sizeof(Tesk::InterfaceRef<CountedObject, Tesk::TeskUnknown>), sizeof(Tesk::ObjectPtr<Payload>),
                sizeof(std::shared_ptr<Payload>));
    return 0;
}
