// The language table: codes, identifiers, resource folders and code pages.
#include "TeskLanguage.h"

#include <gtest/gtest.h>

#include "TeskStringConversions.h"

using namespace Tesk;

namespace {

// One setting with the results expected from the four getters that read it.
struct LanguageCase {
    const char* mSet;  // given to SetLanguageString
    UInt16 mID;
    const char* mCode;
    const char* mFolder;
    UInt32 mCodePage;
};

// A number is read as a decimal identifier: 1041 is 0x0411. Leading spaces and trailing letters
// are tolerated, but 70000 does not fit 16 bits and gives 0. Codes are case-sensitive, so "en_us"
// is unknown and falls back to English with identifier 0. A known code may still use the English
// folder.
const LanguageCase kCases[] = {
    {"en_US", 0x0409, "en_US", "English", 10000}, {"zh_CN", 0x0804, "zh_CN", "Chinese", 936},
    {"1041", 0x0411, "ja_JP", "Japanese", 932},   {"en_us", 0, "en_US", "English", 10000},
    {"nl_NL", 0x0413, "nl_NL", "English", 10000}, {"ko_KR", 0x0412, "ko_KR", "Korean", 949},
    {"ru_RU", 0x0419, "ru_RU", "Russian", 866},   {"zh_TW", 0x0404, "zh_TW", "English", 10000},
    {"pt_BR", 0x0416, "pt_BR", "Portuguese", 10000}, {"  1031xyz", 0x0407, "de_DE", "German", 10000},
    {"70000", 0, "en_US", "English", 10000},      {"", 0, "en_US", "English", 10000},
};

} // namespace

TEST(Language, CodesIdentifiersFoldersAndCodePages) {
    for (const LanguageCase& item : kCases) {
        // The language is global state, so each row replaces the one before.
        SetLanguageString(MakeString(item.mSet));
        EXPECT_EQ(GetLanguageID(), item.mID) << item.mSet;
        EXPECT_EQ(MakeStdString(GetLanguageString()), item.mCode) << item.mSet;
        EXPECT_EQ(GetLanguageResourceName(), item.mFolder) << item.mSet;
        EXPECT_EQ(GetConversionCodePage(), item.mCodePage) << item.mSet;
    }
}

TEST(Language, IdentifierWithoutCodeOrFolder) {
    // The sublanguage sits above the low ten bits: 3 << 10 is 0x0C00, and with 0x0C that makes
    // 0x0C0C.
    SetLanguageID((kSubLanguage_French_Canadian << 10) | kLanguage_French);
    EXPECT_EQ(GetLanguageID(), 0x0C0C);
    EXPECT_EQ(GetPrimaryLanguageID(), 0x0C);
    EXPECT_EQ(MakeStdString(GetLanguageString()), "en_US");
    EXPECT_EQ(GetLanguageResourceName(), "English");
}

TEST(Language, Locales) {
    EXPECT_EQ(Locale::GetValueFromDisplayString(String()), 0.0);
    EXPECT_EQ(Locale::GetValueFromDisplayString(MakeString("2.5")), 2.5);
    EXPECT_EQ(Locale::Default().name(), "C");
    EXPECT_EQ(&Locale::Default(), &Locale::Default());
    // Initialize must leave the global C++ locale at "C".
    Locale::Initialize();
    EXPECT_EQ(std::locale().name(), "C");
    (void)Locale::Native().name();
}
