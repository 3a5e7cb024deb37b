// Immutable shared strings: cheap to copy, to compare and to use as keys.
//
// A ConstString (UTF-16 units) or StdConstString (bytes) either owns a block
// that its copies share, counted with atomic operations, or adopts
// characters that live for the whole run (literals) without copying them.
// Each carries a hash of its characters (hash = hash * 5 + unit, from 0), so
// unequal strings are usually told apart by one integer comparison. There is
// no global table: two strings built from equal text are equal but separate.
//
// Strings that share a block may be copied and destroyed on different
// threads at once; one string object is not written from two threads at once.
// The text ends at the first zero unit.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "TeskAtomic.h"
#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {

struct ConstStringAccess;

namespace Private {

// What ConstString and StdConstString share: the counted block, adoption, the
// hash and the comparisons. Derived supplies its empty text (sEmpty) and the
// release of a block (DestroyBlock), both in the library.
template <class Derived, class CharT, class TextT>
class BasicConstString {
public:
    // The empty string: no block, hash 0.
    BasicConstString() noexcept : mBlock(nullptr), mCharacters(Derived::sEmpty), mHash(0) {}
    // A copy shares the block: one atomic increment, no allocation.
    BasicConstString(const BasicConstString& inOther) noexcept
        : mBlock(inOther.mBlock), mCharacters(inOther.mCharacters), mHash(inOther.mHash) {
        if (mBlock) AtomicIncrement(mBlock->mCount);
    }
    // Takes the other's block without counting; the other becomes empty.
    BasicConstString(BasicConstString&& ioOther) noexcept
        : mBlock(ioOther.mBlock), mCharacters(ioOther.mCharacters), mHash(ioOther.mHash) {
        ioOther.mBlock = nullptr;
        ioOther.mCharacters = Derived::sEmpty;
        ioOther.mHash = 0;
    }
    // Safe for self-assignment.
    BasicConstString& operator=(const BasicConstString& inOther) noexcept {
        if (inOther.mBlock) AtomicIncrement(inOther.mBlock->mCount);
        Block* const old = mBlock;
        mBlock = inOther.mBlock;
        mCharacters = inOther.mCharacters;
        mHash = inOther.mHash;
        Release(old);
        return *this;
    }
    BasicConstString& operator=(BasicConstString&& ioOther) noexcept {
        swap(ioOther);
        return *this;
    }
    ~BasicConstString() { Release(mBlock); }

    // Exchanges the two strings; no counting.
    void swap(BasicConstString& ioOther) noexcept {
        std::swap(mBlock, ioOther.mBlock);
        std::swap(mCharacters, ioOther.mCharacters);
        std::swap(mHash, ioOther.mHash);
    }

    // The zero-terminated text; never null.
    const CharT* c_str() const noexcept { return mCharacters; }
    const CharT* data() const noexcept { return mCharacters; }
    operator const CharT*() const noexcept { return mCharacters; }

    bool empty() const noexcept { return mCharacters[0] == 0; }
    // The number of units before the zero, counted on each call.
    std::size_t size() const noexcept { return std::char_traits<CharT>::length(mCharacters); }
    UInt32 hash() const noexcept { return mHash; }

    // Equal when the hashes are equal and the units are equal up to the zero.
    friend bool operator==(const Derived& inA, const Derived& inB) noexcept {
        if (inA.mHash != inB.mHash) return false;
        const CharT* a = inA.mCharacters;
        const CharT* b = inB.mCharacters;
        if (a == b) return true;
        if (inA.mBlock && inB.mBlock) {
            // The owned copies know their lengths.
            const std::size_t length = inA.mBlock->mText.size();
            return length == inB.mBlock->mText.size() && std::memcmp(a, b, length * sizeof(CharT)) == 0;
        }
        return Compare(a, b) == 0;
    }
    friend bool operator!=(const Derived& inA, const Derived& inB) noexcept { return !(inA == inB); }
    // By hash first, then unit by unit (as unsigned values): a strict total
    // order for ordered containers, but not alphabetical ("b" sorts before "aa").
    friend bool operator<(const Derived& inA, const Derived& inB) noexcept {
        if (inA.mHash != inB.mHash) return inA.mHash < inB.mHash;
        return Compare(inA.mCharacters, inB.mCharacters) < 0;
    }
    friend bool operator>(const Derived& inA, const Derived& inB) noexcept { return inB < inA; }
    friend void swap(Derived& ioA, Derived& ioB) noexcept { ioA.swap(ioB); }

protected:
    struct Block {
        TextT mText;
        const CharT* mCharacters;
        SInt32 mCount;
    };
    friend struct Tesk::ConstStringAccess;

