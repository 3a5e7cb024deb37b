// Menus read from a menu description file (one per language, "Menus<Language>";
// format in Src/Host/README.md), as plain objects a host turns into its own
// toolkit's menus.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "TeskConfig.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

struct PlatformMenu;
// A menu, shared and never changed once made; null when there is none.
using PlatformMenuPtr = std::shared_ptr<const PlatformMenu>;

// One item of a menu.
struct MenuItem {
    StdString title;          // UTF-8; empty for a separator
    UInt32 command = 0;       // the command number the host dispatches
    StdString key;            // the key equivalent as written ("N", "F5"); empty for none
    bool enabled = true;      // false for an item shown dimmed
    bool separator = false;   // true for a separator line
    PlatformMenuPtr submenu;  // set for an item that opens a sub-menu
};

// A menu as its description file gives it.
struct PlatformMenu {
    short id = 0;             // the number of a top-level menu; 0 for a sub-menu
    StdString title;          // UTF-8
    std::vector<MenuItem> items;  // in the order of the file
};

// The menus of one description file.
class TESK_API MenuFile {
public:
    // Reads the description in inText (inSize bytes, UTF-8). kSuccess with the
    // menus in outFile; eUnknown, outFile unchanged, when the text does not
    // follow the format, with the line and the fault in outProblem
    // ("line 4: item needs a title in quotes").
    [[nodiscard]] static Result Parse(char const* inText, std::size_t inSize, MenuFile& outFile, StdString& outProblem);
    // Reads the file at inPath whole, then parses it. eFileNotFound when it
    // cannot be opened or read; otherwise as Parse.
    [[nodiscard]] static Result ReadFile(String const& inPath, MenuFile& outFile, StdString& outProblem);

    // The top-level menu inID, null when the file has none.
    PlatformMenuPtr Find(short inID) const;
    // Every top-level menu, in file order.
    std::vector<PlatformMenuPtr> const& Menus() const { return mMenus; }
    // The description of these menus in the file format (Parse of it gives
    // the same menus).
    StdString Format() const;

private:
    std::vector<PlatformMenuPtr> mMenus;
};

} // namespace Tesk
