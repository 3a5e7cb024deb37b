// Interface objects: the root interface TeskUnknown, 16-byte interface
// identifiers, the counted reference InterfaceRef<I, B>, and TeskObject, the
// template that gives a concrete class its count, AddRef, Release, QueryMap
// and GetTeskUnknown.
//
//   class IRequest : public Tesk::TeskUnknown {
//   public:
//       TESK_INTERFACE_ID(IRequest, "793307D6-FE55-4055-B134-3AAFB14D0A74");
//       virtual void Process() = 0;
//   };
//
//   class Flush : public Tesk::TeskObject<Flush, IRequest> {
//   public:
//       TESK_INTERFACE_ID(Flush, "1DF08FED-0EE7-42E7-92F4-8CB34D399CE0");
//       TESK_INTERFACE_MAP(Flush, IRequest);   // QueryMap tests in this order
//       void Process() override;
//   };
//
//   Tesk::InterfaceRef<Flush, Tesk::TeskUnknown> flush(new Flush);  // count 1
//   auto request = Tesk::QueryInterface<IRequest>(flush);           // count 2
//
// An object is born with count 0 and destroys itself in the Release that
// brings the count back to 0, on the thread that makes that call.
#pragma once

#include <type_traits>
#include <utility>

#include "TeskAtomic.h"
#include "TeskConfig.h"
#include "TeskException.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

// A 16-byte identifier in the layout of CoreFoundation's CFUUIDBytes. The
// bytes appear in the order of the identifier's text: for
// "20974874-84A4-4245-..." byte0 is 0x20, byte1 0x97 and so on.
struct CFUUIDBytes {
    //@{
    // The bytes, in the order of the identifier's text.
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
    //@}
};

namespace InterfaceDetail {

constexpr UInt32 Word(UInt8 in0, UInt8 in1, UInt8 in2, UInt8 in3) {
    return UInt32(in0) | (UInt32(in1) << 8) | (UInt32(in2) << 16) | (UInt32(in3) << 24);
}

constexpr int HexDigit(char inChar) {
    return (inChar >= '0' && inChar <= '9')   ? inChar - '0'
           : (inChar >= 'a' && inChar <= 'f') ? inChar - 'a' + 10
           : (inChar >= 'A' && inChar <= 'F') ? inChar - 'A' + 10
                                              : -1;
}

// Not constexpr: reaching it while evaluating a constant stops the compilation.
TESK_API CFUUIDBytes MalformedInterfaceID();

} // namespace InterfaceDetail

// Compares the identifiers as four 32-bit words.
constexpr bool operator==(const CFUUIDBytes& inLeft, const CFUUIDBytes& inRight) {
    using InterfaceDetail::Word;
    return Word(inLeft.byte0, inLeft.byte1, inLeft.byte2, inLeft.byte3) ==
               Word(inRight.byte0, inRight.byte1, inRight.byte2, inRight.byte3) &&
           Word(inLeft.byte4, inLeft.byte5, inLeft.byte6, inLeft.byte7) ==
               Word(inRight.byte4, inRight.byte5, inRight.byte6, inRight.byte7) &&
           Word(inLeft.byte8, inLeft.byte9, inLeft.byte10, inLeft.byte11) ==
               Word(inRight.byte8, inRight.byte9, inRight.byte10, inRight.byte11) &&
           Word(inLeft.byte12, inLeft.byte13, inLeft.byte14, inLeft.byte15) ==
               Word(inRight.byte12, inRight.byte13, inRight.byte14, inRight.byte15);
}
// True when any byte differs.
constexpr bool operator!=(const CFUUIDBytes& inLeft, const CFUUIDBytes& inRight) { return !(inLeft == inRight); }

// The identifier written as text, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36
// characters, hexadecimal digits of either case). Malformed text does not
// compile where a constant is required (TESK_INTERFACE_ID); evaluated at run
// time it yields the identifier of MalformedInterfaceID, all zero.
constexpr CFUUIDBytes InterfaceIDFromString(const char (&inText)[37]) {
    UInt8 bytes[16] = {};
    int position = 0;
    for (int index = 0; index < 16; ++index) {
        if (position == 8 || position == 13 || position == 18 || position == 23) {
            if (inText[position] != '-') return InterfaceDetail::MalformedInterfaceID();
            ++position;
        }
        const int high = InterfaceDetail::HexDigit(inText[position]);
        const int low = InterfaceDetail::HexDigit(inText[position + 1]);
        if (high < 0 || low < 0) return InterfaceDetail::MalformedInterfaceID();
        bytes[index] = static_cast<UInt8>(high * 16 + low);
        position += 2;
    }
    return CFUUIDBytes{bytes[0], bytes[1], bytes[2],  bytes[3],  bytes[4],  bytes[5],  bytes[6],  bytes[7],
                       bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]};
}

