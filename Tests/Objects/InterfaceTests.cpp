/*
 * Exercises reference counting and interface lookup on small classes shaped like real users of
 * them. An InterfaceRef takes a count on the object it points to, QueryMap looks an identifier up
 * without counting, and QueryInterface combines the two into a counted reference. Destruction is
 * observed through a Tracker handed to the object, and counts are read with CountOf. Later tests
 * repeat the counting on many threads, and the last ones cover Managed objects, deletion through
 * Impl and the lock tag of SharedObjectBase.
 */
#include "TeskInterface.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/DestructionTracker.h"

#include "TeskImpl.h"
#include "TeskManaged.h"
#include "TeskSharedObject.h"

using namespace Tesk;

namespace {

// Records how often, and on which thread, an object was destroyed.
using Tracker = fixtures::DestructionTracker;

// An interface with an identifier of its own, so that objects can be asked for it by QueryMap and
// QueryInterface.
class IRequest : public TeskUnknown {
public:
    TESK_INTERFACE_ID(IRequest, "793307D6-FE55-4055-B134-3AAFB14D0A74");
    virtual int Process() = 0;
};

// Shaped like the work queue: a concrete class that is its own interface.
class Queue : public TeskObject<Queue> {
public:
    TESK_INTERFACE_ID(Queue, "20974874-84A4-4245-9372-B24A16498199");
    TESK_INTERFACE_MAP(Queue);

    explicit Queue(Tracker* inTracker = nullptr) : mTracker(inTracker) {}
    // The copy takes over the tracker pointer, so original and copy record their destruction in
    // the same Tracker.
    Queue(const Queue&) = default;
    ~Queue() override {
        // The tracker is optional. A Queue made without one is destroyed unrecorded.
        if (mTracker != nullptr) mTracker->Record();
    }

    // Lets a test throw from inside a call made through a reference.
    void Fail() { throw std::runtime_error("queue failure"); }

private:
    Tracker* mTracker;
};

// Shaped like the flush request: answers its own identifier, then the request's.
// (Its map is declared in the private section, which works as well.)
class Flush : public TeskObject<Flush, IRequest> {
public:
    TESK_INTERFACE_ID(Flush, "1DF08FED-0EE7-42E7-92F4-8CB34D399CE0");
    int Process() override { return 42; }

private:
    TESK_INTERFACE_MAP(Flush, IRequest);
};

class IFoo : public TeskUnknown {
public:
    TESK_INTERFACE_ID(IFoo, "0A0B0C0D-0E0F-1011-1213-141516171819");
    virtual int Foo() = 0;
};
class IBar : public TeskUnknown {
public:
    TESK_INTERFACE_ID(IBar, "A0B0C0D0-E0F0-0111-2131-415161718191");
    virtual int Bar() = 0;
};

// Two interfaces and no declared map: answers the listed interfaces in order.
class FooBar : public TeskObject<FooBar, IFoo, IBar> {
public:
    // The tracker must not be null here, since the destructor uses it without a check. It must
    // also outlive the object.
    explicit FooBar(Tracker* inTracker) : mTracker(inTracker) {}
    ~FooBar() override { mTracker->Record(); }
    int Foo() override { return 1; }
    int Bar() override { return 2; }

private:
    Tracker* mTracker;
};

// Computed at compile time, which lets the static_asserts below compare identifiers.
constexpr CFUUIDBytes kQueueID = InterfaceIDOf<Queue>();
constexpr CFUUIDBytes kFlushID = InterfaceIDOf<Flush>();
constexpr CFUUIDBytes kRequestID = InterfaceIDOf<IRequest>();

// The current count of a live, referenced object.
UInt32 CountOf(TeskUnknown* inObject) {
    // The count is read by raising it and returning what is left after lowering it again. The
    // object needs a count of at least 1: from 0 the Release would destroy it. The answer means
    // something only while no other thread changes the count.
    inObject->AddRef();
    return inObject->Release();
}

} // namespace

