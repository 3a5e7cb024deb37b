// tesk rc build|list, tesk module info, tesk dirs: resource files, modules and
// directory tables.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "TeskDirectory.h"
#include "TeskDirectoryRegistry.h"
#include "TeskException.h"
#include "TeskFile.h"
#include "TeskModule.h"
#include "TeskPathUtils.h"
#include "TeskResourceFile.h"
#include "TeskStringConversions.h"
#include "ToolSupport.h"
#include "nuvacore/debug/Debug.h"

namespace {

using Tesk::Result;
using Tesk::String;
using tesk::FromArgument;

// Carries out the commands rc build, rc list, module info and dirs on top of the Tesk library.
// SetUpHostCommands binds the arguments of each to a shared object, and its callback passes them
// to one function whose return value becomes the exit code, 0 or 1. Failures that end a command go
// through Fail, which prints command, path and reason to standard error and returns 1, so callers
// can return its result directly. ReadText serves both rc build and dirs, and PrintEntries both rc
// list and module info.
int Fail(const std::string& inCommand, const std::string& inPath, const std::string& inWhat) {
    std::cerr << "tesk " << inCommand << ": '" << inPath << "': " << inWhat << '\n';
    return 1;
}

// The most a manifest or a directory table may hold.
constexpr Tesk::UInt64 kMaxTextSize = Tesk::UInt64(256) << 20;

// On failure outWhy holds a phrase that fits after the path in the message of Fail. The text may
// be binary: Dirs reads resource files through it too.
bool ReadText(const std::string& inPath, std::string& outText, std::string& outWhy) {
    // Clears what an earlier call may have left, so that it does not turn up as the reason for
    // this failure.
    Tesk::ClearLastSystemError();
    const Result read = Tesk::File::ReadWholeFile(FromArgument(inPath), outText, kMaxTextSize);
    if (Tesk::ResultSucceeded(read)) return true;
    // The eOutOfMemory result is reported as a file above kMaxTextSize. The message spells out the
    // 256 MiB, so it must change together with the constant.
    if (read == Tesk::eFileNotFound) outWhy = "no file at this path";
    else if (read == Tesk::eOutOfMemory) outWhy = "larger than the 256 MiB a text file may hold here";
    else outWhy = "cannot be read: " + tesk::DescribeResultAndReason(read);
    return false;
}

// ---------------------------------------------------------------- tesk rc

int RcBuild(const std::string& inManifest, const std::string& inOut) {
    // The part after the last slash, or the whole path when it has none: "out/a.res" gives
    // "a.res", and "out/" gives an empty leaf, which is refused below.
    const std::string leaf = inOut.substr(inOut.find_last_of('/') == std::string::npos ? 0 : inOut.find_last_of('/') + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return Fail("rc build", inOut, "names a folder, not a file to write");
    // Catches a folder written without a trailing slash, which the test of the leaf lets through.
    // Both tests come before the manifest is read, so a bad OUT is reported first.
    if (Tesk::PathUtils::IsDirectory(FromArgument(inOut)))
        return Fail("rc build", inOut, "is a directory; it is not replaced by a file");
    std::string manifest, why;
    if (!ReadText(inManifest, manifest, why)) return Fail("rc build", inManifest, why);
    Tesk::ResourceFile file;
    std::string problem;
    // The manifest's own folder is passed as the base, not the folder the tool is started in.
    const String base = Tesk::PathUtils::GetFullDirectoryPart(Tesk::PathUtils::ToNormalizedPath(FromArgument(inManifest)));
    const Result added = file.AddFromManifest(manifest, base, problem);
    if (!Tesk::ResultSucceeded(added)) return Fail("rc build", inManifest, problem + ": " + tesk::DescribeResultAndReason(added));
    // Reading the manifest and adding its entries may have left a system error behind; the report
    // on the write must not pick it up.
    Tesk::ClearLastSystemError();
    const Result written = file.WriteFile(FromArgument(inOut));
    if (!Tesk::ResultSucceeded(written)) return Fail("rc build", inOut, "cannot be written: " + tesk::DescribeResultAndReason(written));
    // The byte count comes from serialising the entries once more, not from the file on disk.
    std::cout << "wrote " << inOut << ": " << file.Entries().size() << " resources, " << file.Serialize().size()
              << " bytes\n";
    return 0;
}

// The indent lets module info set the entries under their file, while rc list passes none. A width
// set with setw holds for the next item only, so it is given for each column; six places are
// enough even for -32768.
void PrintEntries(const Tesk::ResourceFile& inFile, const std::string& inIndent) {
    for (const Tesk::ResourceFile::Entry& entry : inFile.Entries())
        std::cout << inIndent << Tesk::ResourceFile::TypeCodeText(entry.type) << ' ' << std::setw(6) << entry.number
                  << ' ' << std::setw(10) << entry.bytes.size() << " bytes\n";
}

// The entries are printed only after the whole file has been read, so a file that cannot be read
// gives an error and no partial table.
int RcList(const std::string& inPath) {
    Tesk::ResourceFile file;
    std::string problem;
    Tesk::ClearLastSystemError();
    const Result read = Tesk::ResourceFile::ReadFile(FromArgument(inPath), file, problem);
    if (!Tesk::ResultSucceeded(read)) return Fail("rc list", inPath, problem + ": " + tesk::DescribeResultAndReason(read));
    std::cout << "TYPE  NUMBER       SIZE\n";
    PrintEntries(file, "");
    return 0;
}

// ---------------------------------------------------------------- tesk module info

void PrintResourceFile(const char* inLabel, const String& inPath) {
    // A file that is missing or unreadable is a finding to print, not a failure: nothing is
    // returned, and the exit code of module info does not depend on it.
    const std::string path = tesk::ToOutput(inPath);
    if (!Tesk::PathUtils::ExistsOnDisk(inPath)) {
        std::cout << inLabel << ": " << path << " (none)\n";
        return;
    }
    Tesk::ResourceFile file;
    std::string problem;
    if (!Tesk::ResultSucceeded(Tesk::ResourceFile::ReadFile(inPath, file, problem))) {
        std::cout << inLabel << ": " << path << " (unreadable: " << problem << ")\n";
        return;
    }
    std::cout << inLabel << ": " << path << " (" << file.Entries().size() << " resources)\n";
    PrintEntries(file, "  ");
}

// Loads the module, prints its folders and resource files, then looks up the functions asked for.
// The exit code is 1 when the module does not load or when at least one function is not exported.
int ModuleInfo(const std::string& inPath, const std::vector<std::string>& inFunctions) {
    Tesk::ModulePtr module;
    const Result loaded = Tesk::Module::Load(FromArgument(inPath), module);
    if (!Tesk::ResultSucceeded(loaded)) {
        // Nothing there is the user's missing file; anything else is no module.
        const Result cause = Tesk::ConvertSystemErrorToTeskResult(Tesk::GetLastSystemError());
        if (cause == Tesk::eFileNotFound || cause == Tesk::ePathNotFound)
            return Fail("module info", inPath,
                        Tesk::GetLastSystemErrorText() + " (" + tesk::DescribeResult(cause) + ")");
        return Fail("module info", inPath, "no module loads here: " + Tesk::Module::GetLastLoadErrorText());
    }
    String folder;
    module->GetPath(folder);
    const String resources = module->GetResourcesPath();
    std::cout << "folder: " << tesk::ToOutput(folder) << '\n'
              << "resources folder: " << tesk::ToOutput(resources) << '\n';
    PrintResourceFile("own resource file", module->GetResourceFilePath());
    // Every language's file: <Language>.lproj/Localized.rsrc, then <Language>.res.
    std::vector<String> entries;
    try {
        if (Tesk::Directory::IsDirectory(resources)) Tesk::Directory(resources).GetContainedPaths(entries, false);
    } catch (const Tesk::Exception&) {
        // A listing that fails halfway may leave some paths behind. They are dropped, and the
        // command goes on to the functions as if the folder were empty.
        entries.clear();
    }
    // Keeps the output in the same order whatever order the directory listing has.
    std::sort(entries.begin(), entries.end());
    for (const String& entry : entries) {
        const std::string name = tesk::ToOutput(Tesk::PathUtils::GetFullFilePart(entry));
        const std::size_t dot = name.rfind('.');
        // The last dot decides: "German.lproj" gives ".lproj" and the label "German". A name
        // without a dot gets an empty extension and matches neither branch, so the substr calls
        // below always have a real dot position.
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        if (extension == ".lproj") {
            const String localized = Tesk::PathUtils::AddTrailingSlash(entry) + Tesk::MakeString("Localized.rsrc");
            // A language folder without this file is passed over; PrintResourceFile would print a
            // "(none)" line for it.
            if (Tesk::PathUtils::ExistsOnDisk(localized))
                PrintResourceFile(("localized file (" + name.substr(0, dot) + ")").c_str(), localized);
        } else if (extension == ".res") {
            // The label is a temporary string, but it lives until the call returns, so the pointer
            // from c_str() is good for that long.
            PrintResourceFile(("localized file (" + name.substr(0, dot) + ")").c_str(), entry);
        }
    }
    int exitCode = 0;
    for (const std::string& function : inFunctions) {
        // An empty name is not looked up and counts as not exported. The address is only compared
        // with null; the function is not called.
        const bool found = !function.empty() && module->GetProcAddress(function) != nullptr;
        std::cout << "function " << function << ": " << (found ? "exported" : "not exported") << '\n';
        // The loop goes on after a miss, so every function asked for gets its line.
        if (!found) exitCode = 1;
    }
    return exitCode;
}

// ---------------------------------------------------------------- tesk dirs

std::string Trimmed(const std::string& inText) {
    // The newline is not among the blanks because SyntaxError has already cut its text into lines;
    // the \r of a CRLF line end is. For "  a b \r" first is 2 and the last other character is at
    // 4, which gives the 3 characters "a b".
    const char* const kBlanks = " \t\r\v\f";
    const std::size_t first = inText.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    return inText.substr(first, inText.find_last_not_of(kBlanks) - first + 1);
}

// The first line of a table that the registry refuses (no name before the
// "=", or no path after it), for the user: "line 2: 'bad line' is not
// NAME = PATH (a syntax error)".
std::string SyntaxError(const std::string& inTable) {
    // Looks through the text again after the registry has refused it, since the exception itself
    // is not used for the message. Text after a zero byte is left out.
    const std::string text = inTable.substr(0, inTable.find('\0'));
    std::size_t start = 0;
    for (int number = 1; start <= text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Without "=", the whole line becomes the name and the path stays empty, so "bad line" is
        // reported as having no path.
        const std::size_t equals = line.find('=');
        const std::string name = Trimmed(line.substr(0, equals));
        // The path ends at a second "=": in "a=b=c" the first is at 1 and the second at 3, so one
        // character, "b", is taken. With no second one the count is huge, and substr stops at the
        // end of the line.
        const std::string path =
            equals == std::string::npos ? std::string() : Trimmed(line.substr(equals + 1, line.find('=', equals + 1) - equals - 1));
        if (name.empty() || path.empty()) {
            const std::string what = Trimmed(line).empty() ? "an empty line"
                                                            : tesk::Quote(Trimmed(line));
            // When both parts are missing, as on an empty line, the missing name is the one
            // reported.
            return "line " + std::to_string(number) + ": " + what + " is not NAME = PATH (a syntax error: " +
                   (name.empty() ? "no name before '='" : "no path after '='") + ")";
        }
        start = end + 1;
        if (end == text.size()) break;
    }
    // Reached when every line has a name and a path by this test although the registry refused the
    // table.
    return "a line is not NAME = PATH (a syntax error)";
}

// A report of the registry about the table (a reference cycle, nesting too
// deep, a path too long), as the user's fault it is.
std::string TableFault(std::string inReport) {
    // Turns a full sentence into a phrase that fits after the path in Fail: "Nested too deep.
    // Please report this error." becomes "nested too deep".
    static const std::string kReportThis = " Please report this error.";
    const std::size_t report = inReport.find(kReportThis);
    if (report != std::string::npos) inReport.erase(report, kReportThis.size());
    while (!inReport.empty() && (inReport.back() == ' ' || inReport.back() == '.')) inReport.pop_back();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can have for bytes outside ASCII.
    if (!inReport.empty()) inReport[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(inReport[0])));
    return inReport;
}

// inName expanded by the directory table of inTable: the table resource inID
// of a resource file, or the whole file as the table's text.
int Dirs(const std::string& inTable, const std::string& inName, int inID) {
    std::string bytes, why;
    if (!ReadText(inTable, bytes, why)) return Fail("dirs", inTable, why);
    // The first four bytes alone choose between resource file and plain text. A shorter file
    // simply compares as different.
    if (bytes.compare(0, 4, "TKRS") == 0) {
        Tesk::ResourceFile file;
        std::string problem;
        if (!Tesk::ResultSucceeded(Tesk::ResourceFile::Parse(bytes.data(), bytes.size(), file, problem)))
            return Fail("dirs", inTable, "not a valid resource file: " + problem);
        const Tesk::ResourceFile::Entry* table =
            file.Find(Tesk::ResourceFile::TypeCodeFromName(Tesk::kResType_DirectoryTable), static_cast<Tesk::SInt16>(inID));
        if (table == nullptr) return Fail("dirs", inTable, "holds no directory table " + std::to_string(inID));
        // Copies the table out, since file and the entry that table points to end with this block.
        bytes = table->bytes;
    }
    // The registry's reports (a reference cycle, say) are the table's faults:
    // collected, never a question, and given as the command's failure.
    auto reports = std::make_shared<std::vector<std::string>>();
    // Must be set before the table is registered, so that reports from registering and from
    // expanding are both collected. The handler stays set after this function returns, so it
    // shares ownership of the list instead of referring to a local variable. Only the first line
    // of each report is kept.
    nuvacore::debug::SetDisplayHandler([reports](const std::string&, const std::string& inText) {
        reports->push_back(inText.substr(0, inText.find('\n')));
        return nuvacore::debug::kDisplayContinue;
    });
    try {
        Tesk::DirectoryRegistry::RegisterDirectoryTable(bytes.data(), bytes.size());
    } catch (const Tesk::StartupException&) {
        return Fail("dirs", inTable, SyntaxError(bytes));
    }
    const String expanded = Tesk::DirectoryRegistry::FindDirectory(Tesk::MakeString(inName));
    // Comes before the test for an empty result, because a report names the cause while "no
    // directory named" would hide it. A report also fails the command when a path was found, and
    // only the first one is shown.
    if (!reports->empty()) return Fail("dirs", inTable, TableFault(reports->front()));
    if (expanded.empty()) return Fail("dirs", inTable, "no directory named " + inName);
    std::cout << tesk::ToOutput(expanded) << '\n';
    return 0;
}

// Each command keeps its arguments in a shared object that its callback also holds, because CLI11
// writes to them during parsing, when this function has long returned.
void SetUpHostCommands(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* rc = ioApp.add_subcommand("rc", "Build or list resource files");
    // Makes "tesk rc" without build or list a usage error of the parser, so rc needs no callback
    // of its own.
    rc->require_subcommand(1);
    auto build = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App* rcBuild = rc->add_subcommand("build", "Write the resource file OUT from the plain MANIFEST "
                                                    "(lines TYPE NUMBER file:PATH or text:TEXT)");
    rcBuild->add_option("MANIFEST", build->first, "Manifest to read")->required();
    rcBuild->add_option("OUT", build->second, "Resource file to write (replaced in one step)")->required();
    rcBuild->callback([build, &ioExitCode] { ioExitCode = RcBuild(build->first, build->second); });
    auto list = std::make_shared<std::string>();
    CLI::App* rcList = rc->add_subcommand("list", "List the resources of FILE: type, number and size");
    rcList->add_option("FILE", *list, "Resource file")->required();
    rcList->callback([list, &ioExitCode] { ioExitCode = RcList(*list); });

    CLI::App* module = ioApp.add_subcommand("module", "Inspect modules");
    module->require_subcommand(1);
    struct InfoOptions {
        std::string path;
        std::vector<std::string> functions;
    };
    auto info = std::make_shared<InfoOptions>();
    CLI::App* moduleInfo = module->add_subcommand("info", "Load the bundle or shared object PATH and show its "
                                                          "folders, resources and the functions asked for "
                                                          "(exit 1 when one is not exported)");
    moduleInfo->add_option("PATH", info->path, "Bundle folder or shared object")->required();
    // Without this option the list stays empty, and ModuleInfo returns 0 once the module has
    // loaded.
    moduleInfo->add_option("-f,--function", info->functions, "An exported function to look up (repeatable)");
    moduleInfo->callback([info, &ioExitCode] { ioExitCode = ModuleInfo(info->path, info->functions); });

    struct DirsOptions {
        std::string table;
        std::string name;
        // The help text of --id names this default too, so change both together.
        int id = 128;
    };
    auto dirs = std::make_shared<DirsOptions>();
    CLI::App* dirsCommand = ioApp.add_subcommand("dirs", "Register the directory TABLE (a text file of name = path "
                                                         "lines, or a resource file) and print NAME expanded");
    dirsCommand->add_option("TABLE", dirs->table, "Directory table")->required();
    dirsCommand->add_option("NAME", dirs->name, "Symbolic name to expand")->required();
    // The range is that of a signed 16-bit number and is checked during parsing, so the cast to
    // SInt16 in Dirs loses nothing.
    dirsCommand->add_option("--id", dirs->id, "Table resource number in a resource file (default 128)")
        ->check(CLI::Range(-32768, 32767));
    dirsCommand->callback([dirs, &ioExitCode] { ioExitCode = Dirs(dirs->table, dirs->name, dirs->id); });
}

const tesk::RegisterCommand sHostCommands(SetUpHostCommands);

} // namespace