// Declares the interface identifier of Class inside its body (public part):
//   TESK_INTERFACE_ID(IRequest, "793307D6-FE55-4055-B134-3AAFB14D0A74");
// A class that declares none has no identifier of its own, even when a base has one.
#define TESK_INTERFACE_ID(Class, text)                                                                       \
    using TeskInterfaceIDOwner = Class;                                                                      \
    static constexpr ::Tesk::CFUUIDBytes kTeskInterfaceID = ::Tesk::InterfaceIDFromString(text)

// The identifier that interface I declared with TESK_INTERFACE_ID.
template <class I>
constexpr const CFUUIDBytes& InterfaceIDOf() {
    static_assert(std::is_same<typename I::TeskInterfaceIDOwner, I>::value,
                  "the class declares no TESK_INTERFACE_ID of its own");
    return I::kTeskInterfaceID;
}

// The root interface. Slot order of the virtual operations: AddRef, Release,
// the destructor, QueryMap, GetTeskUnknown; derived interfaces append theirs.
class TESK_API TeskUnknown {
public:
    // Adds one reference; returns the new count.
    virtual UInt32 AddRef() = 0;
    // Drops one reference; returns the new count. At 0 the object destroys itself.
    virtual UInt32 Release() = 0;
    virtual ~TeskUnknown();
    // Looks inIID up in the object's interface map, in the map's order: stores
    // the pointer for that interface in *outInterface and returns kSuccess, or
    // stores null and returns eInterfaceNotFound (also, storing nothing, when
    // outInterface is null). Adds no reference.
    virtual Result QueryMap(const CFUUIDBytes& inIID, void** outInterface) = 0;
    // The object's canonical root pointer; adds no reference.
    virtual TeskUnknown* GetTeskUnknown() = 0;
};

namespace InterfaceDetail {
// Throws NullInterfaceException.
[[noreturn]] TESK_API void ThrowNullInterface();
} // namespace InterfaceDetail

// A counted reference to interface I: one pointer, null when empty. A
// non-empty reference owns one count of its object. The counting operations
// (and QueryMap) are reached through B, which I derives from (or is).
// A single variable is not synchronised: two threads must not assign to the
// same InterfaceRef at once; copies of it may live on any threads.
template <class I, class B = I>
class InterfaceRef {
public:
    using element_type = I;  // the interface held

    //@{
    // An empty reference.
    constexpr InterfaceRef() noexcept : mInterface(nullptr) {}
    constexpr InterfaceRef(std::nullptr_t) noexcept : mInterface(nullptr) {}
    //@}
    // Takes one count of inInterface (a new object goes from count 0 to 1).
    InterfaceRef(I* inInterface) : mInterface(inInterface) { AddRefTo(mInterface); }
    // Shares inOther's object: one count more.
    InterfaceRef(const InterfaceRef& inOther) : mInterface(inOther.mInterface) { AddRefTo(mInterface); }
    // Takes over inOther's count; inOther becomes empty.
    InterfaceRef(InterfaceRef&& inOther) noexcept : mInterface(inOther.mInterface) { inOther.mInterface = nullptr; }
    // From a reference to a derived interface or class.
    template <class J, class C, std::enable_if_t<std::is_convertible<J*, I*>::value, int> = 0>
    InterfaceRef(const InterfaceRef<J, C>& inOther) : mInterface(inOther.get()) {
        AddRefTo(mInterface);
    }

    ~InterfaceRef() { ReleaseOf(mInterface); }

    // Counts the new object first, then drops the old one, so assigning a
    // reference to itself is harmless.
    InterfaceRef& operator=(const InterfaceRef& inOther) {
        Assign(inOther.mInterface);
        return *this;
    }
    // Takes over inOther's count and drops the previous one; inOther becomes empty.
    InterfaceRef& operator=(InterfaceRef&& inOther) noexcept {
        if (this != &inOther) {
            I* previous = mInterface;
            mInterface = inOther.mInterface;
            inOther.mInterface = nullptr;
            ReleaseOf(previous);
        }
        return *this;
    }
    // Takes one count of inInterface, then drops the previous one.
    InterfaceRef& operator=(I* inInterface) {
        Assign(inInterface);
        return *this;
    }
    // As reset().
    InterfaceRef& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // The object; throws NullInterfaceException when the reference is empty.
    I* operator->() const {
        if (mInterface == nullptr) InterfaceDetail::ThrowNullInterface();
        return mInterface;
    }
    // The object; throws NullInterfaceException when the reference is empty.
    I& operator*() const { return *operator->(); }

