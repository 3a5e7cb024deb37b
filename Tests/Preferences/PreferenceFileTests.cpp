// The property-list reader and writer under hostile nesting, on a worker
// thread's small stack, in the XML and the binary form; and the registry's
// refusal to write a key nested deeper than a file may hold.
#include "Preferences/PreferenceFile.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures/PreferencesTestSupport.h"
#include "TeskRegistryKey.h"
#include "TeskStringConversions.h"

namespace {

using Tesk::Preferences::FormatPreferenceFile;
using Tesk::Preferences::kMaximumPreferenceNesting;
using Tesk::Preferences::ParsePreferenceFile;
using Tesk::Preferences::PreferenceValue;
using Dictionary = PreferenceValue::Dictionary;

// Runs inBody on a thread with a stack of inStackBytes, as a host's worker has.
void OnSmallStack(const std::function<void()>& inBody, std::size_t inStackBytes = 256 * 1024) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, inStackBytes), 0);
    pthread_t thread;
    auto trampoline = [](void* inBody) -> void* {
        (*static_cast<const std::function<void()>*>(inBody))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&inBody)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A dictionary holding "deep": inLevels nested arrays, after inBefore.
std::string DeepXml(int inLevels, const std::string& inBefore = std::string()) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + inBefore +
                       "<key>deep</key>";
    for (int level = 0; level < inLevels; ++level) text += "<array>";
    for (int level = 0; level < inLevels; ++level) text += "</array>";
    return text + "</dict></plist>\n";
}

std::string Repeat(const std::string& inText, int inCount) {
    std::string text;
    for (int index = 0; index < inCount; ++index) text += inText;
    return text;
}

// A binary property list from its objects (object 0 the top), with 4-byte
// offsets and references.
std::string BinaryList(const std::vector<std::string>& inObjects) {
    std::string bytes = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const std::string& object : inObjects) {
        offsets.push_back(std::uint32_t(bytes.size()));
        bytes += object;
    }
    const std::uint64_t table = bytes.size();
    auto put = [&bytes](std::uint64_t inValue, int inWidth) {
        for (int shift = (inWidth - 1) * 8; shift >= 0; shift -= 8) bytes += char((inValue >> shift) & 0xFF);
    };
    for (std::uint32_t offset : offsets) put(offset, 4);
    bytes += std::string(6, '\0');
    bytes += char(4);
    bytes += char(4);
    put(inObjects.size(), 8);
    put(0, 8);
    put(table, 8);
    return bytes;
}

std::string Reference(std::uint32_t inIndex) {
    return {char(inIndex >> 24), char(inIndex >> 16), char(inIndex >> 8), char(inIndex)};
}

// A container marker and its count (counts of 15 and more follow as an integer).
std::string Marker(unsigned inKind, std::uint32_t inCount) {
    if (inCount < 15) return std::string(1, char(inKind << 4 | inCount));
    return std::string(1, char(inKind << 4 | 0x0F)) + char(0x12) + Reference(inCount);
}

// { "deep": inLevels nested arrays }, each array holding inFanOut references
// to the next one (a fan-out above one shares every container).
std::string DeepBinary(int inLevels, int inFanOut = 1) {
    std::vector<std::string> objects;
    objects.push_back(Marker(0xD, 1) + Reference(1) + Reference(2));
    objects.push_back("\x54" "deep");
    for (int level = 0; level < inLevels; ++level) {
        const bool last = level + 1 == inLevels;
        std::string array = Marker(0xA, last ? 0 : std::uint32_t(inFanOut));
        if (!last)
            for (int copy = 0; copy < inFanOut; ++copy) array += Reference(std::uint32_t(3 + level));
        objects.push_back(array);
    }
    return BinaryList(objects);
}

int Depth(const PreferenceValue& inValue) {
    int depth = 0;
    for (const PreferenceValue* at = &inValue; at->mKind == PreferenceValue::Kind::kArray; ++depth)
        if (at->mArray->empty()) return depth + 1;
        else at = &at->mArray->front();
    return depth;
}

TEST(PreferenceFile, NestingIsMeasuredPastCommentsCdataAndQuotes) {
    // The top-level dictionary and 127 arrays are the most a file may nest.
    const int allowed = kMaximumPreferenceNesting - 1;
    struct Case {
        const char* mWhat;
        std::string mText;
        bool mAccepted;
    };
    const std::vector<Case> cases = {
        {"at the limit", DeepXml(allowed), true},
        {"one past the limit", DeepXml(allowed + 1), false},
        {"closing tags in a comment", DeepXml(10000, "<!-- " + Repeat("</array>", 10000) + " -->"), false},
        {"closing tags in CDATA",
         DeepXml(10000, "<key>hide</key><string><![CDATA[" + Repeat("</array>", 10000) + "]]></string>"), false},
        {"closing tags in a processing instruction", DeepXml(10000, "<?hide " + Repeat("</array>", 10000) + " ?>"),
         false},
        {"opening tags in a comment",
         DeepXml(allowed, "<!-- " + Repeat("<array>", 10000) + " --><key>k</key><string>&lt;array&gt;</string>"), true},
    };
    for (const Case& item : cases) {
        OnSmallStack([&] {
            Dictionary root;
            const bool parsed = ParsePreferenceFile(item.mText, root);
            EXPECT_EQ(parsed, item.mAccepted) << item.mWhat;
            if (!parsed) return;
            ASSERT_EQ(Depth(root.at(Tesk::MakeString("deep"))), allowed) << item.mWhat;
            // Written back and read again, still as deep, on the same small stack.
            Dictionary again;
            ASSERT_TRUE(ParsePreferenceFile(FormatPreferenceFile(root), again)) << item.mWhat;
            EXPECT_EQ(Depth(again.at(Tesk::MakeString("deep"))), allowed) << item.mWhat;
        });
    }
}

