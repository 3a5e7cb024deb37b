// Unicode case folding, for comparing text without regard to case.
#pragma once

#include "nuvacore/Config.h"
#include "nuvacore/UTF16String.h"

namespace nuvacore {

// The full case folding of the text (Unicode CaseFolding.txt, statuses C and
// F, as ICU's default folding): "Straße" and "STRASSE" both fold to "strasse".
// Unpaired surrogates pass through unchanged; the result may be longer.
NUVACORE_API UTF16String FoldCase(const UTF16String& inText);
// The same for UTF-8 text; malformed sequences become U+FFFD first.
NUVACORE_API std::string FoldCase(const std::string& inUTF8);

} // namespace nuvacore
