// The rule every delete of the library keeps: a path written with "." or ".."
// as its last component is refused, as rm refuses it.
#pragma once

#include "TeskTypes.h"

namespace Tesk {

// True when the last component of inPath, as written (trailing "/" ignored,
// nothing resolved), is "." or "..".
inline bool IsWrittenAsDots(String const& inPath) {
    std::size_t end = inPath.size();
    while (end > 0 && inPath[end - 1] == u'/') --end;
    std::size_t begin = end;
    while (begin > 0 && inPath[begin - 1] != u'/') --begin;
    const std::size_t length = end - begin;
    return (length == 1 && inPath[begin] == u'.') || (length == 2 && inPath[begin] == u'.' && inPath[begin + 1] == u'.');
}

} // namespace Tesk
