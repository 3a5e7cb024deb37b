// Parsing, splitting and tokenizing, trimming, case-insensitive comparison, normal forms and numbers.
#include "TeskStringUtils.h"

#include "nuvacore/text/FoldCase.h"

namespace Tesk {

namespace {

// Fills numbered placeholders one value at a time: value i replaces the first match of placeholder
// i + 1, so numbering starts at 1 and a repeated placeholder keeps its later copies. An empty
// value list, or a value whose placeholder is not found, gives eUnknown.
template <class StringT>
Result FillPlaceholders(const StringT& inFormat, const nuvacore::utility::CoercedVector<StringT>& inValues,
                        StringT& outText) {
    if (inValues.empty()) return eUnknown;
    // The work is done on a copy, so a failure halfway leaves outText as it was.
    StringT working(inFormat);
    for (std::size_t i = 0; i < inValues.size(); ++i) {
        const StringT placeholder = PlaceholderOf<StringT>(i + 1);
        const std::size_t at = working.find(placeholder);
        if (at == StringT::npos) return eUnknown;
        working.replace(at, placeholder.size(), inValues[i]);
    }
    outText.swap(working);
    return kSuccess;
}

template <class StringT>
void SplitInTwo(const StringT& inText, const StringT& inDelimiters, StringT& outFirst, StringT& outSecond) {
    Tokenizer<StringT> tokenizer(inText, inDelimiters, true);
    StringT first = tokenizer.NextToken();
    StringT second = tokenizer.NextToken();
    // Both tokens are taken before either output changes, so an output may be the same object as
    // inText.
    outFirst.swap(first);
    outSecond.swap(second);
}

bool IsASCII(const String& inText) {
    for (UInt16 unit : inText)
        if (unit >= 0x80) return false;
    return true;
}

UInt16 LowerASCII(UInt16 inUnit) {
    return inUnit >= 'A' && inUnit <= 'Z' ? static_cast<UInt16>(inUnit + ('a' - 'A')) : inUnit;
}

} // namespace

Result ParseString(const String& inFormat, const nuvacore::utility::CoercedVector<String>& inValues, String& outText) {
    return FillPlaceholders(inFormat, inValues, outText);
}

Result ParseStdString(const StdString& inFormat, const nuvacore::utility::CoercedVector<StdString>& inValues,
                      StdString& outText) {
    return FillPlaceholders(inFormat, inValues, outText);
}

void SplitString(const String& inText, const String& inDelimiters, String& outFirst, String& outSecond) {
    SplitInTwo(inText, inDelimiters, outFirst, outSecond);
}

void SplitString(const nuvacore::UTF8String& inText, const nuvacore::UTF8String& inDelimiters,
                 nuvacore::UTF8String& outFirst, nuvacore::UTF8String& outSecond) {
    SplitInTwo(inText, inDelimiters, outFirst, outSecond);
}

namespace StringUtils {

void Trim(String& ioText) {
    static const String kBlanks{' ', '\t'};
    const std::size_t first = ioText.find_first_not_of(kBlanks);
    // Text that is empty or all blanks has no first kept unit and ends up empty.
    if (first == String::npos) {
        ioText.clear();
        return;
    }
    const std::size_t last = ioText.find_last_not_of(kBlanks);
    // The tail goes first, because erasing the front would shift last. With a space, "ab" and a
    // tab, first is 1 and last is 2: erase(3) drops the tab, then erase(0, 1) the space.
    ioText.erase(last + 1);
    ioText.erase(0, first);
}

} // namespace StringUtils

namespace CaseInsensitive {

bool Equal(const String& inA, const String& inB) {
    // Text of ASCII only folds to its ASCII lower case.
    if (IsASCII(inA) && IsASCII(inB)) {
        // ASCII lowering keeps the length, so unequal sizes settle it, and the loop can index inB
        // by inA's size.
        if (inA.size() != inB.size()) return false;
        for (std::size_t i = 0; i < inA.size(); ++i)
            if (LowerASCII(inA[i]) != LowerASCII(inB[i])) return false;
        return true;
    }
    // One unit of 0x80 or above in either text brings both here, since in Unicode a non-ASCII
    // character can fold to an ASCII one, as U+212A does to k.
    return nuvacore::FoldCase(inA) == nuvacore::FoldCase(inB);
}

} // namespace CaseInsensitive

} // namespace Tesk