// A reference must carry nothing beside the pointer to its object.
static_assert(sizeof(InterfaceRef<Queue, TeskUnknown>) == sizeof(void*), "one pointer");
static_assert(kFlushID != kRequestID, "");
static_assert(InterfaceIDFromString("1df08fed-0ee7-42e7-92f4-8cb34d399ce0") == kFlushID, "either case");

TEST(InterfaceID, TextGivesTheBytesInOrder) {
    // The bytes follow the text from left to right. No group is swapped to suit the machine's byte
    // order: "20974874" gives 0x20, 0x97, 0x48, 0x74.
    const UInt8 expected[16] = {0x20, 0x97, 0x48, 0x74, 0x84, 0xA4, 0x42, 0x45,
                                0x93, 0x72, 0xB2, 0x4A, 0x16, 0x49, 0x81, 0x99};
    static_assert(sizeof(CFUUIDBytes) == 16, "sixteen bytes");
    EXPECT_EQ(0, std::memcmp(expected, &kQueueID, 16));
    EXPECT_EQ(0x1D, kFlushID.byte0);
    EXPECT_EQ(0xE0, kFlushID.byte15);
}

TEST(InterfaceID, EveryByteTakesPartInEquality) {
    for (int index = 0; index < 16; ++index) {
        CFUUIDBytes changed = kQueueID;
        // Flips a single bit in one byte per round, so a comparison that skipped any of the
        // sixteen bytes would be caught.
        reinterpret_cast<UInt8*>(&changed)[index] ^= 0x01;
        EXPECT_FALSE(changed == kQueueID) << "byte" << index;
        EXPECT_TRUE(changed != kQueueID) << "byte" << index;
    }
    CFUUIDBytes copy = kQueueID;
    EXPECT_TRUE(copy == kQueueID);
}

TEST(InterfaceID, MalformedTextAtRunTimeGivesZero) {
    // Each text has 36 characters and the terminating zero, the length of a proper identifier, so
    // only the content is wrong.
    const char kMalformed[][37] = {
        "20974874+84A4-4245-9372-B24A16498199",  // wrong separator
        "2097487G-84A4-4245-9372-B24A16498199",  // not a digit
        "20974874-84A4-4245-9372-B24A1649819 ",  // short
    };
    for (const auto& text : kMalformed) {
        CFUUIDBytes id = InterfaceIDFromString(text);
        // A bad text is reported by an all-zero identifier, not by an exception, even where most
        // of its digits could be read.
        EXPECT_TRUE(id == CFUUIDBytes{}) << text;
    }
}

TEST(InterfaceRef, CountsCopiesAndDestroysOnceAtTheLastDrop) {
    Tracker tracker;
    {
        // The new object starts at count 0 and the reference raises it to 1.
        InterfaceRef<Queue, TeskUnknown> ref(new Queue(&tracker));
        EXPECT_EQ(1u, CountOf(ref.get()));
        {
            InterfaceRef<Queue, TeskUnknown> first = ref;
            InterfaceRef<Queue, TeskUnknown> second(first);
            // One count each for ref, first and second. The inner two drop theirs at the end of
            // the block.
            EXPECT_EQ(3u, CountOf(ref.get()));
        }
        EXPECT_EQ(1u, CountOf(ref.get()));
        // Moving hands the count over: the source becomes empty and the count stays at 1.
        InterfaceRef<Queue, TeskUnknown> moved(std::move(ref));
        EXPECT_FALSE(ref);
        EXPECT_EQ(1u, CountOf(moved.get()));
        EXPECT_EQ(0, tracker.destroyed.load());
    }
    EXPECT_EQ(1, tracker.destroyed.load());
}

