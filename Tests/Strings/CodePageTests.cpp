// Code-page conversions checked against tables that Python's codecs made
// (Tests/Strings/CodePageTables/generate.py), independent of the ICU names
// the library chose; the language's choice of page; the UTF-8 fallback.
#include "TeskCodePages.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kivo/Application.h"
#include "TeskLanguage.h"
#include "TeskStringConversions.h"
#include "Fixtures/TextLiterals.h"

using namespace Tesk;
using namespace textliterals;

namespace {

struct Mapping {
    std::string mBytes;
    String mText;
    bool mRoundTrip;  // the codec writes the text back as these bytes
};

std::vector<Mapping> LoadTable(UInt32 inCodePage) {
    const char* root = std::getenv("TESK_TEST_SOURCE_DIR");
    std::ifstream in(std::string(root != nullptr ? root : ".") + "/Tests/Strings/CodePageTables/" +
                     std::to_string(inCodePage) + ".txt");
    std::vector<Mapping> table;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string bytes, points, flag;
        fields >> bytes >> points >> flag;
        Mapping mapping;
        mapping.mRoundTrip = flag == "R";
        for (std::size_t index = 0; index + 1 < bytes.size(); index += 2)
            mapping.mBytes.push_back(static_cast<char>(std::stoul(bytes.substr(index, 2), nullptr, 16)));
        std::istringstream list(points);
        std::string point;
        while (std::getline(list, point, ',')) {
            const unsigned long value = std::stoul(point, nullptr, 16);
            if (value >= 0x10000) {
                mapping.mText.push_back(static_cast<StringChar>(0xD800 + ((value - 0x10000) >> 10)));
                mapping.mText.push_back(static_cast<StringChar>(0xDC00 + ((value - 0x10000) & 0x3FF)));
            } else {
                mapping.mText.push_back(static_cast<StringChar>(value));
            }
        }
        table.push_back(mapping);
    }
    return table;
}

std::string Hex(const std::string& inBytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : inBytes) text += {kDigits[byte >> 4], kDigits[byte & 15]};
    return text;
}

std::string HexUnits(const String& inText) {
    std::string text;
    char unit[8];
    for (StringChar value : inText) {
        std::snprintf(unit, sizeof unit, "%04X ", unsigned(value));
        text += unit;
    }
    return text;
}

class CodePages : public ::testing::TestWithParam<UInt32> {};

} // namespace

