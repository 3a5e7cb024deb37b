// The class factory: first registration wins, creation by identifier, the
// missing-class answers, concurrent registration beside lookups, and the
// global critical section.
#include "TeskClassFactory.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace Tesk;

namespace {

// Carries in mMaker the number its creator passed in, so a test can tell which creator built an
// instance.
class Widget : public TeskObject<Widget> {
public:
    TESK_INTERFACE_ID(Widget, "6B1D3C1E-92F0-4C57-8F63-5A4B0C2D7E11");
    TESK_INTERFACE_MAP(Widget);
    explicit Widget(int inMaker) : mMaker(inMaker) {}
    int mMaker;
};

// Tests pick different first bytes (1, 2, 3, 0x40 to 0x47) because registrations outlast the test
// that made them; reusing one would meet the earlier creator. 0xEE and 0xEF must stay
// unregistered.
Guid MakeGuid(std::uint8_t inFirst, std::uint8_t inSecond = 0) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = inFirst;
    bytes[1] = inSecond;
    bytes[15] = 0x5A;
    return Guid(bytes);
}

void MakeFirst(InterfaceRef<TeskUnknown, TeskUnknown>& outInstance) { outInstance = new Widget(1); }
void MakeSecond(InterfaceRef<TeskUnknown, TeskUnknown>& outInstance) { outInstance = new Widget(2); }
// Throws only after filling the output, so the exception leaves with a Widget already assigned.
void MakeThenThrow(InterfaceRef<TeskUnknown, TeskUnknown>& outInstance) {
    outInstance = new Widget(3);
    throw std::runtime_error("creator failed");
}

// The cast is unchecked: the reference must be non-null and hold a Widget.
int MakerOf(const InterfaceRef<TeskUnknown, TeskUnknown>& inInstance) {
    return static_cast<Widget*>(inInstance.get())->mMaker;
}

} // namespace

TEST(ClassFactory, FirstRegistrationStaysInForce) {
    const Guid id = MakeGuid(1);
    EXPECT_EQ(ClassFactory::RegisterTeskClass(id, "Widget", "first", &MakeFirst), kSuccess);
    // The losing registration also answers kSuccess, so the result code cannot tell a caller that
    // its creator was ignored; only the lookup below shows it.
    EXPECT_EQ(ClassFactory::RegisterTeskClass(id, "Widget", "second", &MakeSecond), kSuccess);
    EXPECT_EQ(ClassFactory::GetClassMapEntry(id), &MakeFirst);

    InterfaceRef<TeskUnknown, TeskUnknown> instance;
    ASSERT_EQ(ClassFactory::CreateInstanceRef(id, instance), kSuccess);
    EXPECT_EQ(MakerOf(instance), 1);
    // The reference holds the only count: one more makes two.
    EXPECT_EQ(instance->AddRef(), 2u);
    // Balances the AddRef above; otherwise the extra count would keep the Widget alive after its
    // reference is gone.
    EXPECT_EQ(instance->Release(), 1u);
    // The temporary reference lives until the end of the full expression, so the Widget still
    // exists while mMaker is read.
    EXPECT_EQ(MakerOf(CreateClassInstanceRef(id)), 1);
}

TEST(ClassFactory, TokensLeadBackToTheirIdentifier) {
    const Guid id = MakeGuid(2);
    (void)ClassFactory::RegisterTeskClass(id, "Widget", "", &MakeSecond);
    ClassMapEntry* token = ClassFactory::GetClassTokenFromClassID(id);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(ClassFactory::GetClassIDFromClassToken(token), id);
    EXPECT_STREQ(token->mText1, "Widget");
    EXPECT_EQ(ClassFactory::GetClassTokenFromClassID(MakeGuid(0xEE)), nullptr);
    EXPECT_EQ(ClassFactory::GetClassMapEntry(MakeGuid(0xEE)), nullptr);
}

