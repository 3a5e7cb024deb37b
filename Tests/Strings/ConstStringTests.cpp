/*
 * Checks an immutable string class in its 16-bit and byte forms, which carry their text together
 * with a ready hash. Most tests build a value from a literal, a String or an adopted array, then
 * compare its text, hash or c_str() pointer with what is expected. Equal pointers show that copies
 * share one block, while equal values from separate sources show that comparison goes by hash and
 * content. The last two tests copy and drop such shared blocks on several threads at once, so
 * their full worth shows under a sanitizer.
 */
#include "TeskConstString.h"
#include "TeskStringConversions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "nuvacore/text/Streams.h"

using namespace Tesk;

namespace {

// Expected text is built through MakeString, so a check against it does not lean on the class
// being tested.
String U(const char* inUTF8) {
    return MakeString(inUTF8);
}

// Both names are one template: a block pointer, a text pointer and the hash.
static_assert(sizeof(ConstString) == sizeof(StdConstString), "one layout");
// With 8-byte pointers, a 32-bit hash is padded to 8 bytes, which makes 24 in all. Another field
// would break this.
static_assert(sizeof(ConstString) == 2 * sizeof(void*) + sizeof(void*), "block, text, hash (padded)");
static_assert(std::is_standard_layout<ConstString>::value && std::is_standard_layout<StdConstString>::value,
              "plain layout");
// One operation is asserted for each form. A non-throwing move also lets std::vector move its
// elements, not copy them, when it grows.
static_assert(std::is_nothrow_move_constructible<ConstString>::value &&
                  std::is_nothrow_copy_constructible<StdConstString>::value,
              "copies and moves never throw");

} // namespace

// The hash starts at 0 and takes h * 5 + unit for each unit, so "ab" gives 97 * 5 + 98 = 583. The
// accented letter is decoded first, hence one unit 0xE9 and not two bytes.
TEST(ConstString, HashIsFiveTimesPlusUnit) {
    struct Case {
        const char* text;
        UInt32 hash;
    } cases[] = {{"", 0}, {"a", 97}, {"ab", 583}, {"b", 98}, {"aa", 582}, {"\xC3\xA9", 0xE9}};
    for (const Case& c : cases) {
        EXPECT_EQ(ConstString(c.text).hash(), c.hash) << c.text;
    }
    // Wraps in 32 bits.
    const String longText(40, 'z');
    // UInt32 arithmetic wraps by definition. With 'z' as 122, the sum first passes 2^32 at the
    // twelfth unit, so forty units wrap many times.
    UInt32 expected = 0;
    for (int i = 0; i < 40; ++i) expected = expected * 5 + 'z';
    EXPECT_EQ(ConstString(longText).hash(), expected);
    // A signed char would read this byte as -1 and give 4294967295 instead.
    EXPECT_EQ(StdConstString("\xFF").hash(), 255u);  // bytes read as unsigned
}

// Default, empty, null and adopted null all count as the same empty string. c_str() must still
// point at a terminator, so callers can read it without a null check.
TEST(ConstString, EmptyForms) {
    const ConstString none;
    const ConstString fromLiteral("");
    const ConstString fromNull(static_cast<const char*>(nullptr));
    const ConstString adoptedNull(static_cast<const unsigned short*>(nullptr), true);
    for (const ConstString* s : {&none, &fromLiteral, &fromNull, &adoptedNull}) {
        EXPECT_TRUE(s->empty());
        EXPECT_EQ(s->size(), 0u);
        EXPECT_EQ(s->hash(), 0u);
        ASSERT_NE(s->c_str(), nullptr);
        EXPECT_EQ(s->c_str()[0], 0);
        EXPECT_TRUE(*s == none);
        // Neither side is less than the other, so an ordered map treats all these forms as one
        // key.
        EXPECT_FALSE(*s < none);
        EXPECT_FALSE(none < *s);
    }
}