TEST(PreferenceFile, BinaryFormIsReadWithinTheSameLimits) {
    const int allowed = kMaximumPreferenceNesting - 1;
    struct Case {
        const char* mWhat;
        std::string mBytes;
        bool mAccepted;
    };
    const std::vector<Case> cases = {
        {"at the limit", DeepBinary(allowed), true},
        {"one past the limit", DeepBinary(allowed + 1), false},
        {"ten thousand levels", DeepBinary(10000), false},
        // 60 shared levels of two references each would expand to 2^60 nodes.
        {"shared containers", DeepBinary(60, 2), false},
        {"a cycle", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), "\x54" "loop", Marker(0xA, 1) + Reference(2)}),
         false},
        {"a reference past the objects", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(9), "\x51" "k"}), false},
        {"a truncated trailer", DeepBinary(3).substr(0, 40), false},
        {"an offset table past the end",
         [] {
             std::string bytes = DeepBinary(3);
             for (int index = 0; index < 8; ++index) bytes[bytes.size() - 8 + index] = '\xff';
             return bytes;
         }(),
         false},
        // Strings XML can carry, in ASCII and UTF-16; a zero or a control
        // character in a name or a value could not be written back.
        {"storable strings", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), "\x52" "a\t",
                                         std::string("\x62\x00\xe9\x00\x0d", 5)}), true},
        {"a zero in a name", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), std::string("\x52" "a\0", 3), "\x09"}),
         false},
        {"2^64-1 in sixteen bytes", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), "\x51" "k",
                                                "\x14" + std::string(8, '\0') + std::string(8, '\xff')}), true},
        {"2^64 in sixteen bytes", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), "\x51" "k",
                                              "\x14" + std::string(7, '\0') + "\x01" + std::string(8, '\0')}), false},
        // 0x33: a date, seconds since 2001 as a big-endian double.
        {"a date in year 9999", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), "\x51" "k",
                                            std::string("\x33\x42\x4d\x62\x45\x2c\x00\x00\x00", 9)}), true},
        {"a date past year 9999", BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), "\x51" "k",
                                              std::string("\x33\x43\x0c\x6b\xf5\x26\x34\x00\x00", 9)}), false},
        {"a control character in a UTF-16 value",
         BinaryList({Marker(0xD, 1) + Reference(1) + Reference(2), "\x51" "k", std::string("\x61\x00\x01", 3)}), false},
    };
    for (const Case& item : cases) {
        OnSmallStack([&] {
            Dictionary root;
            const bool parsed = ParsePreferenceFile(item.mBytes, root);
            EXPECT_EQ(parsed, item.mAccepted) << item.mWhat;
            if (!parsed) return;
            Dictionary again;
            ASSERT_TRUE(ParsePreferenceFile(FormatPreferenceFile(root), again)) << item.mWhat;
            EXPECT_EQ(again.size(), root.size()) << item.mWhat;
            if (root.count(Tesk::MakeString("deep")) == 0) return;
            EXPECT_EQ(Depth(root.at(Tesk::MakeString("deep"))), allowed) << item.mWhat;
            EXPECT_EQ(Depth(again.at(Tesk::MakeString("deep"))), allowed) << item.mWhat;
        });
    }
}

TEST(PreferenceFile, RegistryRefusesAKeyDeeperThanAFileMayHold) {
    prefstest::ScConfigHome home;
    const std::string application = prefstest::UniqueName("Deep");
    std::string path = "SOFTWARE\\" + application + "\\";
    for (int level = 0; level < kMaximumPreferenceNesting; ++level) path += "p" + std::to_string(level) + "\\";
    Tesk::RegistryKey key;
    key.Create(Tesk::RegistryRootKeys::kCurrentUser, Tesk::MakeString(path));
    // Stored, such a file would be set aside as damaged at its next reading.
    EXPECT_NE(key.SetUInt32Value(Tesk::MakeString("v"), 1), Tesk::kSuccess);
    EXPECT_NE(::access(home.FileOf("com." + application).c_str(), F_OK), 0);
    // One level less is stored and read back from the file.
    Tesk::RegistryKey shallower;
    shallower.Create(Tesk::RegistryRootKeys::kCurrentUser, Tesk::MakeString(path.substr(0, path.rfind("p127"))));
    ASSERT_EQ(shallower.SetUInt32Value(Tesk::MakeString("v"), 1), Tesk::kSuccess);
    Dictionary root;
    EXPECT_TRUE(prefstest::ReadDomainFile(home.FileOf("com." + application), root));
}

} // namespace
