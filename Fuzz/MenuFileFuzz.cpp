// The menu description parser: any text either fails with a problem that
// names its line, or gives menus that the writer describes in text that parses
// back to the same description.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "TeskMenu.h"

namespace {

int Depth(const Tesk::PlatformMenu& inMenu) {
    int deepest = 0;
    for (const Tesk::MenuItem& item : inMenu.items) {
        FUZZ_CHECK(!(item.separator && item.submenu));
        if (item.submenu) {
            const int depth = 1 + Depth(*item.submenu);
            if (depth > deepest) deepest = depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    Tesk::MenuFile file;
    std::string problem;
    const Tesk::Result result =
        Tesk::MenuFile::Parse(reinterpret_cast<const char*>(inData), inSize, file, problem);
    if (result != Tesk::kSuccess) {
        FUZZ_CHECK(result == Tesk::eUnknown);
        FUZZ_CHECK(problem.compare(0, 5, "line ") == 0);
        FUZZ_CHECK(file.Menus().empty());
        return 0;
    }
    for (const Tesk::PlatformMenuPtr& menu : file.Menus()) {
        FUZZ_CHECK(menu != nullptr);
        FUZZ_CHECK(file.Find(menu->id) == menu);
        FUZZ_CHECK(Depth(*menu) <= 9);
    }
    const std::string text = file.Format();
    Tesk::MenuFile again;
    FUZZ_CHECK(Tesk::MenuFile::Parse(text.data(), text.size(), again, problem) == Tesk::kSuccess);
    FUZZ_CHECK(again.Format() == text);
    return 0;
}
