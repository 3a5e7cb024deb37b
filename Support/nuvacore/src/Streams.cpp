// UTF-16 streams: the character facets that let them format and parse numbers.
#include "nuvacore/text/Streams.h"

#include <unicode/uchar.h>

#include <mutex>

namespace nuvacore {

namespace {

using Mask = std::ctype_base::mask;

// Classification of one unit: the "C" table for ASCII, Unicode properties
// above it. Digits are ASCII only (as the C library defines them); a
// character that is graphic but neither alphabetic nor a digit counts as
// punctuation, as in the C locale. Surrogates belong to no class.
Mask MaskOf(UTF16Char inUnit) {
    if (inUnit < 0x80) return std::ctype<char>::classic_table()[inUnit];
    if (inUnit >= 0xD800 && inUnit <= 0xDFFF) return 0;
    const UChar32 c = inUnit;
    Mask mask = 0;
    const bool alphabetic = u_isUAlphabetic(c);
    if (alphabetic) mask |= std::ctype_base::alpha;
    if (u_isupper(c)) mask |= std::ctype_base::upper | std::ctype_base::alpha;
    if (u_islower(c)) mask |= std::ctype_base::lower | std::ctype_base::alpha;
    if (u_isWhitespace(c)) mask |= std::ctype_base::space;
    if (u_isblank(c)) mask |= std::ctype_base::blank;
    if (u_iscntrl(c)) mask |= std::ctype_base::cntrl;
    if (u_isprint(c)) mask |= std::ctype_base::print;
    if (u_isgraph(c) && !(mask & std::ctype_base::alpha)) mask |= std::ctype_base::punct;
    return mask;
}

UTF16Char MapCase(UTF16Char inUnit, bool inUpper) {
    if (inUnit >= 0xD800 && inUnit <= 0xDFFF) return inUnit;
    const UChar32 mapped = inUpper ? u_toupper(inUnit) : u_tolower(inUnit);
    return mapped <= 0xFFFF ? static_cast<UTF16Char>(mapped) : inUnit;
}

template <class Facet>
void AddIfMissing(std::locale& ioLocale, Facet* (*inMake)()) {
    if (!std::has_facet<Facet>(ioLocale)) ioLocale = std::locale(ioLocale, inMake());
}

} // namespace

namespace {

// The last locale that WithUTF16Facets completed, and its result: streams
// are made far more often than the global locale changes. Never destroyed,
// so that streams made during static destruction still work.
struct FacetCache {
    std::mutex mMutex;
    std::locale mBase = std::locale::classic();
    std::locale mResult = std::locale::classic();
};

FacetCache& Cache() {
    static FacetCache* const sCache = new FacetCache;
    return *sCache;
}

} // namespace

namespace {

// Formatting a number installs the locale's numeric cache on first use. Doing
// it once here, before the locale is handed to other threads, keeps every
// later use a plain read of a finished cache.
void InstallNumericCaches(const std::locale& inLocale) {
    std::basic_stringbuf<UTF16Char> buffer;
    std::basic_ostream<UTF16Char> out(&buffer);
    out.imbue(inLocale);
    out << 1L << ' ' << 1.5 << ' ' << std::boolalpha << true;
    std::basic_istream<UTF16Char> in(&buffer);
    in.imbue(inLocale);
    long number = 0;
    in >> number;
}

} // namespace

std::locale WithUTF16Facets(const std::locale& inBase) {
    if (inBase == std::locale::classic()) return UTF16Locale();
    FacetCache& cache = Cache();
    {
        std::lock_guard<std::mutex> lock(cache.mMutex);
        if (inBase == cache.mBase) return cache.mResult;
    }
    if (HasUTF16Facets(inBase)) return inBase;
    std::locale result = inBase;
    AddIfMissing<std::ctype<UTF16Char>>(result, [] { return new std::ctype<UTF16Char>; });
    AddIfMissing<std::numpunct<UTF16Char>>(result, [] { return new std::numpunct<UTF16Char>; });
    AddIfMissing<std::num_put<UTF16Char>>(result, [] { return new std::num_put<UTF16Char>; });
    AddIfMissing<std::num_get<UTF16Char>>(result, [] { return new std::num_get<UTF16Char>; });
    InstallNumericCaches(result);
    std::lock_guard<std::mutex> lock(cache.mMutex);
    cache.mBase = inBase;
    cache.mResult = result;
    return result;
}

const std::locale& UTF16Locale() {
    static const std::locale* const sLocale = [] {
        std::locale result = std::locale::classic();
        result = std::locale(result, new std::ctype<UTF16Char>);
        result = std::locale(result, new std::numpunct<UTF16Char>);
        result = std::locale(result, new std::num_put<UTF16Char>);
        result = std::locale(result, new std::num_get<UTF16Char>);
        InstallNumericCaches(result);
        return new std::locale(result);
    }();
    return *sLocale;
}

bool HasUTF16Facets(const std::locale& inLocale) {
    return std::has_facet<std::ctype<UTF16Char>>(inLocale) && std::has_facet<std::numpunct<UTF16Char>>(inLocale) &&
           std::has_facet<std::num_put<UTF16Char>>(inLocale) && std::has_facet<std::num_get<UTF16Char>>(inLocale);
}

} // namespace nuvacore

