// Unicode normalisation forms (through ICU).
#pragma once

#include "nuvacore/Config.h"
#include "nuvacore/UTF16String.h"

namespace nuvacore {

// The form numbers, as ICU's UNormalizationMode numbers them.
namespace NormalizationForm {
enum Type : int {
    kNone = 1,  // unchanged
    kNFD = 2,   // canonical decomposition
    kNFKD = 3,  // compatibility decomposition
    kNFC = 4,   // canonical decomposition, then canonical composition (for display)
    kNFKC = 5,  // compatibility decomposition, then canonical composition
    kFCD = 6    // "fast C or D": unchanged when already FCD, else NFD
};
} // namespace NormalizationForm

// The text in the form numbered inForm. Unpaired surrogates pass through.
// Throws std::invalid_argument for a number that names no form.
NUVACORE_API UTF16String NormalizedString(const UTF16String& inText, int inForm);
// True when the text is already in that form (same exception).
NUVACORE_API bool IsNormalized(const UTF16String& inText, int inForm);

} // namespace nuvacore