// The original lives in a unique_ptr so that it can be destroyed before its copies. The block must
// stay until its last holder goes.
TEST(ConstString, CopiesShareOneBlockThatOutlivesTheFirst) {
    auto first = std::make_unique<ConstString>("Main thread");
    ConstString copy(*first);
    ConstString copyOfCopy(copy);
    EXPECT_EQ(copy.c_str(), first->c_str());
    EXPECT_EQ(copyOfCopy.c_str(), first->c_str());
    first.reset();
    // A sanitizer reports a use after free here if the block went with the first.
    EXPECT_EQ(String(copyOfCopy.c_str()), U("Main thread"));
    EXPECT_EQ(copy, copyOfCopy);
}

TEST(ConstString, SeparateStringsOfEqualTextAreEqualButNotShared) {
    const ConstString a("Main");
    const ConstString b(U("Main"));
    const unsigned short units[] = {'M', 'a', 'i', 'n', 0};
    // Adopting keeps the caller's pointer and copies nothing, so the array must outlive the
    // string. Here it does, since locals are destroyed in reverse order.
    const ConstString adopted = ConstString::Adoptor::Adopt(units);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_EQ(adopted, a);
    EXPECT_EQ(adopted.c_str(), units);
    // With false as the second argument the units are copied into a block of the string's own, so
    // the text is equal but the pointer differs.
    EXPECT_EQ(ConstString(units, false), adopted);
    EXPECT_NE(ConstString(units, false).c_str(), units);
}

TEST(ConstString, OrderIsByHashThenContent) {
    // The hash decides first: "b" is 98 and "aa" is 582, so "b" comes first although the alphabet
    // says otherwise. Sorted containers of these strings are therefore not in alphabetical order.
    EXPECT_TRUE(ConstString("b") < ConstString("aa"));
    EXPECT_FALSE(ConstString("aa") < ConstString("b"));
    EXPECT_TRUE(ConstString("aa") > ConstString("b"));
    // "af" and "ba" both hash to 587: the content decides.
    ASSERT_EQ(ConstString("af").hash(), ConstString("ba").hash());
    EXPECT_TRUE(ConstString("af") < ConstString("ba"));
    EXPECT_FALSE(ConstString("ba") < ConstString("af"));
    EXPECT_NE(ConstString("af"), ConstString("ba"));
    // Units compare unsigned.
    const unsigned short high[] = {0xFFFF, 0};
    const unsigned short low[] = {0x0001, 0};
    EXPECT_TRUE(ConstString(low) < ConstString(high));

    ASSERT_EQ(StdConstString("af").hash(), StdConstString("ba").hash());
    EXPECT_TRUE(StdConstString("af") < StdConstString("ba"));
    EXPECT_TRUE(StdConstString("b") < StdConstString("aa"));
    EXPECT_EQ(StdConstString("x"), StdConstString(StdString("x")));
}

TEST(ConstString, TextIsCutAtTheFirstZeroAndDecodedAsUTF8) {
    EXPECT_EQ(ConstString(String{'a', 'b', 0, 'c'}).size(), 2u);
    EXPECT_EQ(ConstString(String{'a', 'b', 0, 'c'}), ConstString("ab"));
    // The explicit length 4 carries the zero into the StdString; without it the literal would
    // already end at "ab" and the cut would go untested.
    EXPECT_EQ(StdConstString(StdString("ab\0c", 4)).size(), 2u);
    const ConstString accented("\xC3\xA9");
    ASSERT_EQ(accented.size(), 1u);
    EXPECT_EQ(accented.c_str()[0], 0x00E9);
    // The two bytes begin a three-byte sequence that never ends. Together they become one
    // replacement character, not one for each byte.
    const ConstString truncated("a\xE2\x82");
    EXPECT_EQ(String(truncated.c_str()), (String{'a', 0xFFFD}));
    EXPECT_EQ(StdConstString("\xC3\xA9").size(), 2u);  // bytes, no decoding
}