    static void Release(Block* inBlock) noexcept {
        if (inBlock && AtomicDecrement(inBlock->mCount) == 0) Derived::DestroyBlock(inBlock);
    }
    // Negative, 0 or positive as inA sorts before, with or after inB, unit by unit.
    static int Compare(const CharT* inA, const CharT* inB) noexcept {
        using Unit = std::make_unsigned_t<CharT>;
        for (; *inA == *inB && *inA != 0; ++inA, ++inB) {
        }
        const Unit a = static_cast<Unit>(*inA);
        const Unit b = static_cast<Unit>(*inB);
        return a < b ? -1 : a > b ? 1 : 0;
    }

    Block* mBlock;
    const CharT* mCharacters;
    UInt32 mHash;
};

} // namespace Private

// An immutable shared string of UTF-16 units; see TeskConstString.h.
class TESK_API ConstString : public Private::BasicConstString<ConstString, unsigned short, String> {
public:
    ConstString() noexcept = default;
    // Copies inUTF8, decoded as UTF-8 (malformed bytes become U+FFFD), into a
    // new block. Null gives the empty string. Throws std::bad_alloc.
    ConstString(const char* inUTF8);
    //@{
    // Copies the units up to the first zero into a new block (a String with an
    // embedded zero is cut there). Null gives the empty string. Throws std::bad_alloc.
    ConstString(const unsigned short* inText);
    ConstString(const String& inText);
    //@}
    // With inAdopt, points at inText without copying: the caller keeps the
    // text alive and unchanged for as long as any copy lives. Otherwise copies.
    ConstString(const unsigned short* inText, bool inAdopt);

    // Makes adopted strings, for callers that name the adoption where it happens.
    class TESK_API Adoptor {
    public:
        // An adopted string for inText (see the constructor above).
        static ConstString Adopt(const unsigned short* inText);
    };

private:
    friend class Private::BasicConstString<ConstString, unsigned short, String>;
    friend struct ConstStringAccess;
    static void DestroyBlock(Block* inBlock) noexcept;
    static const unsigned short sEmpty[1];
};

// An immutable shared string of bytes; see TeskConstString.h.
class TESK_API StdConstString : public Private::BasicConstString<StdConstString, char, StdString> {
public:
    StdConstString() noexcept = default;
    //@{
    // Copies the bytes up to the first zero into a new block (no conversion).
    // Null gives the empty string. Throws std::bad_alloc.
    StdConstString(const char* inText);
    StdConstString(const StdString& inText);
    //@}
    // With inAdopt, points at inText without copying (see ConstString).
    StdConstString(const char* inText, bool inAdopt);

    // Makes adopted strings, for callers that name the adoption where it happens.
    class TESK_API Adoptor {
    public:
        // An adopted string for inText (see the constructor above).
        static StdConstString Adopt(const char* inText);
    };

private:
    friend class Private::BasicConstString<StdConstString, char, StdString>;
    friend struct ConstStringAccess;
    static void DestroyBlock(Block* inBlock) noexcept;
    static const char sEmpty[1];
};

// Writes the units as they are.
TESK_API std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                                        const ConstString& inText);
// Writes each byte widened to one unit by the stream's ctype (no UTF-8
// decoding); a stream without a UTF-16 ctype gets each byte's own value.
TESK_API std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                                        const StdConstString& inText);

} // namespace Tesk

namespace std {
// Hashes a ConstString by its stored hash, for unordered containers.
template <>
struct hash<Tesk::ConstString> {
    size_t operator()(const Tesk::ConstString& inText) const noexcept { return inText.hash(); }  // inText.hash()
};
// Hashes a StdConstString by its stored hash, for unordered containers.
template <>
struct hash<Tesk::StdConstString> {
    size_t operator()(const Tesk::StdConstString& inText) const noexcept { return inText.hash(); }  // inText.hash()
};
} // namespace std
