/*
 * Checks that identifiers are unique, that text and bytes convert both ways, and that sorting
 * matches the text. CreateUnique supplies random input for most tests, while a fixed byte pattern
 * pins down the exact text form. FromString reports failure through its result and fills its
 * output argument only on success.
 */
#include "nuvacore/utility/Guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using nuvacore::utility::Guid;

TEST(Guid, DefaultIsNilAndUniqueOnesAreVersion4) {
    EXPECT_TRUE(Guid().IsNil());
    EXPECT_EQ(Guid().AsString(), "00000000-0000-0000-0000-000000000000");
    for (int i = 0; i < 100; ++i) {
        const Guid guid = Guid::CreateUnique();
        EXPECT_FALSE(guid.IsNil());
        // Version 4 sits in the upper half of byte 6, and the variant in the top two bits of byte
        // 8, which must be 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(guid.Bytes()[6] >> 4, 4);
        EXPECT_EQ(guid.Bytes()[8] & 0xC0, 0x80);
        const std::string text = guid.AsString();
        ASSERT_EQ(text.size(), 36u);
        // Eight digits, a dash, four digits and a dash take up indexes 0 to 13, so index 14 shows
        // the upper half of byte 6.
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
    }
}

TEST(Guid, UniqueAcrossThreads) {
    std::mutex mutex;
    std::set<Guid> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::vector<Guid> mine;
            // Each thread collects its own values without the lock, so the CreateUnique calls
            // really overlap; the mutex guards just the merge.
            for (int i = 0; i < 2000; ++i) mine.push_back(Guid::CreateUnique());
            std::lock_guard<std::mutex> lock(mutex);
            seen.insert(mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 8 threads times 2000 values; a duplicate would make the set smaller.
    EXPECT_EQ(seen.size(), 16000u);
}

TEST(Guid, StringFormAndParsing) {
    const Guid guid(std::array<std::uint8_t, 16>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA,
                                                 0x98, 0x76, 0x54, 0x32, 0x10});
    // Bytes are printed in storage order with no swapping within groups: 0x01 comes first and 0x10
    // last.
    EXPECT_EQ(guid.AsString(), "01234567-89AB-CDEF-FEDC-BA9876543210");

    // Lower case and a matching pair of braces are accepted on input, though output is upper case
    // without braces.
    for (const char* text : {"01234567-89AB-CDEF-FEDC-BA9876543210", "01234567-89ab-cdef-fedc-ba9876543210",
                             "{01234567-89AB-CDEF-FEDC-BA9876543210}"}) {
        Guid parsed;
        EXPECT_TRUE(Guid::FromString(text, parsed)) << text;
        EXPECT_EQ(parsed, guid) << text;
    }
    const Guid unique = Guid::CreateUnique();
    Guid parsed;
    ASSERT_TRUE(Guid::FromString(unique.AsString(), parsed));
    EXPECT_EQ(parsed, unique);
}

TEST(Guid, BadTextIsRefusedAndLeavesTheOutputAlone) {
    const char* bad[] = {
        "",
        "01234567-89AB-CDEF-FEDC-BA987654321",     // short
        "01234567-89AB-CDEF-FEDC-BA98765432100",   // long
        "0123456789AB-CDEF-FEDC-BA9876543210-",    // dashes misplaced
        "01234567-89AB-CDEF-FEDC_BA9876543210",    // wrong separator
        "0123456G-89AB-CDEF-FEDC-BA9876543210",    // not hexadecimal
        "{01234567-89AB-CDEF-FEDC-BA9876543210",   // one brace
        "(01234567-89AB-CDEF-FEDC-BA9876543210)",
    };
    const Guid before = Guid::CreateUnique();
    for (const char* text : bad) {
        // Starting from a value that is not nil reveals a parser that clears or partly fills the
        // output before it refuses.
        Guid out = before;
        EXPECT_FALSE(Guid::FromString(text, out)) << text;
        EXPECT_EQ(out, before) << text;
    }
}

TEST(Guid, OrderAgreesWithTheStringForm) {
    std::vector<Guid> guids;
    for (int i = 0; i < 200; ++i) guids.push_back(Guid::CreateUnique());
    // Nil is appended last, so it reaches the front only if the sort puts it there.
    guids.push_back(Guid());
    std::sort(guids.begin(), guids.end());
    for (std::size_t i = 1; i < guids.size(); ++i) {
        // In ASCII the digits come before A to F, so text order equals byte order. The comparison
        // is strict, so equal neighbours fail as well.
        EXPECT_LT(guids[i - 1].AsString(), guids[i].AsString());
        EXPECT_FALSE(guids[i] < guids[i - 1]);
        EXPECT_NE(guids[i], guids[i - 1]);
    }
    EXPECT_TRUE(guids.front().IsNil());
}
