// The property-list files of the preference domains: the typed value model,
// the order of names, and reading (XML or binary) and writing (XML).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TeskTypes.h"

namespace Tesk { namespace Preferences {

// Unit by unit, the shorter first on a common start: the order of names in
// files and enumerations (std::less of String, in a loop the compiler keeps tight).
struct NameOrder {
    bool operator()(const String& inLeft, const String& inRight) const {
        const std::size_t common = inLeft.size() < inRight.size() ? inLeft.size() : inRight.size();
        const StringChar* left = inLeft.data();
        const StringChar* right = inRight.data();
        for (std::size_t index = 0; index < common; ++index)
            if (left[index] != right[index]) return left[index] < right[index];
        return inLeft.size() < inRight.size();
    }
};

// Containers a file may nest, the top-level dictionary included. Deeper files
// are refused as damaged; a write that would nest deeper is refused too.
constexpr int kMaximumPreferenceNesting = 128;

// One typed value of a preference file. Strings and names are UTF-16; types
// that the registry does not write (real numbers, dates) are kept so that
// rewriting a file never drops them.
struct PreferenceValue {
    enum class Kind { kData, kInteger, kString, kBoolean, kDictionary, kArray, kReal, kDate };
    using Dictionary = std::map<String, PreferenceValue, NameOrder>;

    Kind mKind = Kind::kDictionary;
    SInt64 mInteger = 0;       // kInteger (the bits of 32- and 64-bit values alike), kBoolean (0 or 1)
    bool mUnsigned = false;    // kInteger: a file held the bits as a number from 2^63 to 2^64-1
    double mReal = 0.0;        // kReal; kDate: seconds since 2001-01-01 UTC
    std::vector<char> mData;   // kData
    String mString;            // kString
    std::shared_ptr<Dictionary> mDictionary;             // kDictionary (never null for one)
    std::shared_ptr<std::vector<PreferenceValue>> mArray;  // kArray (never null for one)

    static PreferenceValue MakeDictionary();
    static PreferenceValue MakeArray();
    // A value with its own copies of every nested dictionary and array.
    PreferenceValue DeepCopy() const;
    // Same kind and same value (real numbers and dates bit for bit, so -0.0
    // differs from 0.0 and a NaN equals itself).
    bool Equals(const PreferenceValue& inOther) const;
};

// Reads a property list whose root is a dictionary, in the XML form (UTF-8,
// a byte-order mark allowed) or the binary form ("bplist00"). False (outRoot
// unchanged) for anything else: bytes that do not parse, another root,
// nesting deeper than kMaximumPreferenceNesting, an integer outside
// -2^63..2^64-1 (refused rather than changed), text XML 1.0 cannot carry.
bool ParsePreferenceFile(const std::string& inBytes, PreferenceValue::Dictionary& outRoot);

// The XML property list of inRoot (always XML, whatever form was read).
// Every value comes back from ParsePreferenceFile (and from other readers)
// with its type and value, except a date's fraction of a second, which the
// XML form does not carry. Strings and names must be text that XML 1.0 can
// carry (see IsStorableText); a carriage return is written as "&#13;".
std::string FormatPreferenceFile(const PreferenceValue::Dictionary& inRoot);

}} // namespace Tesk::Preferences
