// What the parts of the tesk Python module share: text between Python and the
// library's UTF-16 strings, the tesk.Error exception and the registration of
// each part.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "TeskResult.h"
#include "TeskTypes.h"

namespace teskpy {

namespace py = pybind11;

// A Python str as the library's UTF-16 text. Lone surrogates pass through as
// they are (so os.fsdecode names with U+DC80..U+DCFF name the same bytes);
// raises TypeError for anything but str (and os.PathLike when inPath).
Tesk::String ToString(py::handle inText, bool inPath = false);
// The library's UTF-16 text as a Python str, lone surrogates kept.
py::str FromString(const Tesk::String& inText);

// "eFileNotFound: file or key path not found, ...", or "result -123" for a code without a name.
std::string DescribeResult(Tesk::Result inResult);

// Thrown by the binding code for a failed Result; becomes tesk.Error with
// .result (the code) and .name (its name, or None), the message
// "<name>: <meaning>: <context>".
struct ResultError {
    Tesk::Result mResult;
    std::string mContext;
};
[[noreturn]] void ThrowResult(Tesk::Result inResult, const std::string& inContext);

void AddTimecode(py::module_& ioModule);
void AddColor(py::module_& ioModule);
void AddPreferences(py::module_& ioModule);
void AddPaths(py::module_& ioModule);

} // namespace teskpy
