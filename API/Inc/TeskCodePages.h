// Conversions between UTF-16 and 8-bit text in a Windows code page: the one
// of the user-interface language (TeskLanguage.h), or UTF-8 for an
// application of type 1. Each code page is taken in its Windows form: 932 is
// Shift-JIS with the NEC and IBM extensions, 936 GBK, 949 Unified Hangul Code,
// 866 the DOS Cyrillic page, 10000 Mac Roman; the DOS pages (437, 720, 737,
// 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 865, 866, 869) keep 0x1A,
// 0x1C and 0x7F as the controls of the same number; 28591 is ISO 8859-1; any
// other Windows code page number that the converter library knows works too.
// A character is written only in a form that reads back as itself (no
// best-fit substitutes).
#pragma once

#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {
namespace StringUtils {

// The code-page text (up to its first zero byte) as UTF-16. Text that the
// code page cannot read, or a code page nobody knows, is read as UTF-8.
// Empty text gives empty text without looking at the language.
TESK_API String CodePageMultiByteToUnicode16(const StdString& inText);
// The text in the code page (up to its first zero unit); the empty string
// when the code page cannot hold a character of it.
TESK_API StdString Unicode16ToCodePageMultiByte(const String& inText);

//@{
// The same conversions for an explicit Windows code page number. False (the
// output unchanged) when the code page is unknown or the text does not
// convert; zero bytes and units are converted like any other.
TESK_API bool ConvertCodePageToUnicode16(UInt32 inCodePage, const StdString& inText, String& outText);
TESK_API bool ConvertUnicode16ToCodePage(UInt32 inCodePage, const String& inText, StdString& outText);
//@}
// True when the converter library knows inCodePage.
TESK_API bool IsCodePageKnown(UInt32 inCodePage);

} // namespace StringUtils
} // namespace Tesk
