// Menu description files: the parser into the library's menu objects and the
// writer of the same format.
#include "TeskMenu.h"

#include <memory>
#include <utility>

#include "TeskFile.h"

namespace Tesk {

namespace {

// Sub-menus nest at most this deep below a top-level menu.
constexpr int kMaxDepth = 8;
// 16u << 20 is 16777216 bytes. ReadFile hands this to File::ReadWholeFile as the cap, and an
// eOutOfMemory answer becomes the text about a file larger than a menu file may be.
constexpr UInt64 kMaxMenuFileSize = 16u << 20;
// Counts the characters after "key=", so a key of 16 characters passes and one of 17 is reported
// as an unknown option.
constexpr std::size_t kMaxKeyLength = 16;

// The carriage return counts as blank because Parse cuts lines at '\n' alone; a file with "\r\n"
// line ends then reads like one with '\n'.
bool IsBlank(char inChar) { return inChar == ' ' || inChar == '\t' || inChar == '\r'; }

// A cursor over one line that moves forward and does not back up: a call starts where the previous
// one stopped. It holds a reference to the line, so the string must outlive the reader.
class LineReader {
public:
    LineReader(const StdString& inLine) : mLine(inLine) {}

    void SkipBlanks() {
        while (mAt < mLine.size() && IsBlank(mLine[mAt])) ++mAt;
    }
    bool AtEnd() {
        SkipBlanks();
        return mAt >= mLine.size();
    }
    // Gives an empty string at the end of the line, which is how Parse recognises a blank line.
    // Quotes mean nothing here, so a title has to be read with Quoted or it would split at its
    // first space.
    StdString Word() {
        SkipBlanks();
        const std::size_t start = mAt;
        while (mAt < mLine.size() && !IsBlank(mLine[mAt])) ++mAt;
        return mLine.substr(start, mAt - start);
    }
    // A title in double quotes, with \" and \\ inside.
    bool Quoted(StdString& outText) {
        SkipBlanks();
        if (mAt >= mLine.size() || mLine[mAt] != '"') return false;
        outText.clear();
        for (++mAt; mAt < mLine.size(); ++mAt) {
            const char c = mLine[mAt];
            if (c == '"') {
                ++mAt;
                // The closing quote must end the line or be followed by a blank, so "File"key=F is
                // refused instead of being read as a title and an option.
                return mAt >= mLine.size() || IsBlank(mLine[mAt]);
            }
            if (c == '\\') {
                // Steps onto the escaped character, which the push below then stores without its
                // backslash. A backslash before anything but a quote or another backslash, or at
                // the end of the line, fails the title.
                if (++mAt >= mLine.size() || (mLine[mAt] != '"' && mLine[mAt] != '\\')) return false;
            }
            outText.push_back(mLine[mAt]);
        }
        // The line ran out before a closing quote; outText then holds a partial title that the
        // caller must not use.
        return false;
    }

private:
    const StdString& mLine;
    std::size_t mAt = 0;
};

bool ParseUnsigned(const StdString& inText, UInt64 inMax, UInt64& outValue) {
    // Ten digits are enough for the largest command, 4294967295, and the largest ten-digit number,
    // 9999999999, fits a UInt64, so the loop cannot overflow. Leading zeros count towards the ten.
    if (inText.empty() || inText.size() > 10) return false;
    UInt64 value = 0;
    for (char c : inText) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + UInt64(c - '0');
    }
    if (value > inMax) return false;
    outValue = value;
    return true;
}

// Accepts -32768 to 32767. The sign is cut off and the digits checked against a limit one higher
// for negatives: "-32768" gives 32768, which passes and is negated as a long before the cast. A
// lone "-" leaves empty text, which ParseUnsigned refuses.
bool ParseMenuNumber(const StdString& inText, short& outID) {
    const bool negative = !inText.empty() && inText[0] == '-';
    UInt64 value = 0;
    if (!ParseUnsigned(negative ? inText.substr(1) : inText, negative ? 32768 : 32767, value)) return false;
    outID = static_cast<short>(negative ? -static_cast<long>(value) : static_cast<long>(value));
    return true;
}

// The options after an item's or sub-menu's title: key=K and disabled.
bool ParseOptions(LineReader& ioReader, MenuItem& ioItem, bool inAllowKey, StdString& outProblem) {
    // Options may come in either order and may repeat; the last key wins. On failure ioItem may
    // already be changed, so the caller has to drop it, as Parse does.
    while (!ioReader.AtEnd()) {
        const StdString word = ioReader.Word();
        if (word == "disabled") {
            ioItem.enabled = false;
        } else if (inAllowKey && word.compare(0, 4, "key=") == 0 && word.size() > 4 &&
                   word.size() - 4 <= kMaxKeyLength) {
            ioItem.key = word.substr(4);
        } else {
            outProblem = "unknown option '" + word + "'";
            return false;
        }
    }
    return true;
}

// The inverse of LineReader::Quoted: it escapes exactly the two characters that Quoted unescapes,
// so the title a"b is written as "a\"b".
StdString QuoteTitle(const StdString& inTitle) {
    StdString out = "\"";
    for (char c : inTitle) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Writes one menu's items at four spaces a level and calls itself for sub-menus. The separator
// flag is tested first, then the sub-menu pointer, so the command and key of such items are not
// written.
void FormatItems(const PlatformMenu& inMenu, int inDepth, StdString& ioOut) {
    const StdString indent(std::size_t(inDepth) * 4, ' ');
    for (const MenuItem& item : inMenu.items) {
        if (item.separator) {
            ioOut += indent + "separator\n";
        } else if (item.submenu) {
            ioOut += indent + "submenu " + QuoteTitle(item.title) + (item.enabled ? "" : " disabled") + "\n";
            FormatItems(*item.submenu, inDepth + 1, ioOut);
            ioOut += indent + "end\n";
        } else {
            ioOut += indent + "item " + std::to_string(item.command) + " " + QuoteTitle(item.title);
            if (!item.key.empty()) ioOut += " key=" + item.key;
            if (!item.enabled) ioOut += " disabled";
            ioOut += "\n";
        }
    }
}

} // namespace

// Reads line by line with a stack of open menus, the top-level one at the bottom. An opening
// keyword pushes, "end" pops and hands the finished menu to its parent or to the file. outFile
// changes on success alone, outProblem on failure alone.
Result MenuFile::Parse(char const* inText, std::size_t inSize, MenuFile& outFile, StdString& outProblem) {
    struct Open {
        std::shared_ptr<PlatformMenu> menu;
        MenuItem item;  // the sub-menu item that opened it (unused for a top-level menu)
    };
    std::vector<Open> stack;
    MenuFile file;
    // A null inText counts as empty whatever inSize says; empty text parses successfully into a
    // file without menus.
    const StdString text(inText != nullptr ? inText : "", inText != nullptr ? inSize : 0);
    std::size_t lineStart = 0;
    int lineNumber = 0;
    auto fail = [&](const StdString& inProblem) {
        outProblem = "line " + std::to_string(lineNumber) + ": " + inProblem;
        return eUnknown;
    };
    while (lineStart < text.size()) {
        ++lineNumber;
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == StdString::npos) lineEnd = text.size();
        const StdString line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.find('\0') != StdString::npos) return fail("holds a zero byte");