TEST(InterfaceRef, AssignmentCountsTheNewObjectBeforeDroppingTheOld) {
    Tracker first, second;
    InterfaceRef<Queue, TeskUnknown> ref(new Queue(&first));

    // To itself, in every form: the count stays 1 and the object lives.
    InterfaceRef<Queue, TeskUnknown>& alias = ref;
    // If an assignment dropped the old object first, the only count would fall to 0 here and the
    // object would be gone before it was counted again.
    ref = alias;
    ref = ref.get();
    // Moving a reference to itself must not empty it, unlike a move into another reference.
    ref = std::move(alias);
    ASSERT_TRUE(ref);
    EXPECT_EQ(1u, CountOf(ref.get()));
    EXPECT_EQ(0, first.destroyed.load());

    InterfaceRef<Queue, TeskUnknown> other(new Queue(&second));
    // The first Queue loses its only count and is destroyed at once, while the second is now held
    // by ref and other.
    ref = other;
    EXPECT_EQ(1, first.destroyed.load());
    EXPECT_EQ(2u, CountOf(other.get()));
    ref = nullptr;
    other.reset();
    EXPECT_EQ(1, second.destroyed.load());
    EXPECT_FALSE(other);
}

TEST(InterfaceRef, EmptyReferenceThrowsOnAccess) {
    InterfaceRef<Queue, TeskUnknown> empty;
    EXPECT_TRUE(empty == nullptr);
    EXPECT_EQ(nullptr, empty.get());
    EXPECT_THROW(empty->Fail(), NullInterfaceException);
    EXPECT_THROW(*empty, NullInterfaceException);
    // Querying through an empty reference throws as well. It does not return an empty result,
    // which stands for an interface that was not found.
    EXPECT_THROW(QueryInterface<IRequest>(empty), NullInterfaceException);
    try {
        InterfaceRef<IRequest> request;
        request->Process();
        FAIL() << "no exception";
    } catch (const Tesk::Exception& exception) {
        EXPECT_STREQ("A NULL interface pointer has been dereferenced.", exception.what());
    }

    // An exception of the called operation passes through; the count is kept.
    InterfaceRef<Queue, TeskUnknown> ref(new Queue);
    // The reference passes the call on without touching the count, so an exception on the way out
    // has nothing to undo.
    EXPECT_THROW(ref->Fail(), std::runtime_error);
    EXPECT_EQ(1u, CountOf(ref.get()));
}

TEST(InterfaceRef, QueryMapAnswersTheMapInOrderWithoutCounting) {
    InterfaceRef<Queue, TeskUnknown> queue(new Queue);
    InterfaceRef<Flush, TeskUnknown> flush(new Flush);
    // One question to an object with the expected answer. The pointer is what QueryMap must store,
    // null when the interface is not found.
    struct Case {
        TeskUnknown* object;
        CFUUIDBytes iid;
        Result result;
        void* pointer;
    };
    // Catches a lookup that compares only the leading bytes.
    CFUUIDBytes nearQueueID = kQueueID;  // differs in the last byte only
    nearQueueID.byte15 ^= 0x80;
    const Case cases[] = {
        {queue.get(), kQueueID, kSuccess, queue.get()},
        {queue.get(), kFlushID, static_cast<Result>(0xA00A0001), nullptr},
        {queue.get(), kRequestID, eInterfaceNotFound, nullptr},
        {queue.get(), nearQueueID, eInterfaceNotFound, nullptr},
        {flush.get(), kFlushID, kSuccess, flush.get()},
        {flush.get(), kRequestID, kSuccess, static_cast<IRequest*>(flush.get())},
        {flush.get(), kQueueID, eInterfaceNotFound, nullptr},
    };
    for (const Case& test : cases) {
        // Starts as a pointer that is not null, so a failed lookup passes only if it really writes
        // null to the output.
        void* out = &out;  // overwritten in every case
        EXPECT_EQ(test.result, test.object->QueryMap(test.iid, &out));
        EXPECT_EQ(test.pointer, out);
        // QueryMap adds no count, so a caller who keeps the pointer has to call AddRef.
        EXPECT_EQ(1u, CountOf(test.object));
    }
    // Without a place for the answer the result is "not found", even though Queue does have this
    // identifier.
    EXPECT_EQ(eInterfaceNotFound, queue->QueryMap(kQueueID, nullptr));
}

