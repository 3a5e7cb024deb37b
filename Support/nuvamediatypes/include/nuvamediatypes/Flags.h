// Flags<T>: a set of option bits passed by value.
#pragma once

namespace nuvamediatypes {

template <class Bits>
class Flags {
public:
    constexpr Flags(Bits inBits = 0) : mBits(inBits) {}

    constexpr Bits Get() const { return mBits; }
    // True when every bit of inBits is set.
    constexpr bool Has(Bits inBits) const { return (mBits & inBits) == inBits; }

    constexpr Flags operator|(Flags inOther) const { return Flags(mBits | inOther.mBits); }
    constexpr Flags operator&(Flags inOther) const { return Flags(mBits & inOther.mBits); }
    constexpr bool operator==(Flags inOther) const { return mBits == inOther.mBits; }
    constexpr bool operator!=(Flags inOther) const { return mBits != inOther.mBits; }

private:
    Bits mBits;
};

} // namespace nuvamediatypes
