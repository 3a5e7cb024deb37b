// The language resource name that module lookups use (a stand-in: see HostLanguage.h).
#include "Host/HostLanguage.h"

#include <atomic>

namespace Tesk { namespace Host {

namespace {

constexpr UInt16 kEnglishUS = 0x0409;
std::atomic<UInt16> sLanguageID{kEnglishUS};

struct LanguageFolder {
    UInt16 id;
    const char* name;
};

// In the order the language family compares them; the first equal one wins.
constexpr LanguageFolder kLanguageFolders[] = {
    {0x0409, "English"}, {0x0407, "German"},  {0x040C, "French"}, {0x0410, "Italian"},
    {0x0411, "Japanese"}, {0x040A, "Spanish"}, {0x0412, "Korean"}, {0x0804, "Chinese"},
    {0x0419, "Russian"}, {0x0416, "Portuguese"},
};

} // namespace

StdString LanguageResourceNameOf(UInt16 inLanguageID) {
    for (const LanguageFolder& folder : kLanguageFolders)
        if (folder.id == inLanguageID) return folder.name;
    return "English";
}

StdString LanguageResourceName() { return LanguageResourceNameOf(sLanguageID.load(std::memory_order_acquire)); }

void SetLanguageIDForModules(UInt16 inLanguageID) { sLanguageID.store(inLanguageID, std::memory_order_release); }

}} // namespace Tesk::Host