#if defined(__GLIBCXX__)
namespace std {

template <>
ctype<unsigned short>::~ctype() {}

template <>
bool ctype<unsigned short>::do_is(mask inMask, char_type inUnit) const {
    return (nuvacore::MaskOf(inUnit) & inMask) != 0;
}

template <>
const unsigned short* ctype<unsigned short>::do_is(const char_type* inLow, const char_type* inHigh,
                                                   mask* outMasks) const {
    for (; inLow < inHigh; ++inLow, ++outMasks) *outMasks = nuvacore::MaskOf(*inLow);
    return inHigh;
}

template <>
const unsigned short* ctype<unsigned short>::do_scan_is(mask inMask, const char_type* inLow,
                                                        const char_type* inHigh) const {
    while (inLow < inHigh && !(nuvacore::MaskOf(*inLow) & inMask)) ++inLow;
    return inLow;
}

template <>
const unsigned short* ctype<unsigned short>::do_scan_not(mask inMask, const char_type* inLow,
                                                         const char_type* inHigh) const {
    while (inLow < inHigh && (nuvacore::MaskOf(*inLow) & inMask)) ++inLow;
    return inLow;
}

template <>
unsigned short ctype<unsigned short>::do_toupper(char_type inUnit) const {
    return nuvacore::MapCase(inUnit, true);
}

template <>
const unsigned short* ctype<unsigned short>::do_toupper(char_type* ioLow, const char_type* inHigh) const {
    for (; ioLow < inHigh; ++ioLow) *ioLow = nuvacore::MapCase(*ioLow, true);
    return inHigh;
}

template <>
unsigned short ctype<unsigned short>::do_tolower(char_type inUnit) const {
    return nuvacore::MapCase(inUnit, false);
}

template <>
const unsigned short* ctype<unsigned short>::do_tolower(char_type* ioLow, const char_type* inHigh) const {
    for (; ioLow < inHigh; ++ioLow) *ioLow = nuvacore::MapCase(*ioLow, false);
    return inHigh;
}

// A byte widens to the unit of the same value (Latin-1), and narrowing is
// its inverse; units above 0xFF narrow to the default.
template <>
unsigned short ctype<unsigned short>::do_widen(char inByte) const {
    return static_cast<unsigned char>(inByte);
}

template <>
const char* ctype<unsigned short>::do_widen(const char* inLow, const char* inHigh, char_type* outUnits) const {
    for (; inLow < inHigh; ++inLow, ++outUnits) *outUnits = static_cast<unsigned char>(*inLow);
    return inHigh;
}

template <>
char ctype<unsigned short>::do_narrow(char_type inUnit, char inDefault) const {
    return inUnit <= 0xFF ? static_cast<char>(inUnit) : inDefault;
}

template <>
const unsigned short* ctype<unsigned short>::do_narrow(const char_type* inLow, const char_type* inHigh, char inDefault,
                                                       char* outBytes) const {
    for (; inLow < inHigh; ++inLow, ++outBytes) *outBytes = *inLow <= 0xFF ? static_cast<char>(*inLow) : inDefault;
    return inHigh;
}

// The punctuation of the "C" locale, as libstdc++ sets it up for char.
template <>
void numpunct<unsigned short>::_M_initialize_numpunct(__c_locale) {
    static const unsigned short kTrue[] = {'t', 'r', 'u', 'e', 0};
    static const unsigned short kFalse[] = {'f', 'a', 'l', 's', 'e', 0};
    if (!_M_data) _M_data = new __numpunct_cache<unsigned short>;
    _M_data->_M_grouping = "";
    _M_data->_M_grouping_size = 0;
    _M_data->_M_use_grouping = false;
    _M_data->_M_decimal_point = '.';
    _M_data->_M_thousands_sep = ',';
    for (size_t i = 0; i < __num_base::_S_oend; ++i)
        _M_data->_M_atoms_out[i] = static_cast<unsigned char>(__num_base::_S_atoms_out[i]);
    for (size_t i = 0; i < __num_base::_S_iend; ++i)
        _M_data->_M_atoms_in[i] = static_cast<unsigned char>(__num_base::_S_atoms_in[i]);
    _M_data->_M_truename = kTrue;
    _M_data->_M_truename_size = 4;
    _M_data->_M_falsename = kFalse;
    _M_data->_M_falsename_size = 5;
}

template <>
numpunct<unsigned short>::~numpunct() {
    delete _M_data;
}

} // namespace std
#else
#error "The UTF-16 stream facets are written for libstdc++."
#endif
