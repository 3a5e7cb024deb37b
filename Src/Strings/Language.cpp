// The user-interface language: read once from the registry value "Language"
// under the application's base key, its code, resource folder and code page;
// and the process's default and native locales.
#include "TeskLanguage.h"

#include <atomic>
#include <sstream>

#include "nuvacore/text/StringToNumber.h"
#include "nuvacore/threads/RecursiveMutex.h"

#include "Strings/LanguageRegistry.h"
#include "TeskStringConversions.h"

namespace Tesk {

namespace {

// Keeps one process-wide language identifier and derives the locale code, resource folder and
// conversion code page from it by lookup. The first GetLanguageID reads the registry unless a
// setter has stored a value before; after that the identifier comes from memory, and the setters
// change only that copy. An identifier that a lookup does not know gets that lookup's default. The
// Locale functions are independent of this identifier.
constexpr UInt16 kEnglishUS = (kSubLanguage_English_US << 10) | kLanguage_English;

// mID is written before mInitialised is set with release order, so a reader that sees the flag
// with acquire order also sees the identifier.
struct LanguageState {
    nuvacore::threads::RecursiveMutex mLock;
    std::atomic<UInt16> mID{kEnglishUS};
    std::atomic<bool> mInitialised{false};
};

// The state is never deleted, so it can still be used while other static objects are being
// destroyed.
LanguageState& TheLanguage() {
    static LanguageState* sState = new LanguageState;
    return *sState;
}

struct CodeEntry {
    const char* mCode;
    UInt16 mID;
};

// Code to identifier, in the order in which codes are compared.
constexpr CodeEntry kCodeToID[] = {
    {"en_US", 0x0409}, {"de_DE", 0x0407}, {"fr_FR", 0x040C}, {"it_IT", 0x0410}, {"ja_JP", 0x0411},
    {"es_ES", 0x040A}, {"nl_NL", 0x0413}, {"sv_SE", 0x041D}, {"cs_CZ", 0x0405}, {"ko_KR", 0x0412},
    {"pl_PL", 0x0415}, {"pt_BR", 0x0416}, {"ru_RU", 0x0419}, {"tr_TR", 0x041F}, {"zh_CN", 0x0804},
    {"zh_TW", 0x0404},
};

// Identifier to code, in the order in which identifiers are compared.
constexpr CodeEntry kIDToCode[] = {
    {"de_DE", 0x0407}, {"fr_FR", 0x040C}, {"it_IT", 0x0410}, {"ja_JP", 0x0411}, {"es_ES", 0x040A},
    {"ko_KR", 0x0412}, {"nl_NL", 0x0413}, {"sv_SE", 0x041D}, {"cs_CZ", 0x0405}, {"pl_PL", 0x0415},
    {"pt_BR", 0x0416}, {"ru_RU", 0x0419}, {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"tr_TR", 0x041F},
};

// Identifiers absent here, such as 0x0413 and 0x0404, get the "English" folder from
// GetLanguageResourceName.
constexpr CodeEntry kIDToResourceFolder[] = {
    {"English", 0x0409}, {"German", 0x0407},   {"French", 0x040C},  {"Italian", 0x0410},
    {"Japanese", 0x0411}, {"Spanish", 0x040A}, {"Korean", 0x0412},  {"Chinese", 0x0804},
    {"Russian", 0x0419}, {"Portuguese", 0x0416},
};

// Codes must match exactly, including case. Otherwise "1031" gives 1031, which is 0x0407, the same
// as "de_DE", while "de_de" or "70000" gives 0.
UInt16 IDFromCode(const String& inCode) {
    for (const CodeEntry& entry : kCodeToID)
        if (inCode == MakeString(entry.mCode)) return entry.mID;
    // Any other text as a decimal number: blanks first skipped, reading ends
    // at the first character that cannot go on; 0 when no number fits.
    std::istringstream stream(MakeStdString(inCode));
    unsigned short number = 0;
    stream >> number;
    return stream.fail() ? 0 : number;
}

const char* Lookup(const CodeEntry* inBegin, const CodeEntry* inEnd, UInt16 inID, const char* inDefault) {
    for (const CodeEntry* entry = inBegin; entry != inEnd; ++entry)
        if (entry->mID == inID) return entry->mCode;
    return inDefault;
}

// Setting the flag here also keeps a later GetLanguageID from replacing this value with the one in
// the registry.
void Store(UInt16 inID) {
    LanguageState& state = TheLanguage();
    nuvacore::threads::ScopedLock lock(state.mLock, "Language");
    state.mID.store(inID);
    state.mInitialised.store(true, std::memory_order_release);
}

} // namespace

UInt16 GetLanguageID() {
    LanguageState& state = TheLanguage();
    if (state.mInitialised.load(std::memory_order_acquire)) return state.mID.load();
    nuvacore::threads::ScopedLock lock(state.mLock, "Language");
    // Checked again under the lock, because another thread may have filled the state while this
    // one waited; the lock already gives the ordering, so relaxed is enough.
    if (!state.mInitialised.load(std::memory_order_relaxed)) {
        UInt16 id = kEnglishUS;
        String code;
        // A failed read or an empty value keeps US English, but unrecognised text stores 0, for
        // which the lookups then give their defaults.
        if (ReadLanguageValueFromRegistry(code) && !code.empty()) id = IDFromCode(code);
        state.mID.store(id);
        state.mInitialised.store(true, std::memory_order_release);
    }
    return state.mID.load();
}

void SetLanguageID(unsigned short inLanguageID) { Store(inLanguageID); }

void SetLanguageString(String const& inCode) { Store(IDFromCode(inCode)); }

// The low ten bits hold the primary language, so 0x0804 and 0x0404 both give 4.
UInt16 GetPrimaryLanguageID() { return GetLanguageID() & 0x3FF; }

// kIDToCode has no entry for 0x0409; US English gets its code through the default.
String GetLanguageString() {
    return MakeString(Lookup(std::begin(kIDToCode), std::end(kIDToCode), GetLanguageID(), "en_US"));
}

StdString GetLanguageResourceName() {
    return Lookup(std::begin(kIDToResourceFolder), std::end(kIDToResourceFolder), GetLanguageID(), "English");
}

UInt32 GetConversionCodePage() {
    switch (GetLanguageID()) {
    case 0x0411: return 932;
    case 0x0419: return 866;
    case 0x0412: return 949;
    case 0x0804: return 936;
    default: return 10000;
    }
}

namespace Locale {

std::locale const& Default() {
    static const std::locale sDefault(std::locale::classic());
    return sDefault;
}

std::locale const& Native() {
    static const std::locale sNative = [] {
        try {
            // The empty name asks for the locale of the user's environment; the constructor throws
            // when the system has no such locale, and the classic one then stands in.
            return std::locale("");
        } catch (const std::exception&) {
            return std::locale::classic();
        }
    }();
    return sNative;
}

// Streams created afterwards start with this locale, including the one that IDFromCode parses
// numbers with; Native is not installed globally here.
void Initialize() { std::locale::global(Default()); }

double GetValueFromDisplayString(String const& inText) {
    if (inText.empty()) return 0.0;
    return nuvacore::StringToNumber(inText, 1);
}

} // namespace Locale

} // namespace Tesk
