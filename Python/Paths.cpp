// tesk.paths: the library's path arithmetic (TeskPathUtils.h) and the
// process-wide directory registry (TeskDirectoryRegistry.h).
#include <string>

#include "Binding.h"
#include "TeskDirectoryRegistry.h"
#include "TeskException.h"
#include "TeskPathUtils.h"

namespace teskpy {

namespace {

namespace PU = Tesk::PathUtils;

// Path arguments are converted with ToString's second flag set, which NameArg leaves out. A new
// function that takes a path should go through here to accept the same kinds of argument as the
// others.
Tesk::String PathArg(py::handle inPath) { return ToString(inPath, true); }

// Stops an empty name before it reaches the registry. inWhat opens the error text, so "the
// symbolic name" gives "the symbolic name is empty".
Tesk::String NameArg(py::handle inName, const char* inWhat) {
    const Tesk::String name = ToString(inName);
    if (name.empty()) throw py::value_error(std::string(inWhat) + " is empty");
    return name;
}

} // namespace

// The lambdas mostly take plain Python objects and convert them in their bodies. That keeps the
// conversion rules in PathArg and NameArg, and leaves the caller's object at hand for error
// messages.
void AddPaths(py::module_& ioModule) {
    py::module_ paths = ioModule.def_submodule(
        "paths",
        "The library's path arithmetic and its directory registry. Paths are str or os.PathLike;\n"
        "bytes of a name that are not UTF-8 travel as U+DC80..U+DCFF, as os.fsdecode gives them.");

    paths.def("relative", [](py::object inFrom, py::object inTo) {
        Tesk::String relative;
        // The library reports failure through its return value, so false becomes the ValueError
        // here. The message shows the repr of the caller's own objects, which keeps quotes and odd
        // characters visible.
        if (!PU::ArePathsRelative(PathArg(inFrom), PathArg(inTo), relative))
            throw py::value_error("no relative path leads from " + py::repr(inFrom).cast<std::string>() + " to " +
                                  py::repr(inTo).cast<std::string>() + " (an empty path, one without '/', or no shared start)");
        return FromString(relative);
    }, py::arg("from_path"), py::arg("to_path"),
       "relative(from_path, to_path) -> str\n\n"
       "The path that leads from the directory of from_path to the directory of to_path\n"
       "('../pics/', './b/', '.'). ValueError when either is empty, holds no '/' or the two\n"
       "share no leading text.");
    paths.def("unique", [](py::object inPath) {
        const Tesk::String path = PathArg(inPath);
        // Since nothing is created, the name returned is free only at the moment of the call. A
        // caller must still cope with its being taken before the file is made.
        if (path.empty()) throw py::value_error("the path is empty");
        return FromString(PU::MakeUniqueFilename(path));
    }, py::arg("path"),
       "unique(path) -> str\n\n"
       "path itself when nothing is there, else the first free <dir><file>_<n><ext> (n = 1, 2, ...).\n"
       "A symbolic link, even a dangling one, takes its name. Nothing is created.");
    paths.def("combine", [](py::object inFirst, py::object inSecond) {
        return FromString(PU::CombinePaths(PathArg(inFirst), PathArg(inSecond)));
    }, py::arg("first"), py::arg("second"),
       "combine(first, second) -> str\n\nfirst/second with '/./' and '//' collapsed ('..' kept); '' when either is empty.");
    paths.def("split", [](py::object inPath) {
        Tesk::String directory, file, extension;
        // The null pointer takes the place of an output this function does not need. As an
        // example, '/a/b.txt' comes back as '/a/', 'b' and '.txt'.
        PU::SplitPath(PathArg(inPath), nullptr, &directory, &file, &extension);
        return py::make_tuple(FromString(directory), FromString(file), FromString(extension));
    }, py::arg("path"),
       "split(path) -> (directory, file, extension)\n\n"
       "The directory up to and including the last '/', the file name without its extension,\n"
       "and the extension with its dot. ''.join(split(p)) == p.");
    paths.def("is_valid_file_name", [](py::object inName) { return PU::IsValidFileName(ToString(inName)); },
              py::arg("name"),
              "is_valid_file_name(name) -> bool\n\n"
              "True when name can be one file name: not empty, not '.' or '..', none of \\ / : * ? \" < > |\n"
              "or NUL, and at most 255 bytes on disk.");
    paths.def("normalize", [](py::object inPath) { return FromString(PU::ToNormalizedPath(PathArg(inPath))); },
              py::arg("path"),
              "normalize(path) -> str\n\nThe absolute path (against the current directory), links not resolved,\n"
              "a trailing '/' kept exactly when given; '' for ''.");
    paths.def("native", [](py::object inPath) { return py::bytes(PU::MakeNativePath(PathArg(inPath))); },
              py::arg("path"), "native(path) -> bytes\n\nThe bytes under which the file system knows the path.");
    // Declaring the parameter as bytes makes pybind11 refuse a str with TypeError. The std::string
    // copy takes its length from the object, so a zero byte does not cut it short at this step.
    paths.def("from_native", [](py::bytes inNative) { return FromString(PU::MakePathFromNative(std::string(inNative))); },
              py::arg("native"), "from_native(native) -> str\n\nThe path of file-system bytes (native() gives them back).");
    paths.def("temp_directory", [] { return FromString(PU::GetTempDirectory()); },
              "temp_directory() -> str\n\nThe temporary directory ($TMPDIR, else /tmp), ending with '/'.");

    // ---- the directory registry
    paths.def("register_directory", [](py::object inName, py::object inPath) {
        // Both arguments are converted and checked before the registry is touched, so a ValueError
        // leaves it as it was. When both are empty, the error speaks of the name.
        const Tesk::String name = NameArg(inName, "the symbolic name");
        const Tesk::String path = PathArg(inPath);
        if (path.empty()) throw py::value_error("the path is empty");
        try {
            // The library takes the path first and the name second, the reverse of the Python
            // function. Both are strings, so a swap would still compile.
            Tesk::DirectoryRegistry::RegisterDirectory(path, name);
        } catch (const Tesk::StartupException& error) {
            ThrowResult(error.GetResult(), "registering " + py::str(inName).cast<std::string>());
        }
    }, py::arg("name"), py::arg("path"),
       "register_directory(name, path)\n\n"
       "Registers the symbolic name for path (which may name others as $(NAME)), replacing an\n"
       "earlier path of that name. ValueError for an empty name or path.");
    paths.def("register_table", [](py::object inText) {
        std::string text;
        // A str is encoded as UTF-8 and bytes are copied unchanged; other buffers, such as
        // bytearray, end in the TypeError. The copy in text keeps the data alive for the pointer
        // and length passed below.
        if (PyUnicode_Check(inText.ptr())) text = inText.cast<std::string>();
        else if (PyBytes_Check(inText.ptr())) text = std::string(py::bytes(inText));
        else throw py::type_error("the table is str or bytes");
        try {
            Tesk::DirectoryRegistry::RegisterDirectoryTable(text.data(), text.size());
        } catch (const Tesk::StartupException& error) {
            ThrowResult(error.GetResult(), "a line of the directory table has no name, no '=' or no path");
        }
    }, py::arg("table"),
       "register_table(table)\n\n"
       "Registers every 'name = path' line of the table text (str or UTF-8 bytes, ending at a\n"
       "zero byte). A line without a name, '=' or path raises tesk.Error (ePathNotFound); the\n"
       "lines before it stay registered.");
    paths.def("unregister_directory", [](py::object inName) {
        Tesk::DirectoryRegistry::UnregisterDirectory(NameArg(inName, "the symbolic name"));
    }, py::arg("name"), "unregister_directory(name)\n\nRemoves the name; an unknown name is ignored.");
    paths.def("find_directory", [](py::object inName) -> py::object {
        const Tesk::String found = Tesk::DirectoryRegistry::FindDirectory(NameArg(inName, "the symbolic name"));
        // An empty string is read as "not registered" and becomes None. Both branches are wrapped
        // in py::object because the conditional operator needs one common type.
        return found.empty() ? py::object(py::none()) : py::object(FromString(found));
    }, py::arg("name"),
       "find_directory(name) -> str | None\n\n"
       "The registered path with every $(NAME) of a registered name expanded, ending with '/';\n"
       "None when the name is not registered. Unknown references stay as written; a cycle stays\n"
       "as written and is reported by the library as a failed assertion.");
}

} // namespace teskpy
