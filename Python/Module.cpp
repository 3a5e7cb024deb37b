// The tesk Python module: start-up of the library, tesk.Error, text
// conversion, the CRC-32 over the library's table and the code pages.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "Binding.h"
#include "TeskCodePages.h"
#include "TeskFoundation.h"
#include "TeskGeometry.h"

namespace teskpy {

namespace {

// Sets up the Python module and holds the helpers that the other binding code calls for text and
// errors. On import it creates the exception type, registers the translator that turns a thrown
// ResultError into it, starts the library, verifies the CRC table and then lets each part add its
// functions. That order matters, since the parts rely on the exception, the translator and a
// running library. Text crosses through ToString and FromString, which keep lone surrogates. This
// pointer owns one reference to the exception type for the life of the process and is null until
// the module is initialised.
PyObject* sErrorType = nullptr;

// The full 32-bit entries of the reflected CRC-32 table whose low bytes the
// library publishes. The library documents the polynomial; every entry made
// here is checked against the library's byte at start-up, so a table that
// does not match is refused rather than used.
const std::array<std::uint32_t, 256>& CRCTable() {
    // Built on the first call and shared afterwards. If the lambda throws, the static stays
    // uninitialised and the next call tries again, so a table that failed the check is never
    // returned.
    static const std::array<std::uint32_t, 256> sTable = [] {
        std::array<std::uint32_t, 256> table{};
        const std::vector<unsigned char>& published = Tesk::GetCRCTable();
        // Must come before the loop, which indexes published up to 255 without a bounds check.
        if (published.size() != 256) throw std::runtime_error("the library's CRC table does not hold 256 entries");
        for (std::uint32_t index = 0; index < 256; ++index) {
            std::uint32_t entry = index;
            // Eight steps, one per bit of the index, lowest first: shift right and fold in the
            // polynomial when the bit shifted out is 1. Index 1 becomes 0xEDB88320 after the first
            // step and 0x77073096 after the eighth, so its published byte must be 0x96.
            for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) != 0 ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
            if ((entry & 0xFF) != published[index])
                throw std::runtime_error("the library's CRC table is not the reflected CRC-32 table (entry " +
                                         std::to_string(index) + ")");
            table[index] = entry;
        }
        return table;
    }();
    return sTable;
}

// Inverting on entry and on exit lets calls be chained: the second inversion of one call is undone
// by the first of the next, so the CRC of A passed as inValue with B gives the CRC of A followed
// by B. Empty data returns inValue unchanged. One zero byte from 0 takes entry 0xFF, 0x2D02EF8D,
// xor 0x00FFFFFF, and inverts to 0xD202EF8D. It runs without the GIL, so it must not touch Python
// objects.
std::uint32_t CRC32(const unsigned char* inData, std::size_t inSize, std::uint32_t inValue) {
    const std::array<std::uint32_t, 256>& table = CRCTable();
    std::uint32_t crc = ~inValue;
    for (std::size_t index = 0; index < inSize; ++index) crc = table[(crc ^ inData[index]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string BytesOf(py::handle inData) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(inData).request();
    if (info.ndim > 1 && !(info.strides.empty() || info.strides.back() == info.itemsize))
        throw py::type_error("a contiguous bytes-like object is required");
    // The size counts bytes, not items: three 2-byte items give 6. Passing it explicitly keeps
    // zero bytes, and the copy stays valid after the buffer is released.
    return std::string(static_cast<const char*>(info.ptr), static_cast<std::size_t>(info.size * info.itemsize));
}

// Has to run before the casts to py::buffer, because reinterpret_borrow does not check the type.
// It also gives the usual Python wording with the name of the offending type.
void CheckBuffer(py::handle inData) {
    if (!PyObject_CheckBuffer(inData.ptr()))
        throw py::type_error(std::string("a bytes-like object is required, not '") + Py_TYPE(inData.ptr())->tp_name + "'");
}

} // namespace

Tesk::String ToString(py::handle inText, bool inPath) {
    py::object text = py::reinterpret_borrow<py::object>(inText);
    if (inPath && !PyUnicode_Check(text.ptr())) {
        // PyOS_FSPath returns a new reference, hence the steal. For an object that is not a path
        // it returns null with TypeError already set, and error_already_set carries that error on.
        py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(text.ptr()));
        if (!path) throw py::error_already_set();
        if (PyBytes_Check(path.ptr())) {
            // os.fsdecode's reading of bytes: undecodable bytes become U+DC80..U+DCFF.
            path = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(path.ptr())));
            if (!path) throw py::error_already_set();
        }
        // From here text owns the converted str, which keeps the character data read below alive
        // after path goes out of scope.
        text = path;
    }
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error(std::string("expected str, not '") + Py_TYPE(text.ptr())->tp_name + "'");
    // The code points as UTF-16 units: those above U+FFFF as surrogate pairs, lone
    // surrogates as themselves.
    PyObject* object = text.ptr();
    // The length is in code points, whatever width the str uses for storage; kind tells
    // PyUnicode_READ how wide each stored character is.
    const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
    const int kind = PyUnicode_KIND(object);
    const void* data = PyUnicode_DATA(object);
    Tesk::String result;
    result.reserve(static_cast<std::size_t>(length));
    for (Py_ssize_t index = 0; index < length; ++index) {
        const Py_UCS4 point = PyUnicode_READ(kind, data, index);
        if (point < 0x10000) {
            result.push_back(static_cast<Tesk::StringChar>(point));
        } else {
            // The offset above 0x10000 has 20 bits: the upper ten go into the high surrogate, the
            // lower ten into the low one. U+1F600 has the offset 0xF600, which gives 0xD83D and
            // 0xDE00.
            result.push_back(static_cast<Tesk::StringChar>(0xD800 + ((point - 0x10000) >> 10)));
            result.push_back(static_cast<Tesk::StringChar>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        }
    }
    return result;
}

