// Code-page text to and from UTF-16 through ICU converters, each Windows code
// page in its Windows form.
#include "TeskCodePages.h"

#include <cstring>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include "Kivo/Application.h"
#include "Platform/TextEncoding.h"

#include "TeskLanguage.h"
#include "TeskStringConversions.h"

namespace Tesk {
namespace StringUtils {

namespace {

// Where ICU's table of a code page differs from what Windows does with it.
// A substitution is a byte that both read, as different characters; an
// extra is a single byte that Windows reads and ICU leaves unmapped.
struct Substitution {
    UChar mWindowsUnit;
    UChar mICUUnit;
};
struct SingleByte {
    unsigned char mByte;
    UChar mUnit;
};

// A constant array seen as a range; empty by default.
template <typename T>
struct Table {
    const T* mBegin = nullptr;
    const T* mEnd = nullptr;
    Table() = default;
    template <std::size_t N>
    constexpr Table(const T (&inItems)[N]) : mBegin(inItems), mEnd(inItems + N) {}
    const T* begin() const { return mBegin; }
    const T* end() const { return mEnd; }
};

// ICU's IBM-derived tables of the DOS pages (and of 932) exchange three
// control codes, which Windows maps to themselves: ICU reads 0x1A as U+001C,
// 0x1C as U+007F and 0x7F as U+001A.
constexpr Substitution kDOSControls[] = {{0x001A, 0x001C}, {0x001C, 0x007F}, {0x007F, 0x001A}};
// 437, 860, 861, 862, 863 and 865 hold the micro sign at 0xE6, where ICU reads Greek mu.
constexpr Substitution kDOSMicro[] = {{0x001A, 0x001C}, {0x001C, 0x007F}, {0x007F, 0x001A}, {0x00B5, 0x03BC}};
// 869 holds the middle dot at 0x88 and the Greek tonos at 0xEF, where ICU
// reads the Greek ano teleia and the acute accent.
constexpr Substitution kDOSGreek[] = {
    {0x001A, 0x001C}, {0x001C, 0x007F}, {0x007F, 0x001A}, {0x00B7, 0x0387}, {0x0384, 0x00B4}};

// Windows reads five single bytes of 932 that ICU leaves unmapped, the eight
// unused bytes of 720 as the C1 controls of the same number, and 0xAA of 852
// as the not sign.
constexpr SingleByte kWindows932Extras[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
constexpr SingleByte kWindows720Extras[] = {{0x80, 0x0080}, {0x81, 0x0081}, {0x84, 0x0084}, {0x86, 0x0086},
                                            {0x8D, 0x008D}, {0x8E, 0x008E}, {0x8F, 0x008F}, {0x90, 0x0090}};
constexpr SingleByte kWindows852Extras[] = {{0xAA, 0x00AC}};

struct Adjustments {
    Table<Substitution> mSubstitutions;
    Table<SingleByte> mExtras;
    // ICU refuses control bytes, '\' and '~' outside a shifted run of
    // UTF-7, which Windows reads as themselves.
    bool mDirectASCII = false;
};

// Substitutions only name characters that one single byte reads as, so a
// unit can be exchanged wherever it stands in the text.
UChar WindowsUnitOf(const Adjustments& inAdjustments, UChar inICUUnit) {
    for (const Substitution& item : inAdjustments.mSubstitutions)
        if (item.mICUUnit == inICUUnit) return item.mWindowsUnit;
    return inICUUnit;
}
// The unit to hand ICU for a Windows unit; U+FFFF, which no code page holds,
// for a character that only ICU's table has.
UChar ICUUnitOf(const Adjustments& inAdjustments, UChar inWindowsUnit) {
    for (const Substitution& item : inAdjustments.mSubstitutions)
        if (item.mWindowsUnit == inWindowsUnit) return item.mICUUnit;
    for (const Substitution& item : inAdjustments.mSubstitutions)
        if (item.mICUUnit == inWindowsUnit) return 0xFFFF;
    return inWindowsUnit;
}

// Reads a single byte that ICU left unmapped when the adjustments know it;
// stops the conversion at anything else.
void ToUnicodeExtras(const void* inContext, UConverterToUnicodeArgs* ioArgs, const char* inBytes, int32_t inLength,
                     UConverterCallbackReason inReason, UErrorCode* ioStatus) {
    if (inReason > UCNV_IRREGULAR || inLength != 1) return;
    const Adjustments& adjustments = *static_cast<const Adjustments*>(inContext);
    const unsigned char byte = static_cast<unsigned char>(inBytes[0]);
    for (const SingleByte& extra : adjustments.mExtras) {
        if (extra.mByte == byte) {
            *ioStatus = U_ZERO_ERROR;
            ucnv_cbToUWriteUChars(ioArgs, &extra.mUnit, 1, 0, ioStatus);
            return;
        }
    }
    if (adjustments.mDirectASCII && byte < 0x80 && byte != '+') {
        const UChar unit = byte;
        *ioStatus = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(ioArgs, &unit, 1, 0, ioStatus);
    }
}

void FromUnicodeExtras(const void* inContext, UConverterFromUnicodeArgs* ioArgs, const UChar*, int32_t,
                       UChar32 inCodePoint, UConverterCallbackReason inReason, UErrorCode* ioStatus) {
    if (inReason > UCNV_IRREGULAR) return;
    const Adjustments& adjustments = *static_cast<const Adjustments*>(inContext);
    for (const SingleByte& extra : adjustments.mExtras) {
        if (extra.mUnit == inCodePoint) {
            *ioStatus = U_ZERO_ERROR;
            const char byte = static_cast<char>(extra.mByte);
            ucnv_cbFromUWriteBytes(ioArgs, &byte, 1, 0, ioStatus);
            return;
        }
    }
}

// The ICU name of a Windows code page's own table, and how Windows differs
// from it. The five pages the language gives are named exactly (ICU's default
// aliases of some of them are other variants: plain Shift-JIS, GB2312, KS X
// 1001 without the extended syllables); any other number is tried as ICU's
// Windows alias.
struct Encoding {
    std::string mName;
    Adjustments mAdjustments;
};

Encoding EncodingOf(UInt32 inCodePage) {
    Adjustments adjustments;
    const char* name = nullptr;
    switch (inCodePage) {
    case 932:
        adjustments.mSubstitutions = kDOSControls;
        adjustments.mExtras = kWindows932Extras;
        name = "ibm-943_P15A-2003";
        break;
    case 936: name = "windows-936-2000"; break;
    case 949: name = "windows-949-2000"; break;
    case 10000: name = "macos-0_2-10.2"; break;
    case 65000:
        adjustments.mDirectASCII = true;
        name = "UTF-7";
        break;
    case 437: adjustments.mSubstitutions = kDOSMicro; name = "ibm-437_P100-1995"; break;
    case 720:
        adjustments.mSubstitutions = kDOSControls;
        adjustments.mExtras = kWindows720Extras;
        name = "ibm-720_P100-1997";
        break;
    case 737: adjustments.mSubstitutions = kDOSControls; name = "ibm-737_P100-1997"; break;
    case 775: adjustments.mSubstitutions = kDOSControls; name = "ibm-775_P100-1996"; break;
    case 850: adjustments.mSubstitutions = kDOSControls; name = "ibm-850_P100-1995"; break;
    case 852:
        adjustments.mSubstitutions = kDOSControls;
        adjustments.mExtras = kWindows852Extras;
        name = "ibm-852_P100-1995";
        break;
    case 855: adjustments.mSubstitutions = kDOSControls; name = "ibm-855_P100-1995"; break;
    case 857: adjustments.mSubstitutions = kDOSControls; name = "ibm-857_P100-1995"; break;
    case 858: adjustments.mSubstitutions = kDOSControls; name = "ibm-858_P100-1997"; break;
    case 861: adjustments.mSubstitutions = kDOSMicro; name = "ibm-861_P100-1995"; break;
    case 862: adjustments.mSubstitutions = kDOSMicro; name = "ibm-862_P100-1995"; break;
    case 866: adjustments.mSubstitutions = kDOSControls; name = "ibm-866_P100-1995"; break;
    case 869: adjustments.mSubstitutions = kDOSGreek; name = "ibm-869_P100-1995"; break;
    // Windows pages that ICU holds without a Windows alias.
    case 860: adjustments.mSubstitutions = kDOSMicro; name = "ibm-860_P100-1995"; break;
    case 863: adjustments.mSubstitutions = kDOSMicro; name = "ibm-863_P100-1995"; break;
    case 865: adjustments.mSubstitutions = kDOSMicro; name = "ibm-865_P100-1995"; break;
    case 28591: name = "ISO-8859-1"; break;
    default: return {"windows-" + std::to_string(inCodePage), adjustments};
    }
    return {name, adjustments};
}

// Owns one ICU converter; a converter serves one thread at a time, so each
// conversion opens its own (ICU keeps the shared tables cached). Conversion
// stops at the first sequence the code page cannot map, in both directions.
class Converter {
public:
    explicit Converter(const Encoding& inEncoding) {
        UErrorCode status = U_ZERO_ERROR;
        mConverter = ucnv_open(inEncoding.mName.c_str(), &status);
        if (U_FAILURE(status)) {
            if (mConverter != nullptr) ucnv_close(mConverter);
            mConverter = nullptr;
            return;
        }
        const void* context = &inEncoding.mAdjustments;
        ucnv_setToUCallBack(mConverter, &ToUnicodeExtras, context, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(mConverter, &FromUnicodeExtras, context, nullptr, nullptr, &status);
        ucnv_setFallback(mConverter, false);
    }
    ~Converter() {
        if (mConverter != nullptr) ucnv_close(mConverter);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    UConverter* Get() const { return mConverter; }

private:
    UConverter* mConverter = nullptr;
};

constexpr std::size_t kMaxCapacity = 0x7FFFFFFE;

// Runs one of ICU's whole-text conversions into outText, first with
// inGuess elements of room and, when ICU answers that it needs more, once
// more with exactly what it asked for (the call resets the converter itself).
template <typename Output, typename Convert>
bool ConvertWhole(std::size_t inGuess, Output& outText, Convert inConvert) {
    std::size_t room = inGuess < kMaxCapacity ? inGuess : kMaxCapacity;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Output text(room, typename Output::value_type(0));
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = inConvert(&text[0], int32_t(room), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
            if (length < 0 || std::size_t(length) >= kMaxCapacity) return false;
            room = std::size_t(length) + 1;
            continue;
        }
        if (U_FAILURE(status)) return false;
        text.resize(std::size_t(length));
        outText.swap(text);
        return true;
    }
    return false;
}

bool ToUnicode16(const Encoding& inEncoding, const char* inBytes, std::size_t inLength, String& outText) {
    Converter converter(inEncoding);
    if (converter.Get() == nullptr || inLength > kMaxCapacity) return false;
    String text;
    const bool converted = ConvertWhole(inLength + 1, text, [&](StringChar* outUnits, int32_t inRoom, UErrorCode* ioStatus) {
        return ucnv_toUChars(converter.Get(), reinterpret_cast<UChar*>(outUnits), inRoom, inBytes, int32_t(inLength),
                             ioStatus);
    });
    if (!converted) return false;
    for (StringChar& unit : text) unit = WindowsUnitOf(inEncoding.mAdjustments, unit);
    outText.swap(text);
    return true;
}

// ICU writes a few private-use characters as a byte that reads back as
// something else; Windows writes only what reads back as itself.
bool HasPrivateUse(const StringChar* inUnits, std::size_t inLength) {
    for (std::size_t index = 0; index < inLength; ++index) {
        const StringChar unit = inUnits[index];
        if ((unit >= 0xE000 && unit <= 0xF8FF) || (unit >= 0xDB80 && unit <= 0xDBFF)) return true;
    }
    return false;
}

bool FromUnicode16(const Encoding& inEncoding, const StringChar* inUnits, std::size_t inLength, StdString& outText) {
    Converter converter(inEncoding);
    if (converter.Get() == nullptr || inLength > kMaxCapacity) return false;
    const StringChar* units = inUnits;
    String adjusted;
    if (inEncoding.mAdjustments.mSubstitutions.begin() != inEncoding.mAdjustments.mSubstitutions.end()) {
        adjusted.assign(inUnits, inLength);
        for (StringChar& unit : adjusted) unit = ICUUnitOf(inEncoding.mAdjustments, unit);
        units = adjusted.data();
    }
    StdString text;
    const std::size_t guess = inLength * std::size_t(ucnv_getMaxCharSize(converter.Get())) + 1;
    const bool converted = ConvertWhole(guess, text, [&](char* outBytes, int32_t inRoom, UErrorCode* ioStatus) {
        return ucnv_fromUChars(converter.Get(), outBytes, inRoom, reinterpret_cast<const UChar*>(units),
                               int32_t(inLength), ioStatus);
    });
    if (!converted) return false;
    if (HasPrivateUse(inUnits, inLength)) {
        String back;
        if (!ToUnicode16(inEncoding, text.data(), text.size(), back) || back.compare(0, back.size(), inUnits, inLength) != 0)
            return false;
    }
    outText.swap(text);
    return true;
}

// The converter for the current language, or the application's own encoding.
Encoding CurrentEncoding() {
    if (Kivo::GetApplicationType() == 1) return {Platform::ApplicationTextEncodingName(), {}};
    return EncodingOf(GetConversionCodePage());
}

} // namespace

bool IsCodePageKnown(UInt32 inCodePage) { return Converter(EncodingOf(inCodePage)).Get() != nullptr; }

bool ConvertCodePageToUnicode16(UInt32 inCodePage, const StdString& inText, String& outText) {
    return ToUnicode16(EncodingOf(inCodePage), inText.data(), inText.size(), outText);
}

bool ConvertUnicode16ToCodePage(UInt32 inCodePage, const String& inText, StdString& outText) {
    return FromUnicode16(EncodingOf(inCodePage), inText.data(), inText.size(), outText);
}

String CodePageMultiByteToUnicode16(const StdString& inText) {
    if (inText.empty()) return String();
    // The text ends at its first zero byte, as a C string would.
    const std::size_t length = std::strlen(inText.c_str());
    String text;
    if (ToUnicode16(CurrentEncoding(), inText.c_str(), length, text)) return text;
    return MakeString(StdString(inText.c_str(), length));
}

StdString Unicode16ToCodePageMultiByte(const String& inText) {
    if (inText.empty()) return StdString();
    std::size_t length = 0;
    while (length < inText.size() && inText[length] != 0) ++length;
    StdString text;
    if (!FromUnicode16(CurrentEncoding(), inText.data(), length, text)) return StdString();
    return text;
}

} // namespace StringUtils
} // namespace Tesk
