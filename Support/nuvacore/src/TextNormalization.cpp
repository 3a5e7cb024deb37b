// Unicode normal forms on ICU.
#include "nuvacore/text/NormalizedString.h"

#include <unicode/unorm2.h>
#include <unicode/utypes.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace nuvacore {

namespace {

// The ICU normalizer of a form, or null for kNone. Throws for an unknown number.
const UNormalizer2* NormalizerOf(int inForm) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = nullptr;
    switch (inForm) {
        // Null is a valid answer here, meaning "leave the text alone"; callers test for it before
        // they call ICU.
        case NormalizationForm::kNone:
            return nullptr;
        case NormalizationForm::kNFD:
            normalizer = unorm2_getNFDInstance(&status);
            break;
        case NormalizationForm::kNFKD:
            normalizer = unorm2_getNFKDInstance(&status);
            break;
        case NormalizationForm::kNFC:
            normalizer = unorm2_getNFCInstance(&status);
            break;
        case NormalizationForm::kNFKC:
            normalizer = unorm2_getNFKCInstance(&status);
            break;
        case NormalizationForm::kFCD:
            // FCD has no getter of its own as the other forms do: it is a mode of the "nfc" data,
            // and the null package name selects the data built into ICU.
            normalizer = unorm2_getInstance(nullptr, "nfc", UNORM2_FCD, &status);
            break;
        default:
            throw std::invalid_argument("NormalizedString: no normalization form " + std::to_string(inForm));
    }
    if (U_FAILURE(status) || !normalizer)
        throw std::runtime_error(std::string("NormalizedString: ") + u_errorName(status));
    // ICU owns these shared instances, so callers must not close them.
    return normalizer;
}

// Checks that a length fits ICU's int32_t. The limit of a quarter of the range also leaves room
// for the first buffer in NormalizedString, which is one and a half times the text plus 16 units.
int32_t CheckedLength(const UTF16String& inText) {
    if (inText.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
        throw std::length_error("NormalizedString: text too long");
    return static_cast<int32_t>(inText.size());
}

} // namespace

// The form is looked up first, so an unknown one throws even for empty text. For kNone the text
// comes back unchanged, without a length check.
UTF16String NormalizedString(const UTF16String& inText, int inForm) {
    const UNormalizer2* normalizer = NormalizerOf(inForm);
    if (!normalizer || inText.empty()) return inText;
    const UChar* source = reinterpret_cast<const UChar*>(inText.data());
    const int32_t length = CheckedLength(inText);

    UErrorCode status = U_ZERO_ERROR;
    // Most text is already normalized: answer it without copying through ICU.
    const int32_t normalizedPrefix = unorm2_spanQuickCheckYes(normalizer, source, length, &status);
    // The span covers only text that is certainly normalized. It can stop early at a character
    // whose status depends on its neighbours, so a shorter span means "not sure" and the full
    // normalization decides. A failure here is not reported either; it just leads to the full
    // pass.
    if (U_SUCCESS(status) && normalizedPrefix == length) return inText;

    status = U_ZERO_ERROR;
    // A first guess that spares most text a second pass: 10 units get a buffer of 31.
    UTF16String result(inText.size() + inText.size() / 2 + 16, 0);
    int32_t written = unorm2_normalize(normalizer, source, length, reinterpret_cast<UChar*>(&result[0]),
                                       static_cast<int32_t>(result.size()), &status);
    // On overflow ICU still returns the full length needed, so a buffer of exactly that size is
    // enough for the second pass. The status must be cleared first, because ICU functions do
    // nothing when handed a failed status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(static_cast<std::size_t>(written), 0);
        status = U_ZERO_ERROR;
        written = unorm2_normalize(normalizer, source, length, reinterpret_cast<UChar*>(&result[0]),
                                   static_cast<int32_t>(result.size()), &status);
    }
    if (U_FAILURE(status)) throw std::runtime_error(std::string("NormalizedString: ") + u_errorName(status));
    result.resize(static_cast<std::size_t>(written));
    return result;
}

// Empty text and kNone count as normalized. Unlike the quick check in NormalizedString, this ICU
// call settles the uncertain cases itself, so the answer is definite.
bool IsNormalized(const UTF16String& inText, int inForm) {
    const UNormalizer2* normalizer = NormalizerOf(inForm);
    if (!normalizer || inText.empty()) return true;
    UErrorCode status = U_ZERO_ERROR;
    const UBool normalized = unorm2_isNormalized(normalizer, reinterpret_cast<const UChar*>(inText.data()),
                                                 CheckedLength(inText), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("NormalizedString: ") + u_errorName(status));
    return normalized != 0;
}

} // namespace nuvacore