py::str FromString(const Tesk::String& inText) {
    // The widest unit decides the route. Empty text leaves it at 0 and takes the ASCII route,
    // which then copies nothing.
    Tesk::StringChar widest = 0;
    for (Tesk::StringChar unit : inText) widest = std::max(widest, unit);
    if (widest < 0x80) {
        // ASCII, the text of most timecodes, paths and names: copied straight in.
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(inText.size()), 127);
        if (text == nullptr) throw py::error_already_set();
        Py_UCS1* units = PyUnicode_1BYTE_DATA(text);
        for (std::size_t index = 0; index < inText.size(); ++index) units[index] = static_cast<Py_UCS1>(inText[index]);
        return py::reinterpret_steal<py::str>(text);
    }
    std::string bytes(inText.size() * 2, '\0');
    for (std::size_t index = 0; index < inText.size(); ++index) {
        // Low byte first on every host, to match the byte order given to the decoder: U+00E9
        // becomes E9 00.
        bytes[2 * index] = static_cast<char>(inText[index] & 0xFF);
        bytes[2 * index + 1] = static_cast<char>(inText[index] >> 8);
    }
    // A fixed order also makes the decoder keep a leading U+FEFF as a character. With 0 it would
    // take it for a byte order mark and drop it.
    int byteOrder = -1;  // little-endian
    // surrogatepass lets a lone surrogate through where strict decoding would raise an error;
    // proper pairs are still joined into one code point.
    PyObject* text = PyUnicode_DecodeUTF16(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass", &byteOrder);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

std::string DescribeResult(Tesk::Result inResult) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    return info != nullptr ? std::string(info->name) + ": " + info->meaning : "result " + std::to_string(inResult);
}

// ResultError does not derive from std::exception, so a catch of that type does not stop it; it
// travels up to the translator registered in the module.
void ThrowResult(Tesk::Result inResult, const std::string& inContext) { throw ResultError{inResult, inContext}; }

namespace {

void RaiseResultError(const ResultError& inError) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inError.mResult);
    std::string message = DescribeResult(inError.mResult);
    if (!inError.mContext.empty()) message += ": " + inError.mContext;
    py::object error = py::reinterpret_borrow<py::object>(sErrorType)(message);
    error.attr("result") = inError.mResult;
    error.attr("name") = info != nullptr ? py::object(py::str(info->name)) : py::object(py::none());
    PyErr_SetObject(sErrorType, error.ptr());
}

// Run before each conversion, so that a false from the converter can be reported as a fault of the
// text and not of the code page. LookupError is set by hand and then picked up by
// error_already_set.
void CheckCodePage(unsigned int inCodePage) {
    if (Tesk::StringUtils::IsCodePageKnown(inCodePage)) return;
    PyErr_SetString(PyExc_LookupError, ("unknown code page " + std::to_string(inCodePage)).c_str());
    throw py::error_already_set();
}