// Every byte sequence of the table reads as Python's codec reads it; every
// character with one byte form is written in it, and every other character is
// written in a form that reads back as itself.
TEST_P(CodePages, AgreeWithAnIndependentTable) {
    const std::vector<Mapping> table = LoadTable(GetParam());
    ASSERT_GT(table.size(), 200u) << "table missing";
    int decodeMismatches = 0, encodeMismatches = 0;
    for (const Mapping& mapping : table) {
        String text;
        if (!StringUtils::ConvertCodePageToUnicode16(GetParam(), mapping.mBytes, text) || text != mapping.mText) {
            if (++decodeMismatches <= 10)
                ADD_FAILURE() << GetParam() << ": " << Hex(mapping.mBytes) << " reads as " << HexUnits(text);
        }
        StdString bytes;
        const bool written = StringUtils::ConvertUnicode16ToCodePage(GetParam(), mapping.mText, bytes);
        // A character with two byte forms must at least come back as itself.
        String back;
        const bool readBack = written && StringUtils::ConvertCodePageToUnicode16(GetParam(), bytes, back) && back == mapping.mText;
        if (!readBack || (mapping.mRoundTrip && bytes != mapping.mBytes)) {
            if (++encodeMismatches <= 10)
                ADD_FAILURE() << GetParam() << ": " << Hex(mapping.mBytes) << " written as " << Hex(bytes);
        }
    }
    EXPECT_EQ(decodeMismatches, 0);
    EXPECT_EQ(encodeMismatches, 0);
    // A single byte that Python's codec leaves undefined is refused too (936
    // and 949 excepted: Windows reads a few lone bytes there that Python does not).
    if (GetParam() == 936 || GetParam() == 949) return;
    std::string listed(256, '\0');
    for (const Mapping& mapping : table)
        if (mapping.mBytes.size() == 1) listed[static_cast<unsigned char>(mapping.mBytes[0])] = 1;
    for (int byte = 0; byte < 256; ++byte) {
        if (listed[std::size_t(byte)] != 0) continue;
        String text;
        EXPECT_FALSE(StringUtils::ConvertCodePageToUnicode16(GetParam(), std::string(1, char(byte)), text))
            << GetParam() << ": " << Hex(std::string(1, char(byte))) << " reads as " << HexUnits(text);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowsForms, CodePages,
                         ::testing::Values(932u, 936u, 949u, 866u, 10000u, 437u, 720u, 737u, 775u, 850u, 852u, 855u,
                                           857u, 858u, 860u, 861u, 862u, 863u, 865u, 869u),
                         [](const ::testing::TestParamInfo<UInt32>& inInfo) { return "CP" + std::to_string(inInfo.param); });

// Characters that ICU's tables write and Windows does not: the Greek letters
// the DOS pages' ICU tables hold where Windows has the micro sign, the middle
// dot and the tonos, and private-use characters that ICU writes as a byte
// reading back as another character.
TEST(CodePage, CharactersWindowsCannotWriteAreRefused) {
    const struct {
        UInt32 mCodePage;
        StringChar mUnit;
    } cases[] = {{437, 0x03BC}, {861, 0x03BC}, {862, 0x03BC}, {869, 0x0387}, {869, 0x00B4}, {10006, 0xF8A0}, {932, 0xF86F}};
    for (const auto& item : cases) {
        StdString bytes = "unchanged";
        EXPECT_FALSE(StringUtils::ConvertUnicode16ToCodePage(item.mCodePage, Units({0x41, item.mUnit}), bytes))
            << item.mCodePage << " wrote U+" << HexUnits(Units({item.mUnit})) << "as " << Hex(bytes);
        EXPECT_EQ(bytes, "unchanged");
    }
    // A private-use character that the page does hold is still written.
    StdString bytes;
    ASSERT_TRUE(StringUtils::ConvertUnicode16ToCodePage(932, Units({0xE000}), bytes));
    EXPECT_EQ(bytes, "\xF0\x40");
}

// UTF-7 against Python's utf_7 codec: one shifted character is as long as
// five bytes for one unit, and Windows reads every ASCII byte outside a
// shifted run as itself.
TEST(CodePage, UTF7) {
    const struct {
        String mText;
        const char* mBytes;
    } cases[] = {
        {Units({0x00A0}), "+AKA-"},
        {Units({0x61, 0x00A0, 0x62}), "a+AKA-b"},
        {Units({0xD83D, 0xDE00}), "+2D3eAA-"},
        {Units({0x65E5, 0x672C, 0x8A9E}), "+ZeVnLIqe-"},
        {S("+"), "+-"},
    };
    for (const auto& item : cases) {
        StdString bytes;
        EXPECT_TRUE(StringUtils::ConvertUnicode16ToCodePage(65000, item.mText, bytes)) << item.mBytes;
        EXPECT_EQ(bytes, item.mBytes);
        String text;
        EXPECT_TRUE(StringUtils::ConvertCodePageToUnicode16(65000, item.mBytes, text)) << item.mBytes;
        EXPECT_EQ(text, item.mText) << item.mBytes;
    }
    String text;
    ASSERT_TRUE(StringUtils::ConvertCodePageToUnicode16(65000, StdString("C:\\dir~1\x1A\0", 10), text));
    EXPECT_EQ(text, Units({'C', ':', '\\', 'd', 'i', 'r', '~', '1', 0x1A, 0}));
    // Bytes above 0x7F and a shift that holds no base64 stay refused.
    EXPECT_FALSE(StringUtils::ConvertCodePageToUnicode16(65000, "a\x80", text));
    EXPECT_FALSE(StringUtils::ConvertCodePageToUnicode16(65000, "+\x01", text));
}

TEST(CodePage, OtherWindowsPagesAndUnknownNumbers) {
    String text;
    ASSERT_TRUE(StringUtils::ConvertCodePageToUnicode16(1252, "\x80", text));
    EXPECT_EQ(text, Units({0x20AC}));
    ASSERT_TRUE(StringUtils::ConvertCodePageToUnicode16(1251, "\xC0", text));
    EXPECT_EQ(text, Units({0x0410}));
    ASSERT_TRUE(StringUtils::ConvertCodePageToUnicode16(28591, "\x80\xFF", text));
    EXPECT_EQ(text, Units({0x0080, 0x00FF}));
    EXPECT_FALSE(StringUtils::IsCodePageKnown(4242));
    EXPECT_FALSE(StringUtils::ConvertCodePageToUnicode16(4242, "A", text));
}

TEST(CodePage, LanguageChoosesThePage) {
    Kivo::SetApplicationProperties(nullptr, nullptr, 0);
    struct Case {
        const char* mCode;
        const char* mBytes;
        String mText;
    };
    const Case cases[] = {
        {"ja_JP", "\x82\xA0", Units({0x3042})},  // hiragana a
        {"zh_CN", "\x81\x40", Units({0x4E02})},  // a GBK character outside GB2312
        {"ko_KR", "\x81\x41", Units({0xAC02})},  // an extended UHC syllable
        {"ru_RU", "\x80", Units({0x0410})},
        {"en_US", "\x8A", Units({0x00E4})},  // Mac Roman
    };
    for (const Case& item : cases) {
        SetLanguageString(MakeString(item.mCode));
        EXPECT_EQ(StringUtils::CodePageMultiByteToUnicode16("ABCDE"), S("ABCDE")) << item.mCode;
        EXPECT_EQ(StringUtils::CodePageMultiByteToUnicode16(item.mBytes), item.mText) << item.mCode;
        EXPECT_EQ(StringUtils::Unicode16ToCodePageMultiByte(item.mText), item.mBytes) << item.mCode;
    }
}

TEST(CodePage, FallbacksAndLongText) {
    Kivo::SetApplicationProperties(nullptr, nullptr, 0);
    SetLanguageString(MakeString("ja_JP"));
    // A lead byte without its trail cannot be Shift-JIS: read as UTF-8 instead.
    EXPECT_EQ(StringUtils::CodePageMultiByteToUnicode16("\xC3\xA9\x82"), MakeString("\xC3\xA9\xEF\xBF\xBD"));
    EXPECT_EQ(StringUtils::CodePageMultiByteToUnicode16(StdString("AB\0CD", 5)), S("AB"));
    // A character the page cannot hold gives the empty string.
    EXPECT_EQ(StringUtils::Unicode16ToCodePageMultiByte(Units({0x41, 0x0E01})), "");
    const String longText(3000, 0x3042);
    EXPECT_EQ(StringUtils::Unicode16ToCodePageMultiByte(longText).size(), 6000u);
    EXPECT_EQ(StringUtils::CodePageMultiByteToUnicode16(""), String());
    EXPECT_EQ(StringUtils::Unicode16ToCodePageMultiByte(String()), "");
}

TEST(CodePage, ApplicationTypeOneUsesUTF8) {
    SetLanguageString(MakeString("ja_JP"));
    Kivo::SetApplicationProperties(nullptr, nullptr, 1);
    EXPECT_EQ(StringUtils::CodePageMultiByteToUnicode16("\xE3\x81\x82"), Units({0x3042}));
    EXPECT_EQ(StringUtils::Unicode16ToCodePageMultiByte(String(2000, 0x3042)).size(), 6000u);
    Kivo::SetApplicationProperties(nullptr, nullptr, 0);
}
