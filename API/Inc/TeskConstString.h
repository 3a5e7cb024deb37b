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
#include <utility>

#include "TeskAtomic.h"
#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {

class TESK_API ConstString {
public:
    // The empty string: no block, hash 0.
    ConstString() noexcept : mBlock(nullptr), mCharacters(sEmpty), mHash(0) {}
    // Copies inUTF8, decoded as UTF-8 (malformed bytes become U+FFFD), into a
    // new block. Null gives the empty string. Throws std::bad_alloc.
    ConstString(const char* inUTF8);
    // Copies the units up to the first zero into a new block (a String with an
    // embedded zero is cut there). Null gives the empty string. Throws std::bad_alloc.
    ConstString(const unsigned short* inText);
    ConstString(const String& inText);
    // With inAdopt, points at inText without copying: the caller keeps the
    // text alive and unchanged for as long as any copy lives. Otherwise copies.
    ConstString(const unsigned short* inText, bool inAdopt);

    class TESK_API Adoptor {
    public:
        // An adopted string for inText (see the constructor above).
        static ConstString Adopt(const unsigned short* inText);
    };

    // A copy shares the block: one atomic increment, no allocation.
    ConstString(const ConstString& inOther) noexcept
        : mBlock(inOther.mBlock), mCharacters(inOther.mCharacters), mHash(inOther.mHash) {
        if (mBlock) AtomicIncrement(mBlock->mCount);
    }
    // Takes the other's block without counting; the other becomes empty.
    ConstString(ConstString&& ioOther) noexcept
        : mBlock(ioOther.mBlock), mCharacters(ioOther.mCharacters), mHash(ioOther.mHash) {
        ioOther.mBlock = nullptr;
        ioOther.mCharacters = sEmpty;
        ioOther.mHash = 0;
    }
    // Safe for self-assignment.
    ConstString& operator=(const ConstString& inOther) noexcept {
        if (inOther.mBlock) AtomicIncrement(inOther.mBlock->mCount);
        Block* const old = mBlock;
        mBlock = inOther.mBlock;
        mCharacters = inOther.mCharacters;
        mHash = inOther.mHash;
        Release(old);
        return *this;
    }
    ConstString& operator=(ConstString&& ioOther) noexcept {
        swap(ioOther);
        return *this;
    }
    ~ConstString() { Release(mBlock); }

    // Exchanges the two strings; no counting.
    void swap(ConstString& ioOther) noexcept {
        std::swap(mBlock, ioOther.mBlock);
        std::swap(mCharacters, ioOther.mCharacters);
        std::swap(mHash, ioOther.mHash);
    }

    // The zero-terminated units; never null.
    const unsigned short* c_str() const noexcept { return mCharacters; }
    const unsigned short* data() const noexcept { return mCharacters; }
    operator const unsigned short*() const noexcept { return mCharacters; }

    bool empty() const noexcept { return mCharacters[0] == 0; }
    // The number of units before the zero, counted on each call.
    std::size_t size() const noexcept;
    UInt32 hash() const noexcept { return mHash; }

private:
    struct Block {
        String mText;
        const unsigned short* mCharacters;
        SInt32 mCount;
    };
    friend struct ConstStringAccess;
    friend bool operator==(const ConstString& inA, const ConstString& inB) noexcept;

    static void Release(Block* inBlock) noexcept {
        if (inBlock && AtomicDecrement(inBlock->mCount) == 0) DestroyBlock(inBlock);
    }
    static void DestroyBlock(Block* inBlock) noexcept;

    static const unsigned short sEmpty[1];

    Block* mBlock;
    const unsigned short* mCharacters;
    UInt32 mHash;
};

class TESK_API StdConstString {
public:
    StdConstString() noexcept : mBlock(nullptr), mCharacters(sEmpty), mHash(0) {}
    // Copies the bytes up to the first zero into a new block (no conversion).
    // Null gives the empty string. Throws std::bad_alloc.
    StdConstString(const char* inText);
    StdConstString(const StdString& inText);
    // With inAdopt, points at inText without copying (see ConstString).
    StdConstString(const char* inText, bool inAdopt);

    class TESK_API Adoptor {
    public:
        static StdConstString Adopt(const char* inText);
    };

    StdConstString(const StdConstString& inOther) noexcept
        : mBlock(inOther.mBlock), mCharacters(inOther.mCharacters), mHash(inOther.mHash) {
        if (mBlock) AtomicIncrement(mBlock->mCount);
    }
    StdConstString(StdConstString&& ioOther) noexcept
        : mBlock(ioOther.mBlock), mCharacters(ioOther.mCharacters), mHash(ioOther.mHash) {
        ioOther.mBlock = nullptr;
        ioOther.mCharacters = sEmpty;
        ioOther.mHash = 0;
    }
    StdConstString& operator=(const StdConstString& inOther) noexcept {
        if (inOther.mBlock) AtomicIncrement(inOther.mBlock->mCount);
        Block* const old = mBlock;
        mBlock = inOther.mBlock;
        mCharacters = inOther.mCharacters;
        mHash = inOther.mHash;
        Release(old);
        return *this;
    }
    StdConstString& operator=(StdConstString&& ioOther) noexcept {
        swap(ioOther);
        return *this;
    }
    ~StdConstString() { Release(mBlock); }