TEST(InterfaceRef, QueryInterfaceCountsWhatItFinds) {
    InterfaceRef<Flush, TeskUnknown> flush(new Flush);
    InterfaceRef<IRequest> request = QueryInterface<IRequest>(flush);
    ASSERT_TRUE(request);
    EXPECT_EQ(42, request->Process());
    // One count for flush and one for request, which QueryInterface added.
    EXPECT_EQ(2u, CountOf(flush.get()));

    InterfaceRef<Queue, TeskUnknown> queue(new Queue);
    EXPECT_FALSE(QueryInterface<IRequest>(queue));
    EXPECT_EQ(1u, CountOf(queue.get()));

    // Raises the count of the Flush object to 3. The failed query below must empty target and so
    // bring it back to 2.
    InterfaceRef<IRequest> target = request;
    EXPECT_EQ(eInterfaceNotFound, QueryInterface(queue, target));
    EXPECT_FALSE(target);
    EXPECT_EQ(2u, CountOf(flush.get()));
    InterfaceRef<Flush, TeskUnknown> back;
    EXPECT_EQ(kSuccess, QueryInterface(request, back));
    EXPECT_EQ(flush, back);

    // A reference to a derived class converts to one to its interface.
    InterfaceRef<IRequest> converted = flush;
    EXPECT_EQ(request, converted);
    // flush, request, back and converted hold one count each.
    EXPECT_EQ(4u, CountOf(flush.get()));
}

// FooBar contains TeskUnknown twice, once through IFoo and once through IBar, so pointers to the
// two parts may differ. GetTeskUnknown has to give the same address from either side, so that it
// can serve as the object's identity.
TEST(InterfaceRef, RootIsCanonicalAndTheConversionCountsIt) {
    Tracker tracker;
    InterfaceRef<IBar> bar;
    {
        InterfaceRef<IFoo> foo(new FooBar(&tracker));
        TeskUnknown* root = foo->GetTeskUnknown();
        EXPECT_EQ(static_cast<TeskUnknown*>(foo.get()), root);
        // Asking for the root does not count, whereas the conversion below does.
        EXPECT_EQ(1u, CountOf(root));

        // Converts the object itself, not a reference, into a counted reference to its root.
        InterfaceRef<TeskUnknown, TeskUnknown> converted = *static_cast<FooBar*>(foo.get());
        EXPECT_EQ(root, converted.get());
        EXPECT_EQ(2u, CountOf(root));
        EXPECT_EQ(root, QueryInterface<TeskUnknown>(foo).get());

        // The default map answers the listed interfaces, each at its own subobject.
        bar = QueryInterface<IBar>(foo);
        ASSERT_TRUE(bar);
        EXPECT_EQ(2, bar->Bar());
        // Goes back from the second interface to the first. The temporary reference holds its
        // count until the call has returned.
        EXPECT_EQ(1, QueryInterface<IFoo>(bar)->Foo());
        EXPECT_EQ(root, bar->GetTeskUnknown());
        void* out = nullptr;
        EXPECT_EQ(eInterfaceNotFound, bar->QueryMap(kQueueID, &out));
    }
    // foo and converted are gone by now, and bar alone keeps the object alive.
    EXPECT_EQ(0, tracker.destroyed.load());
    // The release comes in through the IBar part but has to destroy the whole FooBar.
    bar.reset();  // the last count, held through the second interface
    EXPECT_EQ(1, tracker.destroyed.load());
}

