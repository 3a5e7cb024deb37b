// Atomic operations on 32-bit integers and on pointers.
//
// Every operation is a full memory barrier (sequentially consistent), so
// reference counts and process-wide pointers may be changed from any number
// of threads at once. The integer forms take an SInt32 or UInt32 variable
// (volatile allowed); the pointer forms take a variable of any pointer type,
// including pointers to const.
#pragma once

#include <type_traits>

#include "TeskTypes.h"

namespace Tesk {

namespace AtomicDetail {

template <class T>
using EnableIfInt32 = std::enable_if_t<std::is_integral<std::remove_volatile_t<T>>::value && !std::is_const<T>::value &&
                                           !std::is_same<std::remove_volatile_t<T>, bool>::value && sizeof(T) == 4,
                                       int>;

template <class P>
using EnableIfPointer = std::enable_if_t<std::is_pointer<std::remove_volatile_t<P>>::value && !std::is_const<P>::value, int>;

template <class T>
using Plain = std::remove_volatile_t<T>;

} // namespace AtomicDetail

// The current value. Made as a compare-and-swap of the value with itself,
// repeated until it succeeds, so the read is a full barrier.
template <class T, AtomicDetail::EnableIfInt32<T> = 0>
inline AtomicDetail::Plain<T> AtomicRead(T& inValue) noexcept {
    AtomicDetail::Plain<T> expected = __atomic_load_n(&inValue, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&inValue, &expected, expected, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return expected;
}

// Stores inSet if the value equals inCompare; true when it stored.
template <class T, AtomicDetail::EnableIfInt32<T> = 0>
inline bool AtomicCompareAndSet(T& ioValue, AtomicDetail::Plain<T> inCompare, AtomicDetail::Plain<T> inSet) noexcept {
    return __atomic_compare_exchange_n(&ioValue, &inCompare, inSet, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Adds inAmount (wrapping, never undefined); returns the new value.
template <class T, AtomicDetail::EnableIfInt32<T> = 0>
inline AtomicDetail::Plain<T> AtomicAdd(T& ioValue, AtomicDetail::Plain<T> inAmount) noexcept {
    return __atomic_add_fetch(&ioValue, inAmount, __ATOMIC_SEQ_CST);
}

// Subtracts inAmount (wrapping, never undefined); returns the new value.
template <class T, AtomicDetail::EnableIfInt32<T> = 0>
inline AtomicDetail::Plain<T> AtomicSub(T& ioValue, AtomicDetail::Plain<T> inAmount) noexcept {
    return __atomic_sub_fetch(&ioValue, inAmount, __ATOMIC_SEQ_CST);
}

// Adds one; returns the new value.
template <class T, AtomicDetail::EnableIfInt32<T> = 0>
inline AtomicDetail::Plain<T> AtomicIncrement(T& ioValue) noexcept {
    return AtomicAdd(ioValue, 1);
}

// Subtracts one; returns the new value.
template <class T, AtomicDetail::EnableIfInt32<T> = 0>
inline AtomicDetail::Plain<T> AtomicDecrement(T& ioValue) noexcept {
    return AtomicSub(ioValue, 1);
}

// Stores inNew; returns the previous pointer.
template <class P, AtomicDetail::EnableIfPointer<P> = 0>
inline AtomicDetail::Plain<P> AtomicExchangePtr(P& ioPointer, AtomicDetail::Plain<P> inNew) noexcept {
    return __atomic_exchange_n(&ioPointer, inNew, __ATOMIC_SEQ_CST);
}

// The pointer's current value.
template <class P, AtomicDetail::EnableIfPointer<P> = 0>
inline AtomicDetail::Plain<P> AtomicReadPtr(P& inPointer) noexcept {
    return __atomic_load_n(&inPointer, __ATOMIC_SEQ_CST);
}

// Stores null; returns the previous pointer.
template <class P, AtomicDetail::EnableIfPointer<P> = 0>
inline AtomicDetail::Plain<P> AtomicNullifyPtr(P& ioPointer) noexcept {
    return __atomic_exchange_n(&ioPointer, nullptr, __ATOMIC_SEQ_CST);
}

// Stores inSet if the pointer equals inCompare; true when it stored.
template <class P, AtomicDetail::EnableIfPointer<P> = 0>
inline bool AtomicCompareAndSetPtr(P& ioPointer, AtomicDetail::Plain<P> inCompare, AtomicDetail::Plain<P> inSet) noexcept {
    return __atomic_compare_exchange_n(&ioPointer, &inCompare, inSet, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Stores inValue only if the pointer is null; true when it stored.
template <class P, AtomicDetail::EnableIfPointer<P> = 0>
inline bool AtomicSetPtrIfNull(P& ioPointer, AtomicDetail::Plain<P> inValue) noexcept {
    return AtomicCompareAndSetPtr(ioPointer, nullptr, inValue);
}

// A signed 32-bit counter changed only by the operations above; the counter
// type of ObjectPtr. Four bytes, no other state; not copyable.
class AtomicValue {
public:
    // Starts at inValue.
    constexpr explicit AtomicValue(SInt32 inValue = 0) noexcept : mValue(inValue) {}
    //@{
    // Not copyable.
    AtomicValue(const AtomicValue&) = delete;
    AtomicValue& operator=(const AtomicValue&) = delete;
    //@}

    // The current value (a full-barrier read).
    SInt32 Read() const noexcept { return AtomicRead(mValue); }
    //@{
    // Add or subtract one or inAmount; each returns the new value.
    SInt32 Increment() noexcept { return AtomicIncrement(mValue); }
    SInt32 Decrement() noexcept { return AtomicDecrement(mValue); }
    SInt32 Add(SInt32 inAmount) noexcept { return AtomicAdd(mValue, inAmount); }
    SInt32 Sub(SInt32 inAmount) noexcept { return AtomicSub(mValue, inAmount); }
    //@}
    // Stores inSet if the value equals inCompare; true when it stored.
    bool CompareAndSet(SInt32 inCompare, SInt32 inSet) noexcept { return AtomicCompareAndSet(mValue, inCompare, inSet); }

private:
    // Mutable because the full-barrier read is a compare-and-swap.
    mutable SInt32 mValue;
};

static_assert(sizeof(AtomicValue) == 4, "AtomicValue is a 4-byte block");

} // namespace Tesk