    void swap(StdConstString& ioOther) noexcept {
        std::swap(mBlock, ioOther.mBlock);
        std::swap(mCharacters, ioOther.mCharacters);
        std::swap(mHash, ioOther.mHash);
    }

    const char* c_str() const noexcept { return mCharacters; }
    const char* data() const noexcept { return mCharacters; }
    operator const char*() const noexcept { return mCharacters; }

    bool empty() const noexcept { return mCharacters[0] == 0; }
    std::size_t size() const noexcept { return std::strlen(mCharacters); }
    UInt32 hash() const noexcept { return mHash; }

private:
    struct Block {
        StdString mText;
        const char* mCharacters;
        SInt32 mCount;
    };
    friend struct ConstStringAccess;
    friend bool operator==(const StdConstString& inA, const StdConstString& inB) noexcept;

    static void Release(Block* inBlock) noexcept {
        if (inBlock && AtomicDecrement(inBlock->mCount) == 0) DestroyBlock(inBlock);
    }
    static void DestroyBlock(Block* inBlock) noexcept;

    static const char sEmpty[1];

    Block* mBlock;
    const char* mCharacters;
    UInt32 mHash;
};

// Equal when the hashes are equal and the units are equal up to the zero.
inline bool operator==(const ConstString& inA, const ConstString& inB) noexcept {
    if (inA.mHash != inB.mHash) return false;
    const unsigned short* a = inA.mCharacters;
    const unsigned short* b = inB.mCharacters;
    if (a == b) return true;
    if (inA.mBlock && inB.mBlock) {
        // The owned copies know their lengths.
        const std::size_t length = inA.mBlock->mText.size();
        return length == inB.mBlock->mText.size() && std::memcmp(a, b, length * sizeof(unsigned short)) == 0;
    }
    for (; *a == *b; ++a, ++b)
        if (*a == 0) return true;
    return false;
}
inline bool operator!=(const ConstString& inA, const ConstString& inB) noexcept {
    return !(inA == inB);
}
// By hash first, then unit by unit: a strict total order for ordered
// containers, but not alphabetical ("b" sorts before "aa").
inline bool operator<(const ConstString& inA, const ConstString& inB) noexcept {
    if (inA.hash() != inB.hash()) return inA.hash() < inB.hash();
    const unsigned short* a = inA.c_str();
    const unsigned short* b = inB.c_str();
    for (; *a == *b && *a != 0; ++a, ++b) {
    }
    return *a < *b;
}
inline bool operator>(const ConstString& inA, const ConstString& inB) noexcept {
    return inB < inA;
}

inline bool operator==(const StdConstString& inA, const StdConstString& inB) noexcept {
    if (inA.mHash != inB.mHash) return false;
    if (inA.mCharacters == inB.mCharacters) return true;
    if (inA.mBlock && inB.mBlock) return inA.mBlock->mText == inB.mBlock->mText;
    return std::strcmp(inA.mCharacters, inB.mCharacters) == 0;
}
inline bool operator!=(const StdConstString& inA, const StdConstString& inB) noexcept {
    return !(inA == inB);
}
inline bool operator<(const StdConstString& inA, const StdConstString& inB) noexcept {
    if (inA.hash() != inB.hash()) return inA.hash() < inB.hash();
    return std::strcmp(inA.c_str(), inB.c_str()) < 0;
}
inline bool operator>(const StdConstString& inA, const StdConstString& inB) noexcept {
    return inB < inA;
}

// Writes the units as they are.
TESK_API std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                                        const ConstString& inText);
// Writes each byte widened to one unit by the stream's ctype (no UTF-8
// decoding); a stream without a UTF-16 ctype gets each byte's own value.
TESK_API std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                                        const StdConstString& inText);

inline void swap(ConstString& ioA, ConstString& ioB) noexcept {
    ioA.swap(ioB);
}
inline void swap(StdConstString& ioA, StdConstString& ioB) noexcept {
    ioA.swap(ioB);
}

} // namespace Tesk

namespace std {
template <>
struct hash<Tesk::ConstString> {
    size_t operator()(const Tesk::ConstString& inText) const noexcept { return inText.hash(); }
};
template <>
struct hash<Tesk::StdConstString> {
    size_t operator()(const Tesk::StdConstString& inText) const noexcept { return inText.hash(); }
};
} // namespace std