TEST(InterfaceRef, ObjectLayoutAndCopies) {
    Tracker tracker;
    InterfaceRef<Queue, TeskUnknown> ref(new Queue(&tracker));
    ref->AddRef();
    ref->AddRef();
    // The count sits directly after the table of virtual operations.
    SInt32 stored = 0;
    // Reads the count straight from memory, one pointer size behind the start of the object. The
    // value 3 is the count of ref plus the two added by hand.
    std::memcpy(&stored, reinterpret_cast<const char*>(ref.get()) + sizeof(void*), sizeof(stored));
    EXPECT_EQ(3, stored);
    ref->Release();
    ref->Release();

    // A copy of an object is a new object with count 0.
    InterfaceRef<Queue, TeskUnknown> copy(new Queue(*ref));
    EXPECT_EQ(1u, CountOf(copy.get()));
    EXPECT_EQ(1u, CountOf(ref.get()));
    copy.reset();
    // The copy records in the shared tracker, so the 1 stands for the copy while the original
    // still lives.
    EXPECT_EQ(1, tracker.destroyed.load());
}

TEST(InterfaceRef, ManyThreadsCopyAndDropOneObject) {
    constexpr int kThreads = 8;
    for (int trial = 0; trial < 10; ++trial) {
        Tracker tracker;
        std::atomic<int> lastReleases{0};
        // An ordinary variable is enough: only the thread whose Release returns 0 writes it, and
        // it is read after the joins.
        std::thread::id lastReleaser;
        std::atomic<bool> go{false};
        InterfaceRef<Queue, TeskUnknown> shared(new Queue(&tracker));
        std::vector<std::thread> threads;
        for (int index = 0; index < kThreads; ++index) {
            // Each thread owns a copy of the reference, taken while shared still holds the object.
            // The lambda is mutable because the thread resets its copy at the end.
            threads.emplace_back([&, mine = shared] () mutable {
                while (!go) std::this_thread::yield();
                InterfaceRef<Queue, TeskUnknown> local;
                for (int round = 0; round < 2000; ++round) {
                    local = mine;
                    // Built from a raw pointer, which adds a count of its own. It is dropped again
                    // at the end of the round.
                    InterfaceRef<TeskUnknown, TeskUnknown> root(mine.get());
                    local.reset();
                }
                // The final drop by hand, to see whose Release reaches 0.
                Queue* raw = mine.get();
                // This extra count keeps the object alive while mine is reset, so the last count
                // of the thread is the one released by hand. After that Release, raw must not be
                // used again.
                raw->AddRef();
                mine.reset();
                if (raw->Release() == 0) {
                    lastReleaser = std::this_thread::get_id();
                    ++lastReleases;
                }
            });
        }
        // Done before the start signal, so the last drop is certain to happen on one of the
        // workers.
        shared.reset();  // the workers' copies keep it alive
        go = true;
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(1, tracker.destroyed.load());
        ASSERT_EQ(1, lastReleases.load());
        // The object has to be destroyed by the very thread whose Release reached 0, inside that
        // call.
        EXPECT_EQ(lastReleaser, tracker.Thread());
    }
}

