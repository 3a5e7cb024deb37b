// The user-interface language and the process's locales.
//
// The language is one 16-bit identifier in the Windows scheme: the primary
// language in bits 0-9, the sub-language in bits 10-15. It is read once, on
// the first GetLanguageID, from the string value "Language" under the
// application's base key in the user's preferences (English, United States,
// 0x0409, when there is none), unless the application sets it first. From it
// come the language code ("de_DE"), the folder of localized resources
// ("German") and the Windows code page of 8-bit text (932, 936, 949, 866, or
// 10000 for the Western default).
#pragma once

#include <locale>

#include "TeskConfig.h"
#include "TeskTypes.h"

namespace Tesk {

//@{
// Primary languages (bits 0-9 of a language identifier).
constexpr UInt16 kLanguage_Invariant = 0x7F;
constexpr UInt16 kLanguage_Afrikaans = 0x36;
constexpr UInt16 kLanguage_Albanian = 0x1C;
constexpr UInt16 kLanguage_Arabic = 0x01;
constexpr UInt16 kLanguage_Armenian = 0x2B;
constexpr UInt16 kLanguage_Assamese = 0x4D;
constexpr UInt16 kLanguage_Azeri = 0x2C;
constexpr UInt16 kLanguage_Basque = 0x2D;
constexpr UInt16 kLanguage_Belarusian = 0x23;
constexpr UInt16 kLanguage_Bengali = 0x45;
constexpr UInt16 kLanguage_Bulgarian = 0x02;
constexpr UInt16 kLanguage_Catalan = 0x03;
constexpr UInt16 kLanguage_Chinese = 0x04;
constexpr UInt16 kLanguage_Croatian = 0x1A;
constexpr UInt16 kLanguage_Czech = 0x05;
constexpr UInt16 kLanguage_Danish = 0x06;
constexpr UInt16 kLanguage_Divehi = 0x65;
constexpr UInt16 kLanguage_Dutch = 0x13;
constexpr UInt16 kLanguage_English = 0x09;
constexpr UInt16 kLanguage_Estonian = 0x25;
constexpr UInt16 kLanguage_Faeroese = 0x38;
constexpr UInt16 kLanguage_Farsi = 0x29;
constexpr UInt16 kLanguage_Finnish = 0x0B;
constexpr UInt16 kLanguage_French = 0x0C;
constexpr UInt16 kLanguage_Galician = 0x56;
constexpr UInt16 kLanguage_Georgian = 0x37;
constexpr UInt16 kLanguage_German = 0x07;
constexpr UInt16 kLanguage_Greek = 0x08;
constexpr UInt16 kLanguage_Gujarati = 0x47;
constexpr UInt16 kLanguage_Hebrew = 0x0D;
constexpr UInt16 kLanguage_Hindi = 0x39;
constexpr UInt16 kLanguage_Hungarian = 0x0E;
constexpr UInt16 kLanguage_Icelandic = 0x0F;
constexpr UInt16 kLanguage_Indonesian = 0x21;
constexpr UInt16 kLanguage_Italian = 0x10;
constexpr UInt16 kLanguage_Japanese = 0x11;
constexpr UInt16 kLanguage_Kannada = 0x4B;
constexpr UInt16 kLanguage_Kashmiri = 0x60;
constexpr UInt16 kLanguage_Kazak = 0x3F;
constexpr UInt16 kLanguage_Konkani = 0x57;
constexpr UInt16 kLanguage_Korean = 0x12;
constexpr UInt16 kLanguage_Kyrgyz = 0x40;
constexpr UInt16 kLanguage_Latvian = 0x26;
constexpr UInt16 kLanguage_Lithuanian = 0x27;
constexpr UInt16 kLanguage_Macedonian = 0x2F;
constexpr UInt16 kLanguage_Malay = 0x3E;
constexpr UInt16 kLanguage_Malayalam = 0x4C;
constexpr UInt16 kLanguage_Manipuri = 0x58;
constexpr UInt16 kLanguage_Marathi = 0x4E;
constexpr UInt16 kLanguage_Mongolian = 0x50;
constexpr UInt16 kLanguage_Nepali = 0x61;
constexpr UInt16 kLanguage_Norwegian = 0x14;
constexpr UInt16 kLanguage_Oriya = 0x48;
constexpr UInt16 kLanguage_Polish = 0x15;
constexpr UInt16 kLanguage_Portuguese = 0x16;
constexpr UInt16 kLanguage_Punjabi = 0x46;
constexpr UInt16 kLanguage_Romanian = 0x18;
constexpr UInt16 kLanguage_Russian = 0x19;
constexpr UInt16 kLanguage_Sanskrit = 0x4F;
constexpr UInt16 kLanguage_Serbian = 0x1A;
constexpr UInt16 kLanguage_Sindhi = 0x59;
constexpr UInt16 kLanguage_Slovak = 0x1B;
constexpr UInt16 kLanguage_Slovenian = 0x24;
constexpr UInt16 kLanguage_Spanish = 0x0A;
constexpr UInt16 kLanguage_Swahili = 0x41;
constexpr UInt16 kLanguage_Swedish = 0x1D;
constexpr UInt16 kLanguage_Syriac = 0x5A;
constexpr UInt16 kLanguage_Tamil = 0x49;
constexpr UInt16 kLanguage_Tatar = 0x44;
constexpr UInt16 kLanguage_Telugu = 0x4A;
constexpr UInt16 kLanguage_Thai = 0x1E;
constexpr UInt16 kLanguage_Turkish = 0x1F;
constexpr UInt16 kLanguage_Ukrainian = 0x22;
constexpr UInt16 kLanguage_Urdu = 0x20;
constexpr UInt16 kLanguage_Uzbek = 0x43;
constexpr UInt16 kLanguage_Vietnamese = 0x2A;
//@}

//@{
// Sub-languages (bits 10-15, shifted: identifier = sub-language << 10 | primary language).
constexpr UInt16 kSubLanguage_Neutral = 0x00;
constexpr UInt16 kSubLanguage_Default = 0x01;
constexpr UInt16 kSubLanguage_Sys_Default = 0x02;
constexpr UInt16 kSubLanguage_Arabic_Saudi_Arabia = 0x01;
constexpr UInt16 kSubLanguage_Arabic_Iraq = 0x02;
constexpr UInt16 kSubLanguage_Arabic_Egypt = 0x03;
constexpr UInt16 kSubLanguage_Arabic_Libya = 0x04;
constexpr UInt16 kSubLanguage_Arabic_Algeria = 0x05;
constexpr UInt16 kSubLanguage_Arabic_Morocco = 0x06;
constexpr UInt16 kSubLanguage_Arabic_Tunisia = 0x07;
constexpr UInt16 kSubLanguage_Arabic_Oman = 0x08;
constexpr UInt16 kSubLanguage_Arabic_Yemen = 0x09;
constexpr UInt16 kSubLanguage_Arabic_Syria = 0x0A;
constexpr UInt16 kSubLanguage_Arabic_Jordan = 0x0B;
constexpr UInt16 kSubLanguage_Arabic_Lebanon = 0x0C;
constexpr UInt16 kSubLanguage_Arabic_Kuwait = 0x0D;
constexpr UInt16 kSubLanguage_Arabic_Uae = 0x0E;
constexpr UInt16 kSubLanguage_Arabic_Bahrain = 0x0F;
constexpr UInt16 kSubLanguage_Arabic_Qatar = 0x10;
constexpr UInt16 kSubLanguage_Azeri_Latin = 0x01;
constexpr UInt16 kSubLanguage_Azeri_Cyrillic = 0x02;
constexpr UInt16 kSubLanguage_Chinese_Traditional = 0x01;
constexpr UInt16 kSubLanguage_Chinese_Simplified = 0x02;
constexpr UInt16 kSubLanguage_Chinese_Hongkong = 0x03;
constexpr UInt16 kSubLanguage_Chinese_Singapore = 0x04;
constexpr UInt16 kSubLanguage_Chinese_Macau = 0x05;
constexpr UInt16 kSubLanguage_Dutch = 0x01;
constexpr UInt16 kSubLanguage_Dutch_Belgian = 0x02;
constexpr UInt16 kSubLanguage_English_US = 0x01;
constexpr UInt16 kSubLanguage_English_UK = 0x02;
constexpr UInt16 kSubLanguage_English_Aus = 0x03;
constexpr UInt16 kSubLanguage_English_Can = 0x04;
constexpr UInt16 kSubLanguage_English_NZ = 0x05;
constexpr UInt16 kSubLanguage_English_Eire = 0x06;
constexpr UInt16 kSubLanguage_English_South_Africa = 0x07;
constexpr UInt16 kSubLanguage_English_Jamaica = 0x08;
constexpr UInt16 kSubLanguage_English_Caribbean = 0x09;
constexpr UInt16 kSubLanguage_English_Belize = 0x0A;
constexpr UInt16 kSubLanguage_English_Trinidad = 0x0B;
constexpr UInt16 kSubLanguage_English_Zimbabwe = 0x0C;
constexpr UInt16 kSubLanguage_English_Philippines = 0x0D;
constexpr UInt16 kSubLanguage_French = 0x01;
constexpr UInt16 kSubLanguage_French_Belgian = 0x02;
constexpr UInt16 kSubLanguage_French_Canadian = 0x03;
constexpr UInt16 kSubLanguage_French_Swiss = 0x04;
constexpr UInt16 kSubLanguage_French_Luxembourg = 0x05;
constexpr UInt16 kSubLanguage_French_Monaco = 0x06;
constexpr UInt16 kSubLanguage_German = 0x01;
constexpr UInt16 kSubLanguage_German_Swiss = 0x02;
constexpr UInt16 kSubLanguage_German_Austrian = 0x03;
constexpr UInt16 kSubLanguage_German_Luxembourg = 0x04;
constexpr UInt16 kSubLanguage_German_Liechtenstein = 0x05;
constexpr UInt16 kSubLanguage_Italian = 0x01;
constexpr UInt16 kSubLanguage_Italian_Swiss = 0x02;
constexpr UInt16 kSubLanguage_Kashmiri_Sasia = 0x02;
constexpr UInt16 kSubLanguage_Kashmiri_India = 0x02;
constexpr UInt16 kSubLanguage_Korean = 0x01;
constexpr UInt16 kSubLanguage_Lithuanian = 0x01;
constexpr UInt16 kSubLanguage_Malay_Malaysia = 0x01;
constexpr UInt16 kSubLanguage_Malay_Brunei_Darussalam = 0x02;
constexpr UInt16 kSubLanguage_Nepali_India = 0x02;
constexpr UInt16 kSubLanguage_Norwegian_Bokmal = 0x01;
constexpr UInt16 kSubLanguage_Norwegian_Nynorsk = 0x02;
constexpr UInt16 kSubLanguage_Portuguese = 0x02;
constexpr UInt16 kSubLanguage_Portuguese_Brazilian = 0x01;
constexpr UInt16 kSubLanguage_Serbian_Latin = 0x02;
constexpr UInt16 kSubLanguage_Serbian_Cyrillic = 0x03;
constexpr UInt16 kSubLanguage_Spanish = 0x01;
constexpr UInt16 kSubLanguage_Spanish_Mexican = 0x02;
constexpr UInt16 kSubLanguage_Spanish_Modern = 0x03;
constexpr UInt16 kSubLanguage_Spanish_Guatemala = 0x04;
constexpr UInt16 kSubLanguage_Spanish_Costa_Rica = 0x05;
constexpr UInt16 kSubLanguage_Spanish_Panama = 0x06;
constexpr UInt16 kSubLanguage_Spanish_Dominican_Republic = 0x07;
constexpr UInt16 kSubLanguage_Spanish_Venezuela = 0x08;
constexpr UInt16 kSubLanguage_Spanish_Colombia = 0x09;
constexpr UInt16 kSubLanguage_Spanish_Peru = 0x0A;
constexpr UInt16 kSubLanguage_Spanish_Argentina = 0x0B;
constexpr UInt16 kSubLanguage_Spanish_Ecuador = 0x0C;
constexpr UInt16 kSubLanguage_Spanish_Chile = 0x0D;
constexpr UInt16 kSubLanguage_Spanish_Uruguay = 0x0E;
constexpr UInt16 kSubLanguage_Spanish_Paraguay = 0x0F;
constexpr UInt16 kSubLanguage_Spanish_Bolivia = 0x10;
constexpr UInt16 kSubLanguage_Spanish_El_Salvador = 0x11;
constexpr UInt16 kSubLanguage_Spanish_Honduras = 0x12;
constexpr UInt16 kSubLanguage_Spanish_Nicaragua = 0x13;
constexpr UInt16 kSubLanguage_Spanish_Puerto_Rico = 0x14;
constexpr UInt16 kSubLanguage_Swedish = 0x01;
constexpr UInt16 kSubLanguage_Swedish_Finland = 0x02;
constexpr UInt16 kSubLanguage_Urdu_Pakistan = 0x01;
constexpr UInt16 kSubLanguage_Urdu_India = 0x02;
constexpr UInt16 kSubLanguage_Uzbek_Latin = 0x01;
constexpr UInt16 kSubLanguage_Uzbek_Cyrillic = 0x02;
//@}

// The current language identifier; the first call reads it from the registry.
TESK_API UInt16 GetLanguageID();
// Sets the identifier; the registry is not read afterwards.
TESK_API void SetLanguageID(unsigned short inLanguageID);
// Sets the identifier from a language code ("en_US", "de_DE", "fr_FR",
// "it_IT", "ja_JP", "es_ES", "nl_NL", "sv_SE", "cs_CZ", "ko_KR", "pl_PL",
// "pt_BR", "ru_RU", "tr_TR", "zh_CN", "zh_TW", compared case-sensitively) or
// from a decimal number ("1041"); any other text gives 0.
TESK_API void SetLanguageString(String const& inCode);
// GetLanguageID() & 0x3FF.
TESK_API UInt16 GetPrimaryLanguageID();
// The code of the current language; "en_US" for a language without one.
TESK_API String GetLanguageString();
// The folder name of the current language's localized resources; "English"
// for a language without a folder of its own.
TESK_API StdString GetLanguageResourceName();
// The Windows code page of the current language's 8-bit text: 932 (Japanese),
// 866 (Russian), 949 (Korean), 936 (Chinese, Simplified), else 10000.
TESK_API UInt32 GetConversionCodePage();

namespace Locale {
// Installs the default locale as the process's global locale.
TESK_API void Initialize();
// A copy of the classic "C" locale, made on first use.
TESK_API std::locale const& Default();
// The locale the environment names, or "C" when it cannot be made.
TESK_API std::locale const& Native();
// 0.0 for empty text; otherwise the number the text starts with (trailing
// text allowed), 0.0 when it starts with none.
TESK_API double GetValueFromDisplayString(String const& inText);
} // namespace Locale

} // namespace Tesk