        LineReader reader(line);
        const StdString keyword = reader.Word();
        // '#' starts a comment at the beginning of a line's first word; after an item or a title
        // it is ordinary text and is refused there.
        if (keyword.empty() || keyword[0] == '#') continue;

        if (keyword == "menu") {
            if (!stack.empty()) return fail("menu inside a menu (a sub-menu is written submenu)");
            auto menu = std::make_shared<PlatformMenu>();
            const StdString number = reader.Word();
            if (!ParseMenuNumber(number, menu->id)) return fail("'" + number + "' is not a menu number");
            // Looking through the finished menus is enough to catch duplicates: top-level menus
            // cannot nest, so any earlier one has been closed by now.
            if (file.Find(menu->id)) return fail("menu " + number + " appears twice");
            if (!reader.Quoted(menu->title)) return fail("menu needs a title in quotes");
            if (!reader.AtEnd()) return fail("text after the menu's title");
            stack.push_back(Open{menu, MenuItem()});
        } else if (keyword == "end") {
            if (stack.empty()) return fail("end without a menu");
            if (!reader.AtEnd()) return fail("text after end");
            // Moved out before the pop, because the pop destroys the entry; afterwards the top of
            // the stack is the parent.
            Open closed = std::move(stack.back());
            stack.pop_back();
            if (stack.empty()) {
                file.mMenus.push_back(std::move(closed.menu));
            } else {
                closed.item.submenu = std::move(closed.menu);
                stack.back().menu->items.push_back(std::move(closed.item));
            }
        } else if (stack.empty()) {
            return fail("'" + keyword + "' outside a menu");
        } else if (keyword == "item") {
            MenuItem item;
            const StdString number = reader.Word();
            UInt64 command = 0;
            if (!ParseUnsigned(number, 0xFFFFFFFFu, command)) return fail("'" + number + "' is not a command number");
            item.command = static_cast<UInt32>(command);
            if (!reader.Quoted(item.title)) return fail("item needs a title in quotes");
            StdString problem;
            if (!ParseOptions(reader, item, true, problem)) return fail(problem);
            stack.back().menu->items.push_back(std::move(item));
        } else if (keyword == "separator") {
            if (!reader.AtEnd()) return fail("text after separator");
            MenuItem item;
            item.separator = true;
            stack.back().menu->items.push_back(std::move(item));
        } else if (keyword == "submenu") {
            // The stack size includes the top-level menu, so with kMaxDepth 8 the eighth nested
            // sub-menu opens at size 8, and a ninth is refused at size 9.
            if (static_cast<int>(stack.size()) > kMaxDepth) return fail("sub-menus nest too deep");
            Open open{std::make_shared<PlatformMenu>(), MenuItem()};
            if (!reader.Quoted(open.item.title)) return fail("submenu needs a title in quotes");
            StdString problem;
            if (!ParseOptions(reader, open.item, false, problem)) return fail(problem);
            open.menu->title = open.item.title;
            stack.push_back(std::move(open));
        } else {
            return fail("unknown keyword '" + keyword + "'");
        }
    }
    if (!stack.empty()) {
        ++lineNumber;
        return fail("the file ends inside a menu (end is missing)");
    }
    outFile = std::move(file);
    return kSuccess;
}

Result MenuFile::ReadFile(String const& inPath, MenuFile& outFile, StdString& outProblem) {
    StdString bytes;
    const Result read = File::ReadWholeFile(inPath, bytes, kMaxMenuFileSize);
    // Whatever made the read fail, the result is eFileNotFound and just the text differs.
    // Module::LoadMenu relies on this to tell an unreadable file from a malformed one, for which
    // Parse returns eUnknown.
    if (!ResultSucceeded(read)) {
        outProblem = read == eOutOfMemory ? "larger than a menu file may be" : "cannot be read";
        return eFileNotFound;
    }
    return Parse(bytes.data(), bytes.size(), outFile, outProblem);
}

PlatformMenuPtr MenuFile::Find(short inID) const {
    for (const PlatformMenuPtr& menu : mMenus)
        if (menu->id == inID) return menu;
    return nullptr;
}

StdString MenuFile::Format() const {
    StdString out;
    for (const PlatformMenuPtr& menu : mMenus) {
        out += "menu " + std::to_string(menu->id) + " " + QuoteTitle(menu->title) + "\n";
        FormatItems(*menu, 1, out);
        out += "end\n";
    }
    return out;
}

} // namespace Tesk
