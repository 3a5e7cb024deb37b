// Menu description files: the objects they give, the writer, and the faults
// the parser names.
#include "TeskMenu.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using Tesk::MenuFile;

// The length is passed separately, so a text with a zero byte reaches the parser whole.
Tesk::Result Parse(const std::string& inText, MenuFile& outFile, std::string& outProblem) {
    return MenuFile::Parse(inText.data(), inText.size(), outFile, outProblem);
}

// One text covers a comment, an empty line, escaped quotes and backslashes, options after the
// title, sub-menus two deep, a negative menu number and an empty title. The last "end" has no
// newline, so the parser must accept a final line without one.
const char* const kMenus =
    "# comment\n"
    "menu 128 \"File\"\n"
    "  item 1001 \"New \\\"Thing\\\"\" key=N\n"
    "\n"
    "  item 4294967295 \"Back\\\\slash\" disabled key=F5\n"
    "  separator\n"
    "  submenu \"Recent\" disabled\n"
    "    submenu \"Deeper\"\n"
    "      item 3 \"Leaf\"\n"
    "    end\n"
    "  end\n"
    "end\n"
    "menu -7 \"\"\n"
    "end";

TEST(MenuFileParse, GivesTheMenuObjects) {
    MenuFile file;
    std::string problem;
    ASSERT_EQ(Parse(kMenus, file, problem), Tesk::kSuccess) << problem;
    ASSERT_EQ(file.Menus().size(), 2u);
    Tesk::PlatformMenuPtr menu = file.Find(128);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title, "File");
    // Two items, the separator and the sub-menu make four; the comment and the empty line leave
    // nothing behind.
    ASSERT_EQ(menu->items.size(), 4u);
    EXPECT_EQ(menu->items[0].title, "New \"Thing\"");
    EXPECT_EQ(menu->items[0].key, "N");
    EXPECT_TRUE(menu->items[0].enabled);
    // This is 2^32 - 1, the largest unsigned 32-bit number; one more is refused among the faults
    // below.
    EXPECT_EQ(menu->items[1].command, 4294967295u);
    EXPECT_EQ(menu->items[1].title, "Back\\slash");
    EXPECT_EQ(menu->items[1].key, "F5");
    EXPECT_FALSE(menu->items[1].enabled);
    EXPECT_TRUE(menu->items[2].separator);
    ASSERT_TRUE(menu->items[3].submenu);
    EXPECT_FALSE(menu->items[3].enabled);
    // at() throws if a level is missing, where operator[] would read out of bounds.
    EXPECT_EQ(menu->items[3].submenu->items.at(0).submenu->items.at(0).title, "Leaf");
    EXPECT_TRUE(file.Find(-7));
    EXPECT_FALSE(file.Find(129));

    // The writer's text parses to the same menus.
    MenuFile again;
    ASSERT_EQ(Parse(file.Format(), again, problem), Tesk::kSuccess) << problem;
    // The menus are compared through their text: formatting, parsing and formatting again must
    // change nothing.
    EXPECT_EQ(again.Format(), file.Format());

    MenuFile empty;
    // A text without menus is valid and differs from a fault only in the result.
    EXPECT_EQ(Parse("", empty, problem), Tesk::kSuccess);
    EXPECT_TRUE(empty.Menus().empty());
}

TEST(MenuFileParse, NamesTheLineAndTheFault) {
    std::string deep = "menu 1 \"m\"\n";
    for (int i = 0; i < 9; ++i) deep += "submenu \"s\"\n";
    // Each problem is only the beginning of the message, so some entries leave out its end. The
    // text with the zero byte states its length, as a string made from the bare literal would stop
    // at that byte.
    const struct {
        std::string text;
        const char* problem;
    } cases[] = {
        {"menu 1 \"File\"\n", "line 2: the file ends inside a menu"},
        {"end\n", "line 1: end without a menu"},
        {"item 1 \"x\"\n", "line 1: 'item' outside a menu"},
        {"menu 1 \"a\"\nend\nmenu 1 \"b\"\nend\n", "line 3: menu 1 appears twice"},
        {"menu 1 \"a\"\nmenu 2 \"b\"\n", "line 2: menu inside a menu"},
        {"menu 40000 \"a\"\nend\n", "line 1: '40000' is not a menu number"},
        {"menu 1 File\nend\n", "line 1: menu needs a title in quotes"},
        {"menu 1 \"File\nend\n", "line 1: menu needs a title"},
        {"menu 1 \"a\"b\nend\n", "line 1: menu needs a title"},
        {"menu 1 \"a\"\n item x \"t\"\nend\n", "line 2: 'x' is not a command number"},
        {"menu 1 \"a\"\n item 4294967296 \"t\"\nend\n", "line 2: '4294967296' is not a command number"},
        {"menu 1 \"a\"\n item 1 \"t\" bold\nend\n", "line 2: unknown option 'bold'"},
        {"menu 1 \"a\"\n item 1 \"t\" key=\nend\n", "line 2: unknown option 'key='"},
        {"menu 1 \"a\"\n item 1 \"t\" key=ABCDEFGHIJKLMNOPQ\nend\n", "line 2: unknown option"},
        {"menu 1 \"a\"\n separator x\nend\n", "line 2: text after separator"},
        {"menu 1 \"a\"\n frobnicate\nend\n", "line 2: unknown keyword 'frobnicate'"},
        {"menu 1 \"a\"\n item 1 \"bad\\escape\"\nend\n", "line 2: item needs a title"},
        {std::string("menu 1 \"a\"\n\0\nend\n", 16), "line 2: holds a zero byte"},
        {deep, "line 10: sub-menus nest too deep"},
    };
    for (const auto& c : cases) {
        MenuFile file;
        std::string problem;
        EXPECT_EQ(Parse(c.text, file, problem), Tesk::eUnknown) << c.text;
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.text << "\n -> " << problem;
        // No menu is kept after a fault, not even one that was complete before it, as in the case
        // where menu 1 appears twice.
        EXPECT_TRUE(file.Menus().empty());
    }
}

} // namespace