void AddCodePages(py::module_& ioModule) {
    py::module_ codepages = ioModule.def_submodule(
        "codepages", "Text in Windows code pages (932 Shift-JIS, 936 GBK, 949, 866, 10000 Mac Roman, 1252, ...), "
                     "converted by the library's code-page converter.");
    codepages.def(
        "decode",
        [](unsigned int inCodePage, py::object inData) {
            // The data is checked before the code page, so a wrong type raises TypeError even when
            // the code page is unknown too.
            CheckBuffer(inData);
            const std::string bytes = BytesOf(inData);
            CheckCodePage(inCodePage);
            Tesk::String text;
            if (!Tesk::StringUtils::ConvertCodePageToUnicode16(inCodePage, bytes, text))
                throw py::value_error("the bytes are not text of code page " + std::to_string(inCodePage));
            return FromString(text);
        },
        py::arg("codepage"), py::arg("data"),
        "decode(codepage, data) -> str\n\n"
        "The text that the bytes of data stand for in the Windows code page (zero bytes included).\n"
        "Raises LookupError for a code page the converter does not know, ValueError for bytes\n"
        "that are not text of the code page.");
    codepages.def(
        "encode",
        [](unsigned int inCodePage, py::object inText) {
            const Tesk::String text = ToString(inText);
            CheckCodePage(inCodePage);
            std::string bytes;
            if (!Tesk::StringUtils::ConvertUnicode16ToCodePage(inCodePage, text, bytes))
                throw py::value_error("code page " + std::to_string(inCodePage) + " cannot hold the text");
            return py::bytes(bytes);
        },
        py::arg("codepage"), py::arg("text"),
        "encode(codepage, text) -> bytes\n\n"
        "The text in the Windows code page. Raises LookupError for a code page the converter\n"
        "does not know, ValueError when the code page cannot hold a character of the text.");
    codepages.def("is_known", &Tesk::StringUtils::IsCodePageKnown, py::arg("codepage"),
                  "is_known(codepage) -> bool\n\nTrue when the converter knows the Windows code page.");
}

} // namespace

} // namespace teskpy

PYBIND11_MODULE(tesk, m) {
    namespace py = pybind11;
    using namespace teskpy;
    m.doc() = "Python bindings of TeskFoundation: timecode, colour conversions, preferences, paths, the\n"
              "directory registry, code pages and CRC-32. Every call goes to the C++ library.";

    m.attr("__version__") = TESK_PYTHON_VERSION;

    sErrorType = PyErr_NewExceptionWithDoc(
        "tesk.Error",
        "A failed Result of the library. .result is the code (a negative int), .name its name\n"
        "('eFileNotFound') or None; the message starts with the name and says what it means.\n"
        "A subclass of Exception, not of OSError: results are the library's codes, not errno values.",
        PyExc_Exception, nullptr);
    if (sErrorType == nullptr) throw py::error_already_set();
    // The module gets a reference of its own, so deleting tesk.Error from Python does not
    // invalidate sErrorType.
    m.add_object("Error", py::reinterpret_borrow<py::object>(sErrorType));
    // Handles ResultError only. Any other exception escapes from the rethrow, which is how
    // pybind11 knows to offer it to the next translator.
    py::register_exception_translator([](std::exception_ptr inError) {
        try {
            if (inError) std::rethrow_exception(inError);
        } catch (const ResultError& error) {
            RaiseResultError(error);
        }
    });

    // The library is started once for the process and stopped when the interpreter ends.
    Tesk::Foundation::Initialize();
    // Registered before the table check and the parts below, so the library is also stopped when
    // one of those makes the import fail. atexit callbacks run while the interpreter is still
    // usable.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { Tesk::Foundation::Terminate(); }));

    m.def(
        "result_name",
        [](Tesk::Result inResult) -> py::object {
            const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
            return info != nullptr ? py::object(py::str(info->name)) : py::object(py::none());
        },
        py::arg("result"), "result_name(result) -> str | None\n\nThe name of a Result code ('eFileNotFound'), or None.");
    m.def(
        "crc32",
        [](py::object inData, std::uint32_t inValue) {
            CheckBuffer(inData);
            py::buffer_info info = py::reinterpret_borrow<py::buffer>(inData).request();
            const auto* bytes = static_cast<const unsigned char*>(info.ptr);
            const std::size_t size = static_cast<std::size_t>(info.size * info.itemsize);
            // Declared after info, so it is destroyed first: the GIL is held again by the time
            // info releases its buffer. Until then the exported buffer keeps a bytearray from
            // being resized by another thread during the calculation.
            py::gil_scoped_release release;
            return CRC32(bytes, size, inValue);
        },
        py::arg("data"), py::arg("value") = 0,
        "crc32(data, value=0) -> int\n\n"
        "The CRC-32 (IEEE 802.3, as zlib.crc32) of a bytes-like object, continuing from value\n"
        "(the CRC of the bytes before). Its table is the one whose bytes the library publishes.");
    m.def(
        "crc_table",
        [] {
            const std::vector<unsigned char>& table = Tesk::GetCRCTable();
            return py::bytes(reinterpret_cast<const char*>(table.data()), table.size());
        },
        "crc_table() -> bytes\n\nThe library's CRC table: the 256 low bytes of the reflected CRC-32 table.");
    // Building the table now makes a mismatch fail the import and not a later crc32 call, and
    // CRC32 then finds it ready when it runs without the GIL.
    CRCTable();

    AddCodePages(m);
    AddTimecode(m);
    AddColor(m);
    AddPreferences(m);
    AddPaths(m);
}