TEST(ClassFactory, UnregisteredClassIsReportedAndLeavesTheOutputAlone) {
    const Guid missing = MakeGuid(0xEF);
    // Starts with 7, a number no creator uses, so an overwritten output cannot pass for an
    // untouched one.
    InterfaceRef<TeskUnknown, TeskUnknown> instance(new Widget(7));
    EXPECT_EQ(ClassFactory::CreateInstanceRef(missing, instance), eClassNotFound);
    // Pins the numeric value as well, so renumbering the code fails here even if its name stays.
    EXPECT_EQ(static_cast<UInt32>(ClassFactory::CreateInstanceRef(missing, instance)), 0xA00A0002u);
    EXPECT_EQ(MakerOf(instance), 7);
    // Caught by hand rather than with EXPECT_THROW because the message is checked too.
    try {
        CreateClassInstanceRef(missing);
        FAIL() << "no exception";
    } catch (const exClassNotFound& error) {
        EXPECT_STREQ(error.what(), "Class not found.");
    }
}

TEST(ClassFactory, CreatorExceptionsPassThrough) {
    const Guid id = MakeGuid(3);
    (void)ClassFactory::RegisterTeskClass(id, "Thrower", "", &MakeThenThrow);
    EXPECT_THROW(CreateClassInstanceRef(id), std::runtime_error);
    InterfaceRef<TeskUnknown, TeskUnknown> instance;
    EXPECT_THROW((void)ClassFactory::CreateInstanceRef(id, instance), std::runtime_error);
}

// Modules loaded on several threads register while others look up: the map
// must stay whole (under ThreadSanitizer this is the race the lock removes).
TEST(ClassFactory, RegistrationsRaceWithLookups) {
    // Thread and index become the two bytes of the identifier, giving 8 * 200 = 1600 distinct
    // ones. More than 256 classes per thread would wrap the second byte and repeat identifiers.
    constexpr int kThreads = 8;
    constexpr int kClassesPerThread = 200;
    // Holds early threads back until all are created, so that their registrations overlap.
    std::atomic<bool> go{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        // The thread number is captured by value because the loop changes it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, thread] {
            while (!go.load()) std::this_thread::yield();
            for (int index = 0; index < kClassesPerThread; ++index) {
                const Guid id = MakeGuid(static_cast<std::uint8_t>(0x40 + thread), static_cast<std::uint8_t>(index));
                (void)ClassFactory::RegisterTeskClass(id, "Racer", "", &MakeSecond);
                // A thread must see its own registration at once, whatever the others are
                // inserting.
                if (ClassFactory::GetClassMapEntry(id) != &MakeSecond) ++misses;
                // Look up what a neighbour registers meanwhile.
                ClassFactory::GetClassTokenFromClassID(
                    MakeGuid(static_cast<std::uint8_t>(0x40 + (thread + 1) % kThreads), static_cast<std::uint8_t>(index)));
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(misses.load(), 0);
    // With all threads joined, a null token here means that a concurrent insertion lost an entry.
    for (int thread = 0; thread < kThreads; ++thread)
        for (int index = 0; index < kClassesPerThread; ++index)
            ASSERT_NE(ClassFactory::GetClassTokenFromClassID(
                          MakeGuid(static_cast<std::uint8_t>(0x40 + thread), static_cast<std::uint8_t>(index))),
                      nullptr);
}

TEST(ClassFactory, GlobalCriticalSectionIsOneRecursiveMutex) {
    // Sized up front and written one slot per thread, so the vector needs no lock.
    std::vector<CriticalSection*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&, index] { seen[index] = &TeskGetGlobalCriticalSectionForSingletonConstruction(); });
    for (std::thread& thread : threads) thread.join();
    for (CriticalSection* mutex : seen) EXPECT_EQ(mutex, seen[0]);
    CriticalSection& mutex = TeskGetGlobalCriticalSectionForSingletonConstruction();
    EXPECT_EQ(&mutex, seen[0]);
    mutex.Lock("outer");
    // The same thread already holds the mutex, so this succeeds only if it is recursive; each of
    // the two acquisitions then needs its own Unlock.
    EXPECT_TRUE(mutex.TryLock("inner"));
    mutex.Unlock();
    mutex.Unlock();
}