TEST(ConstString, AssignmentSwapAndMove) {
    ConstString a("alpha");
    const unsigned short* const alpha = a.c_str();
    // Going through a reference makes this a real self-assignment. An assignment that released its
    // old block before taking the new one would free the text it is about to keep.
    const ConstString& self = a;
    a = self;
    EXPECT_EQ(a.c_str(), alpha);
    EXPECT_EQ(String(a.c_str()), U("alpha"));

    ConstString b("beta");
    a = b;
    EXPECT_EQ(a.c_str(), b.c_str());
    // Assigning points b at another block and leaves the shared one alone, so a still reads
    // "beta".
    b = ConstString("gamma");
    EXPECT_EQ(String(a.c_str()), U("beta"));
    a.swap(b);
    EXPECT_EQ(String(a.c_str()), U("gamma"));
    EXPECT_EQ(String(b.c_str()), U("beta"));

    ConstString moved(std::move(a));
    EXPECT_EQ(String(moved.c_str()), U("gamma"));
    EXPECT_TRUE(a.empty());  // NOLINT: a moved-from string is empty
    a = std::move(moved);
    EXPECT_EQ(String(a.c_str()), U("gamma"));

    StdConstString s("one");
    const StdConstString& sameString = s;
    s = sameString;
    EXPECT_STREQ(s.c_str(), "one");
    // A string literal has static storage, so it may be adopted without any concern for its
    // lifetime.
    StdConstString t = StdConstString::Adoptor::Adopt("two");
    s = t;
    EXPECT_STREQ(s.c_str(), "two");
}

TEST(ConstString, KeysOfOrderedAndHashedMaps) {
    std::map<ConstString, int> ordered;
    std::unordered_map<ConstString, int> hashed;
    for (int i = 0; i < 500; ++i) {
        const ConstString key(MakeString("key" + std::to_string(i)));
        ordered[key] = i;
        hashed[key] = i;
    }
    for (int i = 0; i < 500; ++i) {
        // The key is built afresh from narrow text, so it shares no block with the stored one.
        // Finding it proves that lookup goes by content and that equal text hashes alike.
        const ConstString key(("key" + std::to_string(i)).c_str());
        EXPECT_EQ(ordered.at(key), i);
        EXPECT_EQ(hashed.at(key), i);
    }
    EXPECT_EQ(ordered.count(ConstString("key500")), 0u);
}

TEST(ConstString, StreamInserters) {
    nuvacore::oUTF16StringStream out;
    // The 16-bit form writes its units as they are. The byte form is not decoded here: each byte
    // becomes one unit, so the second accented letter comes out as 0xC3 and 0xA9.
    out << ConstString("caf\xC3\xA9") << ' ' << StdConstString("\xC3\xA9");
    EXPECT_EQ(out.str(), (String{'c', 'a', 'f', 0xE9, ' ', 0xC3, 0xA9}));

    // A stream without the UTF-16 facets still gets each byte as one unit.
    std::basic_ostringstream<unsigned short> plain;
    plain << StdConstString("\xC3\xA9z") << ConstString("!");
    EXPECT_EQ(plain.str(), (String{0xC3, 0xA9, 'z', '!'}));
}

TEST(ConstString, CopiesAcrossThreads) {
    const ConstString source("shared across threads");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::vector<ConstString> mine;
            for (int i = 0; i < 20000; ++i) {
                ConstString copy(source);
                ConstString assigned;
                assigned = copy;
                // Failures are counted in an atomic and checked after the joins, on the main
                // thread. The pointer comparison catches a copy that duplicated the block instead
                // of sharing it.
                if (assigned != source || assigned.c_str() != source.c_str()) ++mismatches;
                // Each thread keeps 200 copies until it ends, so many releases happen together
                // while other threads are still copying.
                if (i % 100 == 0) mine.push_back(assigned);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(String(source.c_str()), U("shared across threads"));
}

TEST(ConstString, LastCopyDroppedOnAnotherThreadFreesTheBlock) {
    for (int round = 0; round < 200; ++round) {
        std::vector<ConstString> copies;
        {
            const ConstString original(MakeString("round " + std::to_string(round)));
            // Once the original leaves this scope, only the eight copies hold the block.
            for (int i = 0; i < 8; ++i) copies.push_back(original);
        }
        std::vector<std::thread> threads;
        for (ConstString& copy : copies) {
            // Moving the copy into the thread empties the vector's element, so the main thread
            // keeps no hold on the block.
            threads.emplace_back([held = std::move(copy)]() mutable {
                // A second holder is taken before the first is dropped, so the count goes up and
                // down in all eight threads. Whichever thread lets go last must free the block,
                // exactly once.
                ConstString last(held);
                held = ConstString();
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    // Leaks or double frees show under the sanitizers.
}
