// Text against what users would pick instead, in one run:
// - UTF-8 to UTF-16 and back, on ASCII and on mixed text (Latin, CJK,
//   emoji), nuvacore's converters against ICU's u_strFromUTF8/u_strToUTF8,
//   both into buffers the caller owns, with memcpy of the same source bytes
//   as the physical reference; also the string-returning forms.
// - Case folding of 10 MiB of the same mixed text: nuvacore's FoldCase
//   (a string back) against ICU's u_strFoldCase as a user calls it to get a
//   string (a first call for the length, then a call into a string of that
//   size), and ICU into a buffer already there (the limit).
// - ConstString copy, equal and unequal comparison, and std::map lookup
//   against std::u16string.
// After the run, each line "ratio" gives Tesk time / alternative time
// (below 1 is faster; 0.67 is 1.5 times as fast).

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "BenchSupport.h"
#include "TeskConstString.h"
#include "TeskStringConversions.h"
#include "nuvacore/UTF16String.h"
#include "nuvacore/text/FoldCase.h"

namespace {

using nuvacore::UTF16Char;
using nuvacore::UTF8Char;

// Texts of about inBytes bytes.
std::string ASCIIText(std::size_t inBytes) {
    // The sentence is 57 bytes of plain ASCII, so each byte becomes exactly one UTF-16 unit. Keep
    // it ASCII: the resize below cuts at an arbitrary byte, which would split a longer character.
    static const char kSentence[] = "The quick brown fox jumps over the lazy dog; 0123456789. ";
    std::string text;
    while (text.size() < inBytes) text += kSentence;
    // Whole sentences overshoot the size, and the surplus is cut here: for 64 bytes, two sentences
    // give 114 and 50 are dropped.
    text.resize(inBytes);
    return text;
}

// The result can be a few bytes shorter than inBytes, because it is not cut inside a character.
// For 64, four pieces give 67 bytes, offset 64 falls inside a four-byte sequence, and the cut
// steps back to 62. One literal is split before its "e" because a hex escape takes in every hex
// digit that follows it.
std::string MixedText(std::size_t inBytes) {
    // Latin with accents, Chinese, Japanese, emoji, and ASCII between them.
    static const char* const kPieces[] = {"Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBB" "l\xC3\xA9" "e, ",
                                          "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC ",
                                          "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF ",
                                          "emoji \xF0\x9F\x98\x80\xF0\x9F\x8E\xAC ", "plain words here, "};
    std::string text;
    // Runs until the text has at least inBytes bytes, so that text[cut] below is in range. At
    // exactly inBytes it reads the string's terminating zero, which is no continuation byte, and
    // nothing is cut.
    for (std::size_t i = 0; text.size() < inBytes; ++i) text += kPieces[i % 5];
    // Cut at a character boundary.
    std::size_t cut = inBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

// One text in both encodings. utf16 is converted from utf8, so both directions work on the same
// characters.
struct Texts {
    std::string utf8;
    nuvacore::UTF16String utf16;
};

// Builds a text on first use and keeps it for the whole run, so competing benchmarks read the same
// memory and repeated calls don't build it again. The returned reference stays valid while other
// sizes are added, since std::map doesn't move its elements. The map is filled without a lock, so
// call this from one thread at a time.
const Texts& TextsFor(bool inMixed, std::size_t inBytes) {
    static std::map<std::pair<bool, std::size_t>, Texts> sTexts;
    Texts& texts = sTexts[{inMixed, inBytes}];
    // A new map entry is default-constructed, so an empty utf8 means that it has not been built
    // yet.
    if (texts.utf8.empty()) {
        texts.utf8 = inMixed ? MixedText(inBytes) : ASCIIText(inBytes);
        texts.utf16 = nuvacore::UTF8to16(texts.utf8);
    }
    return texts;
}

void To16Tesk(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    // One unit per source byte is enough: sequences of one to three bytes give one unit, and four
    // bytes give a surrogate pair, which is two.
    std::vector<UTF16Char> out(texts.utf8.size());
    for (auto _ : ioState) {
        const std::size_t written = nuvacore::ConvertUTF8toUTF16(
            reinterpret_cast<const UTF8Char*>(texts.utf8.data()), texts.utf8.size(), out.data());
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    // The rate counts the real length of the source, which for mixed text can be below the
    // benchmark's argument (62 instead of 64). The conversions to UTF-8 also count UTF-8 bytes, so
    // the rates of both directions can be compared.
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To16TeskString(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    for (auto _ : ioState) {
        // The string is created and destroyed inside the loop, so its memory management is part of
        // the measured time, unlike in To16Tesk.
        nuvacore::UTF16String result = nuvacore::UTF8to16(texts.utf8);
        benchmark::DoNotOptimize(result.data());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To16ICU(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    // The extra unit leaves room for the terminating zero that ICU writes when the capacity allows
    // it.
    std::vector<UChar> out(texts.utf8.size() + 1);
    for (auto _ : ioState) {
        // ICU functions return at once when the status passed in already holds a failure, so each
        // pass starts with a fresh one.
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &written, texts.utf8.data(),
                      static_cast<int32_t>(texts.utf8.size()), &status);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To16ICUString(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    for (auto _ : ioState) {
        // What a user of ICU writes to get a string: preflight-free, one bound.
        std::u16string result(texts.utf8.size(), u'\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = 0;
        // ASCII text fills the capacity exactly, leaving no room for ICU's terminator. ICU reports
        // that as a warning, not a failure, and std::u16string keeps a terminator of its own.
        u_strFromUTF8(result.data(), static_cast<int32_t>(result.size()), &written, texts.utf8.data(),
                      static_cast<int32_t>(texts.utf8.size()), &status);
        // Mixed text needs fewer units than bytes, so the unused tail is cut off here. Filling the
        // string with zeros beforehand is also part of the measured time.
        result.resize(static_cast<std::size_t>(written));
        benchmark::DoNotOptimize(result.data());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To16Memcpy(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    std::vector<char> out(texts.utf8.size());
    for (auto _ : ioState) {
        std::memcpy(out.data(), texts.utf8.data(), texts.utf8.size());
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To8Tesk(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    // Three bytes per unit is the upper bound: a single unit gives at most three bytes, and a
    // surrogate pair gives four for its two units.
    std::vector<UTF8Char> out(texts.utf16.size() * 3);
    for (auto _ : ioState) {
        const std::size_t written = nuvacore::ConvertUTF16toUTF8(texts.utf16.data(), texts.utf16.size(), out.data());
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To8TeskString(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    for (auto _ : ioState) {
        std::string result = nuvacore::UTF16toStdString(texts.utf16);
        benchmark::DoNotOptimize(result.data());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To8ICU(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    std::vector<char> out(texts.utf16.size() * 3 + 1);
    // The cast relies on UTF16Char and ICU's UChar both being 16-bit code units.
    const UChar* source = reinterpret_cast<const UChar*>(texts.utf16.data());
    for (auto _ : ioState) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = 0;
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, source,
                    static_cast<int32_t>(texts.utf16.size()), &status);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To8ICUString(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    const UChar* source = reinterpret_cast<const UChar*>(texts.utf16.data());
    for (auto _ : ioState) {
        // Preflight for the exact size, then convert: the usual ICU idiom.
        UErrorCode status = U_ZERO_ERROR;
        int32_t needed = 0;
        // With no buffer and a capacity of 0, ICU only computes the length. It stores the length
        // in needed and sets status to a buffer overflow error, which is expected here.
        u_strToUTF8(nullptr, 0, &needed, source, static_cast<int32_t>(texts.utf16.size()), &status);
        std::string result(static_cast<std::size_t>(needed), '\0');
        // Without this reset the second call would see the overflow error and return without
        // converting.
        status = U_ZERO_ERROR;
        u_strToUTF8(result.data(), needed, &needed, source, static_cast<int32_t>(texts.utf16.size()), &status);
        benchmark::DoNotOptimize(result.data());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

void To8Memcpy(benchmark::State& ioState, bool inMixed) {
    const Texts& texts = TextsFor(inMixed, static_cast<std::size_t>(ioState.range(0)));
    std::vector<UTF16Char> out(texts.utf16.size());
    for (auto _ : ioState) {
        // This copies the UTF-16 source, while the rate below counts UTF-8 bytes. For 65,536 bytes
        // of ASCII, 131,072 bytes are copied but 65,536 are reported, in line with the other To8
        // benchmarks.
        std::memcpy(out.data(), texts.utf16.data(), texts.utf16.size() * sizeof(UTF16Char));
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf8.size()));
}

// 10 MiB (10,485,760 bytes) measured as UTF-8; the folding itself runs on the UTF-16 form of that
// text.
constexpr std::size_t kFoldBytes = 10 << 20;

void FoldTesk(benchmark::State& ioState) {
    const Texts& texts = TextsFor(true, kFoldBytes);
    for (auto _ : ioState) {
        nuvacore::UTF16String folded = nuvacore::FoldCase(texts.utf16);
        benchmark::DoNotOptimize(folded.data());
    }
    // Folding goes from UTF-16 to UTF-16, so the rate counts two bytes per source unit, not UTF-8
    // bytes as the conversions do. The five mixed pieces together are 85 bytes in UTF-8 and 59
    // units, or 118 bytes, in UTF-16.
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf16.size() * 2));
}

void FoldICUPreflight(benchmark::State& ioState) {
    const Texts& texts = TextsFor(true, kFoldBytes);
    const UChar* source = reinterpret_cast<const UChar*>(texts.utf16.data());
    const int32_t length = static_cast<int32_t>(texts.utf16.size());
    for (auto _ : ioState) {
        // The length first, then the folding into a string of that size.
        UErrorCode status = U_ZERO_ERROR;
        // The source length would not do as a general bound, because full case folding can
        // lengthen text: "ß" becomes "ss". This pass goes through the whole text once just to
        // count.
        const int32_t needed = u_strFoldCase(nullptr, 0, source, length, U_FOLD_CASE_DEFAULT, &status);
        std::u16string folded(static_cast<std::size_t>(needed), u'\0');
        // Clears the overflow error left by the length call, which would otherwise make the next
        // call do nothing.
        status = U_ZERO_ERROR;
        u_strFoldCase(folded.data(), needed, source, length, U_FOLD_CASE_DEFAULT, &status);
        benchmark::DoNotOptimize(folded.data());
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf16.size() * 2));
}

void FoldICUBuffer(benchmark::State& ioState) {
    const Texts& texts = TextsFor(true, kFoldBytes);
    const UChar* source = reinterpret_cast<const UChar*>(texts.utf16.data());
    const int32_t length = static_cast<int32_t>(texts.utf16.size());
    UErrorCode status = U_ZERO_ERROR;
    // The length call runs once, before the timed loop, so that the loop measures one folding pass
    // without allocation.
    std::vector<UChar> out(static_cast<std::size_t>(
        u_strFoldCase(nullptr, 0, source, length, U_FOLD_CASE_DEFAULT, &status)));
    for (auto _ : ioState) {
        // Needed on the first pass too, since the length call above left an overflow error in
        // status.
        status = U_ZERO_ERROR;
        const int32_t written = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), source, length,
                                              U_FOLD_CASE_DEFAULT, &status);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * texts.utf16.size() * 2));
}

// Names of 24 units: longer than the short-string buffer of std::u16string.
const char kName[] = "Tesk::SharedWorkQueue #1";
// The std::u16string benchmarks below spell out both names again as u"" literals. Change them
// together, or the two sides no longer compare the same text.
const char kOtherName[] = "Tesk::SharedWorkQueue #2";

void CopyConstString(benchmark::State& ioState) {
    const Tesk::ConstString source(kName);
    for (auto _ : ioState) {
        Tesk::ConstString copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
void CopyU16String(benchmark::State& ioState) {
    const std::u16string source(u"Tesk::SharedWorkQueue #1");
    for (auto _ : ioState) {
        // At 24 units the text doesn't fit inside the string object, so each pass allocates,
        // copies and frees.
        std::u16string copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

// Equal text in two separate strings (no shared block).
void EqualConstString(benchmark::State& ioState) {
    const Tesk::ConstString a(kName);
    const Tesk::ConstString b(kName);
    for (auto _ : ioState) {
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
}
void EqualU16String(benchmark::State& ioState) {
    const std::u16string a(u"Tesk::SharedWorkQueue #1");
    const std::u16string b(u"Tesk::SharedWorkQueue #1");
    for (auto _ : ioState) {
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
}

// Same length, differing only in the last unit.
void UnequalConstString(benchmark::State& ioState) {
    const Tesk::ConstString a(kName);
    const Tesk::ConstString b(kOtherName);
    for (auto _ : ioState) {
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
}
void UnequalU16String(benchmark::State& ioState) {
    const std::u16string a(u"Tesk::SharedWorkQueue #1");
    const std::u16string b(u"Tesk::SharedWorkQueue #2");
    for (auto _ : ioState) {
        // The lengths are equal, so they can't settle the result, and the comparison has to reach
        // the last unit to find the difference.
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
}

// Must share no factor with 7919 or 31. Only then do the keys and probes below run through all the
// numbers without repeating one.
constexpr int kMapKeys = 1000;

// Gives each index from 0 to 999 its own number in scattered order: 1 gives 919, 2 gives 838. The
// map therefore isn't filled in sorted order and ends up with exactly kMapKeys entries. The
// largest product, 999 * 7919 = 7,911,081, fits in an int.
std::string KeyText(int inIndex) {
    return "Tesk.Module." + std::to_string(inIndex * 7919 % kMapKeys) + ".Queue";
}

void MapLookupConstString(benchmark::State& ioState) {
    std::map<Tesk::ConstString, int> map;
    std::vector<Tesk::ConstString> probes;
    // Multiplying by 31 makes the probe order differ from the insertion order: probe 1 looks for
    // key 31, and probe 33 for key 23 (1023 % 1000). Each key is probed once per round, so every
    // lookup is a hit.
    for (int i = 0; i < kMapKeys; ++i) {
        map[Tesk::ConstString(KeyText(i).c_str())] = i;
        probes.emplace_back(KeyText((i * 31) % kMapKeys).c_str());  // separate blocks
    }
    std::size_t next = 0;
    for (auto _ : ioState) {
        auto found = map.find(probes[next]);
        benchmark::DoNotOptimize(found);
        // Starts again at the first probe after the last, without a division inside the timed
        // loop.
        if (++next == probes.size()) next = 0;
    }
}
void MapLookupU16String(benchmark::State& ioState) {
    std::map<std::u16string, int> map;
    std::vector<std::u16string> probes;
    // Goes through Tesk::MakeString for the UTF-16 units, then copies them into a std::u16string.
    // This happens during set-up, outside the timed loop.
    auto widen = [](const std::string& inText) {
        const Tesk::String units = Tesk::MakeString(inText);
        return std::u16string(units.begin(), units.end());
    };
    // Uses the same insertion and probe order as MapLookupConstString. Keep the two loops in step,
    // or the ratio compares different work.
    for (int i = 0; i < kMapKeys; ++i) {
        map[widen(KeyText(i))] = i;
        probes.push_back(widen(KeyText((i * 31) % kMapKeys)));
    }
    std::size_t next = 0;
    for (auto _ : ioState) {
        // The keys share the prefix "Tesk.Module.", so each comparison on the way down the tree
        // passes 12 equal units before it can find a difference.
        auto found = map.find(probes[next]);
        benchmark::DoNotOptimize(found);
        if (++next == probes.size()) next = 0;
    }
}

// One "ratio" line: Tesk time / other time, min and median over paired repetitions.
void PrintRatio(const TeskBench::RatioReporter& inReporter, const std::string& inTesk, const std::string& inOther) {
    const TeskBench::PairedRatio ratio = inReporter.TimeRatio(inTesk, inOther);
    // A pair that has no ratio is left out without a message.
    if (ratio) std::printf("ratio %-30s / %-30s %s\n", inTesk.c_str(), inOther.c_str(), ratio.Text().c_str());
}

// Registers one function for both texts and both sizes. The library appends the argument to the
// name, giving for example "To16.Tesk/ASCII/64" and "To16.Tesk/Mixed/65536". main builds the same
// names again to look up the ratios.
void RegisterConversion(const std::string& inName, void (*inFunction)(benchmark::State&, bool)) {
    for (bool mixed : {false, true}) {
        // The lambda captures by value because it runs later, from RunSpecifiedBenchmarks, when
        // this loop and its variables are gone.
        benchmark::RegisterBenchmark((inName + (mixed ? "/Mixed" : "/ASCII")).c_str(),
                                     [inFunction, mixed](benchmark::State& ioState) { inFunction(ioState, mixed); })
            ->Arg(64)
            ->Arg(64 * 1024);
    }
}

} // namespace

// Registers everything first, since RunSpecifiedBenchmarks runs only what is registered by then.
// The reporter passed to it then supplies the ratios. The names are plain strings, repeated in the
// lookups at the end, so a renamed benchmark must be changed in both places.
int main(int argc, char** argv) {
    RegisterConversion("To16.Tesk", To16Tesk);
    RegisterConversion("To16.ICU", To16ICU);
    RegisterConversion("To16.TeskString", To16TeskString);
    RegisterConversion("To16.ICUString", To16ICUString);
    RegisterConversion("To16.memcpy", To16Memcpy);
    RegisterConversion("To8.Tesk", To8Tesk);
    RegisterConversion("To8.ICU", To8ICU);
    RegisterConversion("To8.TeskString", To8TeskString);
    RegisterConversion("To8.ICUString", To8ICUString);
    RegisterConversion("To8.memcpy", To8Memcpy);
    benchmark::RegisterBenchmark("Fold.Tesk/Mixed", FoldTesk);
    benchmark::RegisterBenchmark("Fold.ICUPreflight/Mixed", FoldICUPreflight);
    benchmark::RegisterBenchmark("Fold.ICUBuffer/Mixed", FoldICUBuffer);
    benchmark::RegisterBenchmark("Copy.ConstString", CopyConstString);
    benchmark::RegisterBenchmark("Copy.u16string", CopyU16String);
    benchmark::RegisterBenchmark("Equal.ConstString", EqualConstString);
    benchmark::RegisterBenchmark("Equal.u16string", EqualU16String);
    benchmark::RegisterBenchmark("Unequal.ConstString", UnequalConstString);
    benchmark::RegisterBenchmark("Unequal.u16string", UnequalU16String);
    benchmark::RegisterBenchmark("MapLookup.ConstString", MapLookupConstString);
    benchmark::RegisterBenchmark("MapLookup.u16string", MapLookupU16String);

    if (!TeskBench::CommandLine().Parse(argc, argv)) return 1;
    TeskBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTesk time / alternative time (below 1 is faster):\n");
    for (const char* direction : {"To16", "To8"}) {
        for (const char* text : {"/ASCII", "/Mixed"}) {
            // These must match the arguments in RegisterConversion, where 64 * 1024 shows up in
            // the name as 65536.
            for (const char* size : {"/64", "/65536"}) {
                const std::string suffix = std::string(text) + size;
                // A std::string is needed here because + can't join a const char* and a literal.
                const std::string d = direction;
                // Three ratios per case: buffer against buffer, string against string, and the
                // buffer form against plain memcpy. With two directions, two texts and two sizes,
                // that makes up to 24 lines.
                PrintRatio(reporter, d + ".Tesk" + suffix, d + ".ICU" + suffix);
                PrintRatio(reporter, d + ".TeskString" + suffix, d + ".ICUString" + suffix);
                PrintRatio(reporter, d + ".Tesk" + suffix, d + ".memcpy" + suffix);
            }
        }
    }
    PrintRatio(reporter, "Fold.Tesk/Mixed", "Fold.ICUPreflight/Mixed");
    // The two sides do different work here: FoldCase returns a new string on each pass, while ICU
    // writes into a buffer that already exists.
    PrintRatio(reporter, "Fold.Tesk/Mixed", "Fold.ICUBuffer/Mixed");
    PrintRatio(reporter, "Copy.ConstString", "Copy.u16string");
    PrintRatio(reporter, "Equal.ConstString", "Equal.u16string");
    PrintRatio(reporter, "Unequal.ConstString", "Unequal.u16string");
    PrintRatio(reporter, "MapLookup.ConstString", "MapLookup.u16string");
    return 0;
}
