// Short spellings for the texts of tests: a UTF-16 string from UTF-8, UTF-8
// from a UTF-16 string, and a UTF-16 string of the given code units.
#pragma once

#include <initializer_list>
#include <string>

#include "nuvacore/UTF16String.h"

namespace textliterals {

inline nuvacore::UTF16String S(const std::string& inUTF8) { return nuvacore::UTF8to16(inUTF8); }
inline std::string U8(const nuvacore::UTF16String& inText) { return nuvacore::UTF16toStdString(inText); }
// Appends unit by unit: the list constructor hands a null pointer to the
// copy of an empty list, which the undefined-behaviour sanitizer reports.
inline nuvacore::UTF16String Units(std::initializer_list<nuvacore::UTF16Char> inUnits) {
    nuvacore::UTF16String units;
    for (nuvacore::UTF16Char unit : inUnits) units.push_back(unit);
    return units;
}

} // namespace textliterals
