// ObjectPtr<T, Counter>: a shared pointer to a plain object whose count lives
// in a separate 4-byte block from Tesk::Allocator.
//
//   Tesk::ObjectPtr<Module> module(new Module(...));   // count 1
//   Tesk::ObjectPtr<Module> copy = module;             // count 2
//
// Two words: the counter, then the object; both null when empty. The last
// copy to go deletes the object (through delete on T*, so a class with a
// virtual destructor is destroyed through it) on the thread that drops it,
// then gives the counter block back. A single variable is not synchronised:
// two threads must not assign to the same ObjectPtr at once.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "TeskAllocator.h"
#include "TeskAtomic.h"
#include "TeskInterface.h"

namespace Tesk {

// Counter: a type like AtomicValue (constructible from SInt32, Increment and
// Decrement returning the new value, Read).
template <class T, class Counter = AtomicValue>
class ObjectPtr {
    template <class U, class C>
    friend class ObjectPtr;

public:
    using element_type = T;  // the class pointed to

    //@{
    // An empty pointer.
    constexpr ObjectPtr() noexcept : mCounter(nullptr), mObject(nullptr) {}
    constexpr ObjectPtr(std::nullptr_t) noexcept : mCounter(nullptr), mObject(nullptr) {}
    //@}
    // Owns the newly made inObject with a new counter of 1; null gives an
    // empty pointer. If the counter cannot be made, deletes inObject and
    // passes the exception on (std::bad_alloc when memory is exhausted).
    explicit ObjectPtr(T* inObject) : mCounter(nullptr), mObject(nullptr) {
        if (inObject == nullptr) return;
        void* block = nullptr;
        try {
            block = Allocator::Allocate(sizeof(Counter));
            mCounter = new (block) Counter(1);
        } catch (...) {
            Allocator::Dispose(block, sizeof(Counter));
            delete inObject;
            throw;
        }
        mObject = inObject;
    }
    // Shares inOther's object: one count more.
    ObjectPtr(const ObjectPtr& inOther) noexcept : mCounter(inOther.mCounter), mObject(inOther.mObject) {
        if (mCounter != nullptr) mCounter->Increment();
    }
    // Takes over inOther's share; inOther becomes empty.
    ObjectPtr(ObjectPtr&& inOther) noexcept : mCounter(inOther.mCounter), mObject(inOther.mObject) {
        inOther.mCounter = nullptr;
        inOther.mObject = nullptr;
    }
    // Shares a pointer to a derived class; T must have a virtual destructor.
    template <class U, std::enable_if_t<std::is_convertible<U*, T*>::value && !std::is_same<U, T>::value, int> = 0>
    ObjectPtr(const ObjectPtr<U, Counter>& inOther) noexcept : mCounter(inOther.mCounter), mObject(inOther.mObject) {
        static_assert(std::has_virtual_destructor<T>::value, "the last copy deletes through T*: T needs a virtual destructor");
        if (mCounter != nullptr) mCounter->Increment();
    }

    ~ObjectPtr() { Drop(mCounter, mObject); }

    // Counts the source first, then drops the previous pair, so assigning a
    // pointer to itself is harmless.
    ObjectPtr& operator=(const ObjectPtr& inOther) noexcept {
        if (inOther.mCounter != nullptr) inOther.mCounter->Increment();
        Counter* previousCounter = mCounter;
        T* previousObject = mObject;
        mCounter = inOther.mCounter;
        mObject = inOther.mObject;
        Drop(previousCounter, previousObject);
        return *this;
    }
    // Takes over inOther's share and drops the previous one; inOther becomes empty.
    ObjectPtr& operator=(ObjectPtr&& inOther) noexcept {
        if (this != &inOther) {
            Counter* previousCounter = mCounter;
            T* previousObject = mObject;
            mCounter = inOther.mCounter;
            mObject = inOther.mObject;
            inOther.mCounter = nullptr;
            inOther.mObject = nullptr;
            Drop(previousCounter, previousObject);
        }
        return *this;
    }
    // As reset().
    ObjectPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // The object, null when empty; never throws.
    T* get() const noexcept { return mObject; }
    // The object; throws NullInterfaceException when the pointer is empty.
    T* operator->() const {
        if (mObject == nullptr) InterfaceDetail::ThrowNullInterface();
        return mObject;
    }
    // The object; throws NullInterfaceException when the pointer is empty.
    T& operator*() const { return *operator->(); }
    // True when the pointer holds an object.
    explicit operator bool() const noexcept { return mObject != nullptr; }

    // Drops this share; the pointer becomes empty.
    void reset() noexcept {
        Counter* previousCounter = mCounter;
        T* previousObject = mObject;
        mCounter = nullptr;
        mObject = nullptr;
        Drop(previousCounter, previousObject);
    }
    // Owns inObject instead, as ObjectPtr(inObject) does; the previous pair
    // is dropped only after the new counter exists.
    void reset(T* inObject) { ObjectPtr(inObject).swap(*this); }
    // Exchanges the pairs; no count changes.
    void swap(ObjectPtr& ioOther) noexcept {
        std::swap(mCounter, ioOther.mCounter);
        std::swap(mObject, ioOther.mObject);
    }
    // The number of live copies sharing the counter; 0 when empty.
    SInt32 use_count() const noexcept { return mCounter != nullptr ? mCounter->Read() : 0; }

private:
    static void Drop(Counter* inCounter, T* inObject) noexcept {
        static_assert(sizeof(T) > 0, "ObjectPtr deletes its object: T must be complete where a copy is dropped");
        if (inCounter == nullptr || inCounter->Decrement() != 0) return;
        delete inObject;
        inCounter->~Counter();
        Allocator::Dispose(inCounter, sizeof(Counter));
    }

    Counter* mCounter;
    T* mObject;
};

// Exchanges the pairs; no count changes.
template <class T, class C>
void swap(ObjectPtr<T, C>& ioLeft, ObjectPtr<T, C>& ioRight) noexcept {
    ioLeft.swap(ioRight);
}
//@{
// Compare the held objects, or test for an empty pointer.
template <class T, class C, class U, class D>
bool operator==(const ObjectPtr<T, C>& inLeft, const ObjectPtr<U, D>& inRight) noexcept {
    return inLeft.get() == inRight.get();
}
template <class T, class C, class U, class D>
bool operator!=(const ObjectPtr<T, C>& inLeft, const ObjectPtr<U, D>& inRight) noexcept {
    return inLeft.get() != inRight.get();
}
template <class T, class C>
bool operator==(const ObjectPtr<T, C>& inPtr, std::nullptr_t) noexcept { return !inPtr; }
template <class T, class C>
bool operator==(std::nullptr_t, const ObjectPtr<T, C>& inPtr) noexcept { return !inPtr; }
template <class T, class C>
bool operator!=(const ObjectPtr<T, C>& inPtr, std::nullptr_t) noexcept { return static_cast<bool>(inPtr); }
template <class T, class C>
bool operator!=(std::nullptr_t, const ObjectPtr<T, C>& inPtr) noexcept { return static_cast<bool>(inPtr); }
//@}

} // namespace Tesk