TEST(InterfaceRef, ManyThreadsShareManyObjects) {
    constexpr int kObjects = 256;
    std::vector<InterfaceRef<IRequest>> pool;
    for (int index = 0; index < kObjects; ++index) pool.emplace_back(new Flush);
    // Made in full size before any Queue gets a pointer to an element, since growing the vector
    // would move the trackers. Being declared before queues, it also outlives them.
    std::vector<Tracker> queueTrackers(kObjects);
    std::vector<InterfaceRef<Queue, TeskUnknown>> queues;
    for (Tracker& tracker : queueTrackers) queues.emplace_back(new Queue(&tracker));

    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&, index] {
            std::vector<InterfaceRef<Queue, TeskUnknown>> held;
            for (int round = 0; round < 20000; ++round) {
                // The step of 7 shares no factor with 256, so each thread comes past all objects,
                // starting 13 places after its neighbour. Thread 1 picks 13, then 20, then 27.
                const size_t pick = static_cast<size_t>((round * 7 + index * 13) % kObjects);
                held.push_back(queues[pick]);
                // Keeps the latest 16 references, so counts are dropped some rounds after they
                // were taken and in between those of other threads.
                if (held.size() > 16) held.erase(held.begin());
                InterfaceRef<IRequest> request = pool[pick];
                EXPECT_EQ(42, request->Process());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (Tracker& tracker : queueTrackers) EXPECT_EQ(0, tracker.destroyed.load());
    // The held references ended with their threads, which leaves the count of the pool itself.
    for (size_t index = 0; index < queues.size(); ++index) EXPECT_EQ(1u, CountOf(queues[index].get()));
    queues.clear();
    for (Tracker& tracker : queueTrackers) EXPECT_EQ(1, tracker.destroyed.load());
}

namespace {

// Deletes itself in Destroy, so it has to be made with new. The counter lives outside the object
// and can still be read afterwards.
class Counted : public Managed {
public:
    explicit Counted(std::atomic<int>& ioDestroyed) : mDestroyed(ioDestroyed) {}
    void Destroy() override {
        // Has to come before the delete, because the reference is itself a member of the object.
        ++mDestroyed;
        delete this;
    }

private:
    std::atomic<int>& mDestroyed;
};

} // namespace

TEST(Managed, DestroyRunsOnceWhenTheCountFallsToZero) {
    std::atomic<int> destroyed{0};
    Counted* object = new Counted(destroyed);
    // A Managed object starts at 0, so its maker takes the first count by hand.
    EXPECT_EQ(1, object->AddRef());
    EXPECT_EQ(2, Manager::AddRef(object));
    EXPECT_EQ(1, Manager::Release(object));
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(0, object->Release());
    EXPECT_EQ(1, destroyed.load());
    // Null is accepted by both calls and answered with 0.
    EXPECT_EQ(0, Manager::AddRef(nullptr));
    EXPECT_EQ(0, Manager::Release(nullptr));

    // Taken and dropped on many threads at once: still exactly one Destroy.
    destroyed = 0;
    Counted* shared = new Counted(destroyed);
    // This count is held while the workers run. Their paired calls move the count between 1 and 9
    // and can never bring it to 0.
    shared->AddRef();
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([shared] {
            for (int round = 0; round < 10000; ++round) {
                Manager::AddRef(shared);
                Manager::Release(shared);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(0, shared->Release());
    EXPECT_EQ(1, destroyed.load());
}

TEST(Impl, DeletesThroughTheBase) {
    // Sets a flag in its destructor, which shows whether deleting through an Impl pointer reaches
    // the derived class.
    struct Private : Impl {
        explicit Private(bool& outDeleted) : mDeleted(outDeleted) {}
        ~Private() override { mDeleted = true; }
        bool& mDeleted;
    };
    bool deleted = false;
    Impl* impl = new Private(deleted);
    delete impl;
    EXPECT_TRUE(deleted);
}

TEST(SharedObjectTag, ForwardsToTheRecursiveMutex) {
    nuvacore::threads::RecursiveMutex mutex;
    // The tag is const and refers to the mutex without copying it, so locking through the tag
    // locks the mutex itself.
    const SharedObjectBase::TagBase tag(mutex);
    EXPECT_EQ(&mutex, &tag.GetCriticalSection());

    tag.Lock("outer place");
    tag.Lock(nullptr);  // the holder may lock again
    // The nested lock without a label must not replace the label of the outer one.
    EXPECT_STREQ("outer place", mutex.HolderLabel());
    // Starts as true, so the check passes only if the other thread really was refused. A second
    // thread is needed because the holder itself would get the lock again.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = mutex.TryLock(nullptr); }).join();
    EXPECT_FALSE(otherGotIt);
    tag.Unlock();
    // Two locks were taken, so only this second Unlock sets the mutex free.
    tag.Unlock();

    std::thread([&] {
        otherGotIt = mutex.TryLock(nullptr);
        // Unlocked on the thread that locked it, before that thread ends.
        if (otherGotIt) mutex.Unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}
