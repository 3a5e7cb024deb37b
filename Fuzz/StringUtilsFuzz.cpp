// ParseString / ParseStdString, Tokenizer, SplitString and Trim against
// straightforward readings of their documented behaviour.
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "TeskStringUtils.h"

using Tesk::String;
using Tesk::StdString;

namespace {

// The expected text is built by replaying the substitutions one at a time, then compared with what
// inFill returns. An empty value list counts as a failure even when the format has no
// placeholders.
template <class StringT>
void CheckFill(const StringT& inFormat, const std::vector<StringT>& inValues,
               Tesk::Result (*inFill)(const StringT&, const nuvacore::utility::CoercedVector<StringT>&, StringT&)) {
    // The documented reading: "%n" for n = 1.. replaced, each time its first
    // occurrence in the text as it stands.
    bool expectSuccess = !inValues.empty();
    StringT expected = inFormat;
    // Each search runs over the text left by the step before, so an inserted value can supply a
    // later placeholder: "%1" with the values "%2" and "x" becomes "%2", then "x". "%1" also
    // matches the start of "%10", so "%10" with the single value "a" gives "a0".
    for (std::size_t i = 0; expectSuccess && i < inValues.size(); ++i) {
        const StringT placeholder = Tesk::PlaceholderOf<StringT>(i + 1);
        const std::size_t at = expected.find(placeholder);
        if (at == StringT::npos)
            expectSuccess = false;
        else
            expected.replace(at, placeholder.size(), inValues[i]);
    }

    const nuvacore::utility::CoercedVector<StringT> values(inValues.begin(), inValues.end());
    // A failed fill must leave the output as it was, so the output starts with known text that has
    // to survive.
    const StringT sentinel(3, '?');
    StringT out = sentinel;
    const Tesk::Result result = inFill(inFormat, values, out);
    FUZZ_CHECK(result == Tesk::kSuccess || result == Tesk::eUnknown);
    FUZZ_CHECK((result == Tesk::kSuccess) == expectSuccess);
    FUZZ_CHECK(out == (expectSuccess ? expected : sentinel));
}

// Splits at every delimiter (runs of a single delimiter as one when asked);
// a last empty piece is not a token.
template <class StringT>
std::vector<StringT> ReferenceTokens(const StringT& inSource, const StringT& inDelimiters, bool inSkip) {
    // Starting with one open piece makes a leading delimiter yield an empty first token: ",a,"
    // splits into "", "a" and "", and the last is dropped below.
    std::vector<StringT> pieces(1);
    for (std::size_t i = 0; i < inSource.size(); ++i) {
        if (inDelimiters.find(inSource[i]) == StringT::npos) {
            pieces.back().push_back(inSource[i]);
            continue;
        }
        // With skipping on, "a,,b" gives "a" and "b" for the delimiter ",", but "a", "" and "b"
        // for ",;", because runs collapse only when there is exactly one delimiter.
        pieces.emplace_back();
        if (inSkip && inDelimiters.size() == 1)
            while (i + 1 < inSource.size() && inSource[i + 1] == inDelimiters[0]) ++i;
    }
    // Only one empty piece goes, so "a,," without skipping keeps "a" and "". An empty source ends
    // with no tokens at all.
    if (pieces.back().empty()) pieces.pop_back();
    return pieces;
}

template <class StringT>
void CheckTokenizer(const StringT& inSource, const StringT& inDelimiters, bool inSkip) {
    const std::vector<StringT> expected = ReferenceTokens(inSource, inDelimiters, inSkip);
    Tesk::Tokenizer<StringT> tokenizer(inSource, inDelimiters, inSkip);
    std::vector<StringT> tokens;
    while (!tokenizer.AtEnd()) {
        // A source of n units has at most n tokens; the bound stops a tokenizer that never reaches
        // its end from filling memory.
        FUZZ_CHECK(tokens.size() <= inSource.size());
        tokens.push_back(tokenizer.NextToken());
    }
    FUZZ_CHECK(tokens == expected);
    // Reading past the end must be harmless and repeatable.
    FUZZ_CHECK(tokenizer.NextToken().empty() && tokenizer.AtEnd());
    for (const StringT& token : tokens) FUZZ_CHECK(token.find_first_of(inDelimiters) == StringT::npos);
}

template <class StringT>
void CheckSplit(const StringT& inText, const StringT& inDelimiters) {
    // SplitString is held to the skipping form, and tokens after the second are ignored: "a,,b,c"
    // gives "a" and "b".
    const std::vector<StringT> tokens = ReferenceTokens(inText, inDelimiters, true);
    // Filled beforehand so that an output left unset shows up when a token is missing.
    StringT first(1, 'x'), second(1, 'y');
    Tesk::SplitString(inText, inDelimiters, first, second);
    FUZZ_CHECK(first == (tokens.size() > 0 ? tokens[0] : StringT()));
    FUZZ_CHECK(second == (tokens.size() > 1 ? tokens[1] : StringT()));
    if (inText.find_first_of(inDelimiters) == StringT::npos) FUZZ_CHECK(first == inText && second.empty());
}

void CheckTrim(const String& inText) {
    String trimmed = inText;
    Tesk::StringUtils::Trim(trimmed);
    auto blank = [](Tesk::StringChar inUnit) { return inUnit == ' ' || inUnit == '\t'; };
    // For text that is all blanks the two ends meet, and the expected result is empty.
    std::size_t begin = 0, end = inText.size();
    while (begin < end && blank(inText[begin])) ++begin;
    while (end > begin && blank(inText[end - 1])) --end;
    FUZZ_CHECK(trimmed == inText.substr(begin, end - begin));
}

String TakeString(FuzzedDataProvider& ioData, std::size_t inMaxUnits) {
    // Two bytes are requested for each UTF-16 unit.
    const std::string bytes = ioData.ConsumeRandomLengthString(2 * inMaxUnits);
    return fuzz::UnitsFromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    if (inSize > 8192) return 0;
    FuzzedDataProvider data(inData, inSize);
    const bool wide = data.ConsumeBool();
    const bool skip = data.ConsumeBool();
    // Going past nine values brings in two-digit placeholders, which share their beginning with
    // "%1".
    const std::size_t valueCount = data.ConsumeIntegralInRange<std::size_t>(0, 12);

    if (wide) {
        const String delimiters = TakeString(data, 4);
        std::vector<String> values;
        for (std::size_t i = 0; i < valueCount; ++i) values.push_back(TakeString(data, 64));
        const String text = TakeString(data, 1024);
        CheckFill<String>(text, values, &Tesk::ParseString);
        CheckTokenizer(text, delimiters, skip);
        CheckSplit(text, delimiters);
        CheckTrim(text);
    } else {
        const StdString delimiters = data.ConsumeRandomLengthString(4);
        std::vector<StdString> values;
        for (std::size_t i = 0; i < valueCount; ++i) values.push_back(data.ConsumeRandomLengthString(64));
        // This takes all the bytes that remain, so it has to come after every other draw from the
        // provider.
        const StdString text = data.ConsumeRemainingBytesAsString();
        CheckFill<StdString>(text, values, &Tesk::ParseStdString);
        CheckTokenizer(text, delimiters, skip);
        const nuvacore::UTF8String narrowText(text.begin(), text.end());
        const nuvacore::UTF8String narrowDelimiters(delimiters.begin(), delimiters.end());
        CheckTokenizer(narrowText, narrowDelimiters, skip);
        CheckSplit(narrowText, narrowDelimiters);
    }
    return 0;
}
