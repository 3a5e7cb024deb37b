// Case folding on ICU (full folding).
#include "nuvacore/text/FoldCase.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <limits>
#include <stdexcept>

namespace nuvacore {

namespace {

// Empty text counts as ASCII too, so FoldCase answers it before reaching the ICU path.
bool IsASCII(const UTF16String& inText) {
    for (UTF16Char unit : inText)
        if (unit >= 0x80) return false;
    return true;
}

} // namespace

UTF16String FoldCase(const UTF16String& inText) {
    if (IsASCII(inText)) {
        UTF16String folded(inText);
        for (UTF16Char& unit : folded)
            if (unit >= 'A' && unit <= 'Z') unit = static_cast<UTF16Char>(unit + ('a' - 'A'));
        return folded;
    }
    if (inText.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 3))
        throw std::length_error("FoldCase: text too long");

    const UChar* source = reinterpret_cast<const UChar*>(inText.data());
    const int32_t length = static_cast<int32_t>(inText.size());
    // Most text folds to as many units as it has: fold into that much, and
    // only when ICU answers that the folded text is longer, again into
    // exactly what it asked for. The result holds no room it does not use.
    UTF16String folded(inText.size(), 0);
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = u_strFoldCase(reinterpret_cast<UChar*>(&folded[0]), length, source, length,
                                    U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        folded = UTF16String(static_cast<std::size_t>(written), 0);  // a fresh string: no doubled capacity
        status = U_ZERO_ERROR;
        written = u_strFoldCase(reinterpret_cast<UChar*>(&folded[0]), written, source, length, U_FOLD_CASE_DEFAULT,
                                &status);
    }
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw std::runtime_error(std::string("FoldCase: ") + u_errorName(status));
    folded.resize(static_cast<std::size_t>(written));
    return folded;
}

// Goes through UTF-16 so that both overloads fold by the same rules.
std::string FoldCase(const std::string& inUTF8) {
    return UTF16toStdString(FoldCase(UTF8to16(inUTF8)));
}

} // namespace nuvacore