    // The held pointer (null when empty); never throws, adds no count.
    I* get() const noexcept { return mInterface; }
    // True when the reference holds an object.
    explicit operator bool() const noexcept { return mInterface != nullptr; }

    // Drops the held count; the reference becomes empty.
    void reset() noexcept {
        I* previous = mInterface;
        mInterface = nullptr;
        ReleaseOf(previous);
    }
    // Exchanges the held objects; no count changes.
    void swap(InterfaceRef& ioOther) noexcept { std::swap(mInterface, ioOther.mInterface); }

private:
    static void AddRefTo(I* inInterface) {
        if (inInterface != nullptr) static_cast<B*>(inInterface)->AddRef();
    }
    static void ReleaseOf(I* inInterface) noexcept {
        if (inInterface != nullptr) static_cast<B*>(inInterface)->Release();
    }
    void Assign(I* inInterface) {
        AddRefTo(inInterface);
        I* previous = mInterface;
        mInterface = inInterface;
        ReleaseOf(previous);
    }

    I* mInterface;
};

// Exchanges the held objects; no count changes.
template <class I, class B>
void swap(InterfaceRef<I, B>& ioLeft, InterfaceRef<I, B>& ioRight) noexcept {
    ioLeft.swap(ioRight);
}
//@{
// Compare the held pointers, or test for an empty reference.
template <class I, class B, class J, class C>
bool operator==(const InterfaceRef<I, B>& inLeft, const InterfaceRef<J, C>& inRight) noexcept {
    return inLeft.get() == inRight.get();
}
template <class I, class B, class J, class C>
bool operator!=(const InterfaceRef<I, B>& inLeft, const InterfaceRef<J, C>& inRight) noexcept {
    return inLeft.get() != inRight.get();
}
template <class I, class B>
bool operator==(const InterfaceRef<I, B>& inRef, std::nullptr_t) noexcept { return !inRef; }
template <class I, class B>
bool operator==(std::nullptr_t, const InterfaceRef<I, B>& inRef) noexcept { return !inRef; }
template <class I, class B>
bool operator!=(const InterfaceRef<I, B>& inRef, std::nullptr_t) noexcept { return static_cast<bool>(inRef); }
template <class I, class B>
bool operator!=(std::nullptr_t, const InterfaceRef<I, B>& inRef) noexcept { return static_cast<bool>(inRef); }
//@}

// The interfaces that a class answers in QueryMap, in the order tested. Each
// entry is the class itself or one of its bases, and declares TESK_INTERFACE_ID.
template <class... Entries>
struct InterfaceMap {
    // Stores the pointer for inIID in *outInterface and returns kSuccess, or
    // stores null and returns eInterfaceNotFound, as TeskUnknown::QueryMap says.
    template <class Object>
    static Result Query(Object* inObject, const CFUUIDBytes& inIID, void** outInterface) {
        static_assert(std::conjunction<std::is_base_of<Entries, Object>...>::value,
                      "every interface of the map must be the class itself or one of its bases");
        if (outInterface == nullptr) return eInterfaceNotFound;
        void* found = nullptr;
        const bool matched =
            ((InterfaceIDOf<Entries>() == inIID && (found = static_cast<void*>(static_cast<Entries*>(inObject)), true)) ||
             ...);
        *outInterface = found;
        return matched ? kSuccess : eInterfaceNotFound;
    }
};

namespace InterfaceDetail {

// Finds the map that a class declared with TESK_INTERFACE_MAP (void when none);
// the macro makes it a friend, so the map may be declared in any section.
struct MapAccess {
    template <class Object>
    static typename Object::TeskInterfaceMap Detect(int);
    template <class Object>
    static void Detect(...);
    template <class Object>
    using Of = decltype(Detect<Object>(0));
};

} // namespace InterfaceDetail

// Declares the interface map of a class that derives from TeskObject, inside
// its body: TESK_INTERFACE_MAP(Flush, IRequest);
#define TESK_INTERFACE_MAP(...)                                                                              \
    using TeskInterfaceMap = ::Tesk::InterfaceMap<__VA_ARGS__>;                                              \
    friend struct ::Tesk::InterfaceDetail::MapAccess

namespace InterfaceDetail {

template <class Base>
using ListedInterface = std::conditional_t<std::is_same<Base, TeskUnknown>::value, InterfaceMap<>, InterfaceMap<Base>>;

template <class... Maps>
struct JoinMaps;
template <>
struct JoinMaps<> {
    using Type = InterfaceMap<>;
};
template <class... Entries>
struct JoinMaps<InterfaceMap<Entries...>> {
    using Type = InterfaceMap<Entries...>;
};
template <class... First, class... Second, class... Rest>
struct JoinMaps<InterfaceMap<First...>, InterfaceMap<Second...>, Rest...> {
    using Type = typename JoinMaps<InterfaceMap<First..., Second...>, Rest...>::Type;
};

} // namespace InterfaceDetail

