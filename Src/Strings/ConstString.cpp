// ConstString and StdConstString: building, adopting and releasing the shared
// blocks of both, and their stream output.
#include "TeskConstString.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "TeskAllocator.h"
#include "TeskStringConversions.h"

namespace Tesk {

// Builds two string types, one of 16-bit units and one of bytes, through the same templates in
// ConstStringAccess. Each constructor shown starts from the default string, then either copies the
// text into a new counted block or, when adopting, points at the caller's characters without a
// block. Both ways store a hash beside the pointer, and null or empty text leaves the default
// string as it was. DestroyBlock undoes what Build allocated.
const unsigned short ConstString::sEmpty[1] = {0};
const char StdConstString::sEmpty[1] = {0};

// Construction and release shared by both string types.
struct ConstStringAccess {
    // Multiplies by 5 and adds each unit, wrapping on overflow: "ab" gives 97 * 5 + 98 = 583. The
    // unsigned cast makes a byte such as 0xE9 count as 233 even where char is signed.
    template <class CharT>
    static UInt32 Hash(const CharT* inText) noexcept {
        UInt32 hash = 0;
        for (; *inText != 0; ++inText) hash = hash * 5 + static_cast<std::make_unsigned_t<CharT>>(*inText);
        return hash;
    }

    // Fills a string with a new block holding a copy of inText (cut at its
    // first zero); an empty text needs no block. The block goes back to the
    // allocator if copying throws.
    template <class StringClass, class OwnedT>
    static void Build(StringClass& outString, OwnedT&& inText) {
        using Block = typename StringClass::Block;
        // The hash and mCharacters stop at the first zero, so the stored text must too: "ab",
        // zero, "cd" is kept as "ab". The resize changes inText itself, which is why callers pass
        // a temporary.
        const std::size_t zero = inText.find(typename std::decay_t<OwnedT>::value_type(0));
        if (zero != std::decay_t<OwnedT>::npos) inText.resize(zero);
        if (inText.empty()) return;

        void* memory = Allocator::Allocate(sizeof(Block));
        Block* block;
        try {
            block = new (memory) Block{std::forward<OwnedT>(inText), nullptr, 0};
        } catch (...) {
            Allocator::Dispose(memory, sizeof(Block));
            throw;
        }
        // Taken only now that the text sits in the block: moving a short string can move its
        // characters, so an earlier pointer could dangle.
        block->mCharacters = block->mText.c_str();
        outString.mBlock = block;
        outString.mCharacters = block->mCharacters;
        outString.mHash = Hash(block->mCharacters);
        // The count starts at 0; this is the reference that outString holds.
        AtomicIncrement(block->mCount);
    }

    // Nothing is copied or owned, so the characters must be zero-terminated and must stay alive
    // and unchanged for as long as a string points at them.
    template <class StringClass, class CharT>
    static void Adopt(StringClass& outString, const CharT* inText) noexcept {
        if (!inText || *inText == 0) return;
        outString.mCharacters = inText;
        outString.mHash = Hash(inText);
    }

    template <class Block>
    static void Destroy(Block* inBlock) noexcept {
        // Release never throws; a failure here ends the process (noexcept).
        inBlock->~Block();
        // The size must match the one Build allocated with.
        Allocator::Dispose(inBlock, sizeof(Block));
    }
};

ConstString::ConstString(const char* inUTF8) : ConstString() {
    if (inUTF8) ConstStringAccess::Build(*this, MakeString(inUTF8));
}

ConstString::ConstString(const unsigned short* inText) : ConstString() {
    if (inText) ConstStringAccess::Build(*this, String(inText));
}

ConstString::ConstString(const String& inText) : ConstString() {
    ConstStringAccess::Build(*this, String(inText.c_str()));
}

ConstString::ConstString(const unsigned short* inText, bool inAdopt) : ConstString() {
    if (inAdopt)
        ConstStringAccess::Adopt(*this, inText);
    else if (inText)
        ConstStringAccess::Build(*this, String(inText));
}

ConstString ConstString::Adoptor::Adopt(const unsigned short* inText) {
    return ConstString(inText, true);
}

void ConstString::DestroyBlock(Block* inBlock) noexcept {
    ConstStringAccess::Destroy(inBlock);
}

StdConstString::StdConstString(const char* inText) : StdConstString() {
    if (inText) ConstStringAccess::Build(*this, StdString(inText));
}

StdConstString::StdConstString(const StdString& inText) : StdConstString() {
    ConstStringAccess::Build(*this, StdString(inText.c_str()));
}

StdConstString::StdConstString(const char* inText, bool inAdopt) : StdConstString() {
    if (inAdopt)
        ConstStringAccess::Adopt(*this, inText);
    else if (inText)
        ConstStringAccess::Build(*this, StdString(inText));
}

StdConstString StdConstString::Adoptor::Adopt(const char* inText) {
    return StdConstString(inText, true);
}

void StdConstString::DestroyBlock(Block* inBlock) noexcept {
    ConstStringAccess::Destroy(inBlock);
}

std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                               const ConstString& inText) {
    // The standard inserter: width and fill apply, a null pointer sets badbit.
    return std::operator<<(ioStream, inText.c_str());
}

std::basic_ostream<unsigned short>& operator<<(std::basic_ostream<unsigned short>& ioStream,
                                               const StdConstString& inText) {
    // Inserting a char string into a stream of 16-bit units widens it through this facet. Where
    // the locale lacks it, each byte becomes one unit of the same value, 0xE9 giving 0x00E9; the
    // unsigned cast prevents 0xFFE9.
    if (std::has_facet<std::ctype<unsigned short>>(ioStream.getloc())) return std::operator<<(ioStream, inText.c_str());
    String widened;
    for (const char* byte = inText.c_str(); *byte != 0; ++byte) widened += static_cast<unsigned char>(*byte);
    return ioStream << widened;
}

} // namespace Tesk
