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
// ICU's IBM-derived tables of 932 and 866 exchange three control codes
// (0x1A, 0x1C, 0x7F), which Windows maps to themselves; and Windows reads
// five single bytes of 932 that ICU leaves unmapped.
struct SingleByte {
    unsigned char mByte;
    UChar mUnit;
};
constexpr SingleByte kWindows932Extras[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

struct Adjustments {
    bool mIBMControls = false;
    const SingleByte* mExtras = nullptr;
    std::size_t mExtraCount = 0;
};

// ICU reads 0x1A as U+001C, 0x1C as U+007F and 0x7F as U+001A.
UChar WindowsControlOf(UChar inICUUnit) {
    switch (inICUUnit) {
    case 0x001C: return 0x001A;
    case 0x007F: return 0x001C;
    case 0x001A: return 0x007F;
    default: return inICUUnit;
    }
}
UChar ICUControlOf(UChar inWindowsUnit) {
    switch (inWindowsUnit) {
    case 0x001A: return 0x001C;
    case 0x001C: return 0x007F;
    case 0x007F: return 0x001A;
    default: return inWindowsUnit;
    }
}

// Reads a single byte that ICU left unmapped when the adjustments know it;
// stops the conversion at anything else.
void ToUnicodeExtras(const void* inContext, UConverterToUnicodeArgs* ioArgs, const char* inBytes, int32_t inLength,
                     UConverterCallbackReason inReason, UErrorCode* ioStatus) {
    if (inReason > UCNV_IRREGULAR || inLength != 1) return;
    const Adjustments& adjustments = *static_cast<const Adjustments*>(inContext);
    for (std::size_t index = 0; index < adjustments.mExtraCount; ++index) {
        if (adjustments.mExtras[index].mByte == static_cast<unsigned char>(inBytes[0])) {
            *ioStatus = U_ZERO_ERROR;
            ucnv_cbToUWriteUChars(ioArgs, &adjustments.mExtras[index].mUnit, 1, 0, ioStatus);
            return;
        }
    }
}

void FromUnicodeExtras(const void* inContext, UConverterFromUnicodeArgs* ioArgs, const UChar*, int32_t,
                       UChar32 inCodePoint, UConverterCallbackReason inReason, UErrorCode* ioStatus) {
    if (inReason > UCNV_IRREGULAR) return;
    const Adjustments& adjustments = *static_cast<const Adjustments*>(inContext);
    for (std::size_t index = 0; index < adjustments.mExtraCount; ++index) {
        if (adjustments.mExtras[index].mUnit == inCodePoint) {
            *ioStatus = U_ZERO_ERROR;
            const char byte = static_cast<char>(adjustments.mExtras[index].mByte);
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
    switch (inCodePage) {
    case 932: return {"ibm-943_P15A-2003", {true, kWindows932Extras, sizeof kWindows932Extras / sizeof *kWindows932Extras}};
    case 936: return {"windows-936-2000", {}};
    case 949: return {"windows-949-2000", {}};
    case 866: return {"ibm-866_P100-1995", {true, nullptr, 0}};
    case 10000: return {"macos-0_2-10.2", {}};
    default: return {"windows-" + std::to_string(inCodePage), {}};
    }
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

bool ToUnicode16(const Encoding& inEncoding, const char* inBytes, std::size_t inLength, String& outText) {
    Converter converter(inEncoding);
    if (converter.Get() == nullptr || inLength > 0x3FFFFFFF) return false;
    // A byte never gives more than two units in these encodings.
    String text(inLength * 2 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t units = ucnv_toUChars(converter.Get(), reinterpret_cast<UChar*>(&text[0]), int32_t(text.size()),
                                        inBytes, int32_t(inLength), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return false;
    text.resize(std::size_t(units));
    if (inEncoding.mAdjustments.mIBMControls)
        for (StringChar& unit : text) unit = WindowsControlOf(unit);
    outText.swap(text);
    return true;
}

bool FromUnicode16(const Encoding& inEncoding, const StringChar* inUnits, std::size_t inLength, StdString& outText) {
    Converter converter(inEncoding);
    if (converter.Get() == nullptr || inLength > 0x1FFFFFFF) return false;
    String adjusted;
    if (inEncoding.mAdjustments.mIBMControls) {
        adjusted.assign(inUnits, inLength);
        for (StringChar& unit : adjusted) unit = ICUControlOf(unit);
        inUnits = adjusted.data();
    }
    const std::size_t room = inLength * std::size_t(ucnv_getMaxCharSize(converter.Get())) + 1;
    StdString text(room, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t bytes = ucnv_fromUChars(converter.Get(), &text[0], int32_t(text.size()),
                                          reinterpret_cast<const UChar*>(inUnits), int32_t(inLength), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return false;
    text.resize(std::size_t(bytes));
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