// Implements TeskUnknown for the concrete class Derived, which derives from
// TeskObject<Derived, Bases...>; Bases are the interfaces it implements
// (TeskUnknown when none is given), the first of which holds the canonical
// root. Derived's map is its TESK_INTERFACE_MAP, or else the listed
// interfaces in order. Adds one SInt32 count (0 at construction and in every
// copy) and, after the interfaces' own operations, the virtual conversion to
// InterfaceRef<TeskUnknown, TeskUnknown>. A class derived further that
// answers more interfaces overrides QueryMap with InterfaceMap<...>::Query.
template <class Derived, class FirstBase = TeskUnknown, class... MoreBases>
class TeskObject : public FirstBase, public MoreBases... {
    static_assert(std::is_base_of<TeskUnknown, FirstBase>::value, "TeskObject implements TeskUnknown interfaces");

public:
    // Count 0.
    TeskObject() : mRefCount(0) {}
    // Copies the interfaces; the copy is a new object and starts at count 0.
    TeskObject(const TeskObject& inOther) : FirstBase(inOther), MoreBases(inOther)..., mRefCount(0) {}
    // Assigns the interfaces; the count stays as it is.
    TeskObject& operator=(const TeskObject& inOther) {
        FirstBase::operator=(inOther);
        (MoreBases::operator=(inOther), ...);
        return *this;
    }

    // Atomic increment with a full barrier; the new count.
    UInt32 AddRef() override { return static_cast<UInt32>(AtomicIncrement(mRefCount)); }
    // Atomic decrement with a full barrier; the new count. At 0 deletes the
    // object through its virtual destructor, on the calling thread.
    UInt32 Release() noexcept override {
        const SInt32 count = AtomicDecrement(mRefCount);
        if (count == 0) delete Root();
        return static_cast<UInt32>(count);
    }
    // Looks inIID up in Derived's map, as TeskUnknown::QueryMap says.
    Result QueryMap(const CFUUIDBytes& inIID, void** outInterface) override {
        using Declared = InterfaceDetail::MapAccess::Of<Derived>;
        using Listed = typename InterfaceDetail::JoinMaps<InterfaceDetail::ListedInterface<FirstBase>,
                                                           InterfaceDetail::ListedInterface<MoreBases>...>::Type;
        using Map = std::conditional_t<std::is_void<Declared>::value, Listed, Declared>;
        return Map::Query(static_cast<Derived*>(this), inIID, outInterface);
    }
    // The canonical root: the TeskUnknown of FirstBase.
    TeskUnknown* GetTeskUnknown() override { return Root(); }

    // A counted reference to the root: calls GetTeskUnknown and takes one count.
    virtual operator InterfaceRef<TeskUnknown, TeskUnknown>() {
        return InterfaceRef<TeskUnknown, TeskUnknown>(this->GetTeskUnknown());
    }

private:
    TeskUnknown* Root() noexcept { return static_cast<FirstBase*>(this); }

    SInt32 mRefCount;
};

// A reference to interface J of the object that inSource holds, through its
// QueryMap; empty when the object does not answer J. J = TeskUnknown gives the
// canonical root. Throws NullInterfaceException when inSource is empty.
template <class J, class C = J, class I, class B>
InterfaceRef<J, C> QueryInterface(const InterfaceRef<I, B>& inSource) {
    if (!inSource) InterfaceDetail::ThrowNullInterface();
    B* object = static_cast<B*>(inSource.get());
    if constexpr (std::is_same<J, TeskUnknown>::value) {
        return InterfaceRef<J, C>(object->GetTeskUnknown());
    } else {
        void* found = nullptr;
        if (!ResultSucceeded(object->QueryMap(InterfaceIDOf<J>(), &found)) || found == nullptr) return InterfaceRef<J, C>();
        return InterfaceRef<J, C>(static_cast<J*>(found));
    }
}

// The same into outTarget: kSuccess, or eInterfaceNotFound with outTarget
// emptied. Throws NullInterfaceException when inSource is empty.
template <class J, class C, class I, class B>
Result QueryInterface(const InterfaceRef<I, B>& inSource, InterfaceRef<J, C>& outTarget) {
    outTarget = QueryInterface<J, C>(inSource);
    return outTarget ? kSuccess : eInterfaceNotFound;
}

} // namespace Tesk
