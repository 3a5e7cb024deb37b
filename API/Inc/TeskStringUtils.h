// Filling numbered placeholders, splitting, tokenizing, trimming and
// comparing text without regard to case.
#pragma once

#include <string>

#include "TeskConfig.h"
#include "TeskResult.h"
#include "TeskTypes.h"
#include "nuvacore/UTF16String.h"
#include "nuvacore/utility/CoercedVector.h"

namespace Tesk {

// Replaces "%1" by the first value, then "%2" by the second, and so on: each
// time the first occurrence in the text as it stands (so "%1" also matches the
// start of "%10", and a value holding a later placeholder is itself filled).
// kSuccess with outText set; eUnknown, outText untouched, when inValues is
// empty or a placeholder up to the number of values is missing. Placeholders
// beyond the number of values stay in the text.
//@{
[[nodiscard]] TESK_API Result ParseString(const String& inFormat, const nuvacore::utility::CoercedVector<String>& inValues,
                            String& outText);
[[nodiscard]] TESK_API Result ParseStdString(const StdString& inFormat, const nuvacore::utility::CoercedVector<StdString>& inValues,
                               StdString& outText);
//@}

// The placeholder of the inNumber-th value (from 1) of ParseString and
// ParseStdString: "%" and the number in decimal.
template <class StringT>
StringT PlaceholderOf(std::size_t inNumber) {
    const std::string text = "%" + std::to_string(inNumber);
    return StringT(text.begin(), text.end());
}

// Walks through the tokens of a text. A token ends at any character of the
// delimiter set; two delimiters in a row give an empty token, unless
// skipping is asked for and the set is one character, whose runs then count
// as one. The source is held by reference and must outlive the tokenizer.
template <class StringT>
class Tokenizer {
public:
    // Positions in the source.
    using size_type = typename StringT::size_type;

    // Starts before the first token of inSource.
    Tokenizer(const StringT& inSource, const StringT& inDelimiters, bool inSkipRepeatedDelimiters)
        : mSource(inSource), mDelimiters(inDelimiters), mPosition(0), mSkipRepeatedDelimiters(inSkipRepeatedDelimiters) {}
    // A temporary source would be gone before the first token.
    Tokenizer(const StringT&& inSource, const StringT& inDelimiters, bool inSkipRepeatedDelimiters) = delete;

    // The next token, or an empty string when the text is used up.
    StringT NextToken() {
        if (mPosition == StringT::npos || mPosition >= mSource.size()) {
            mPosition = StringT::npos;
            return StringT();
        }
        const size_type delimiter = mSource.find_first_of(mDelimiters, mPosition);
        StringT token;
        size_type next;
        if (delimiter == StringT::npos) {
            token = mSource.substr(mPosition);
            next = mSource.size();
        } else {
            token = mSource.substr(mPosition, delimiter - mPosition);
            next = delimiter + 1;
            if (mSkipRepeatedDelimiters && mDelimiters.size() == 1)
                while (next < mSource.size() && mSource[next] == mDelimiters[0]) ++next;
        }
        mPosition = next >= mSource.size() ? StringT::npos : next;
        return token;
    }

    // True when NextToken has no token left to give.
    bool AtEnd() const { return mPosition == StringT::npos || mPosition >= mSource.size(); }

private:
    const StringT& mSource;
    StringT mDelimiters;
    size_type mPosition;
    bool mSkipRepeatedDelimiters;
};

// The first two tokens of the text (skipping runs of a one-character
// delimiter); the rest is not returned. A text without a delimiter gives
// itself and an empty second part.
TESK_API void SplitString(const String& inText, const String& inDelimiters, String& outFirst, String& outSecond);
// The same on UTF-8 text.
TESK_API void SplitString(const nuvacore::UTF8String& inText, const nuvacore::UTF8String& inDelimiters,
                          nuvacore::UTF8String& outFirst, nuvacore::UTF8String& outSecond);

namespace StringUtils {
// Removes leading and trailing spaces and tabs (only these two), in place.
TESK_API void Trim(String& ioText);
} // namespace StringUtils

namespace CaseInsensitive {

// True when both texts are equal after full Unicode case folding
// (nuvacore::FoldCase): "Straße" equals "STRASSE".
TESK_API bool Equal(const String& inA, const String& inB);

template <class StringT>
struct EqualString;

template <>
// Case-insensitive equality of Strings as a function object.
struct EqualString<String> {
    bool operator()(const String& inA, const String& inB) const { return Equal(inA, inB); }  // Equal(inA, inB)
};

} // namespace CaseInsensitive

} // namespace Tesk
