// tesk rc build|list, tesk module info, tesk dirs: resource files, modules and
// directory tables.
#include <algorithm>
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

int Fail(const std::string& inCommand, const std::string& inPath, const std::string& inWhat) {
    std::cerr << "tesk " << inCommand << ": '" << inPath << "': " << inWhat << '\n';
    return 1;
}

// The most a manifest or a directory table may hold.
constexpr Tesk::UInt64 kMaxTextSize = Tesk::UInt64(256) << 20;

bool ReadText(const std::string& inPath, std::string& outText, std::string& outWhy) {
    Tesk::ClearLastSystemError();
    const Result read = Tesk::File::ReadWholeFile(FromArgument(inPath), outText, kMaxTextSize);
    if (Tesk::ResultSucceeded(read)) return true;
    if (read == Tesk::eFileNotFound) outWhy = "no file at this path";
    else if (read == Tesk::eOutOfMemory) outWhy = "larger than the 256 MiB a text file may hold here";
    else outWhy = "cannot be read: " + tesk::DescribeResultAndReason(read);
    return false;
}

// ---------------------------------------------------------------- tesk rc

int RcBuild(const std::string& inManifest, const std::string& inOut) {
    const std::string leaf = inOut.substr(inOut.find_last_of('/') == std::string::npos ? 0 : inOut.find_last_of('/') + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        return Fail("rc build", inOut, "names a folder, not a file to write");
    if (Tesk::PathUtils::IsDirectory(FromArgument(inOut)))
        return Fail("rc build", inOut, "is a directory; it is not replaced by a file");
    std::string manifest, why;
    if (!ReadText(inManifest, manifest, why)) return Fail("rc build", inManifest, why);
    Tesk::ResourceFile file;
    std::string problem;
    const String base = Tesk::PathUtils::GetFullDirectoryPart(Tesk::PathUtils::ToNormalizedPath(FromArgument(inManifest)));
    const Result added = file.AddFromManifest(manifest, base, problem);
    if (!Tesk::ResultSucceeded(added)) return Fail("rc build", inManifest, problem + ": " + tesk::DescribeResultAndReason(added));
    Tesk::ClearLastSystemError();
    const Result written = file.WriteFile(FromArgument(inOut));
    if (!Tesk::ResultSucceeded(written)) return Fail("rc build", inOut, "cannot be written: " + tesk::DescribeResultAndReason(written));
    std::cout << "wrote " << inOut << ": " << file.Entries().size() << " resources, " << file.Serialize().size()
              << " bytes\n";
    return 0;
}

void PrintEntries(const Tesk::ResourceFile& inFile, const std::string& inIndent) {
    for (const Tesk::ResourceFile::Entry& entry : inFile.Entries())
        std::cout << inIndent << Tesk::ResourceFile::TypeCodeText(entry.type) << ' ' << std::setw(6) << entry.number
                  << ' ' << std::setw(10) << entry.bytes.size() << " bytes\n";
}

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

int ModuleInfo(const std::string& inPath, const std::vector<std::string>& inFunctions) {
    Tesk::ModulePtr module;
    const Result loaded = Tesk::Module::Load(FromArgument(inPath), module);
    if (!Tesk::ResultSucceeded(loaded))
        return Fail("module info", inPath, "no module loads here: " + tesk::DescribeResultAndReason(loaded) + ": " +
                                               Tesk::Module::GetLastLoadErrorText());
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
        entries.clear();
    }
    std::sort(entries.begin(), entries.end());
    for (const String& entry : entries) {
        const std::string name = tesk::ToOutput(Tesk::PathUtils::GetFullFilePart(entry));
        const std::size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        if (extension == ".lproj") {
            const String localized = Tesk::PathUtils::AddTrailingSlash(entry) + Tesk::MakeString("Localized.rsrc");
            if (Tesk::PathUtils::ExistsOnDisk(localized))
                PrintResourceFile(("localized file (" + name.substr(0, dot) + ")").c_str(), localized);
        } else if (extension == ".res") {
            PrintResourceFile(("localized file (" + name.substr(0, dot) + ")").c_str(), entry);
        }
    }
    int exitCode = 0;
    for (const std::string& function : inFunctions) {
        const bool found = !function.empty() && module->GetProcAddress(function) != nullptr;
        std::cout << "function " << function << ": " << (found ? "exported" : "not exported") << '\n';
        if (!found) exitCode = 1;
    }
    return exitCode;
}

// ---------------------------------------------------------------- tesk dirs

// inName expanded by the directory table of inTable: the table resource inID
// of a resource file, or the whole file as the table's text.
int Dirs(const std::string& inTable, const std::string& inName, int inID) {
    std::string bytes, why;
    if (!ReadText(inTable, bytes, why)) return Fail("dirs", inTable, why);
    if (bytes.compare(0, 4, "TKRS") == 0) {
        Tesk::ResourceFile file;
        std::string problem;
        if (!Tesk::ResultSucceeded(Tesk::ResourceFile::Parse(bytes.data(), bytes.size(), file, problem)))
            return Fail("dirs", inTable, "not a valid resource file: " + problem);
        const Tesk::ResourceFile::Entry* table =
            file.Find(Tesk::ResourceFile::TypeCodeFromName(Tesk::kResType_DirectoryTable), static_cast<Tesk::SInt16>(inID));
        if (table == nullptr) return Fail("dirs", inTable, "holds no directory table " + std::to_string(inID));
        bytes = table->bytes;
    }
    // The registry's reports (a reference cycle, say) become warnings, never a question.
    nuvacore::debug::SetDisplayHandler([](const std::string&, const std::string& inText) {
        std::cerr << "tesk dirs: warning: " << inText.substr(0, inText.find('\n')) << '\n';
        return nuvacore::debug::kDisplayContinue;
    });
    try {
        Tesk::DirectoryRegistry::RegisterDirectoryTable(bytes.data(), bytes.size());
    } catch (const Tesk::StartupException& e) {
        return Fail("dirs", inTable, "a line has no name or no path: " + tesk::DescribeResultAndReason(e.GetResult()));
    }
    const String expanded = Tesk::DirectoryRegistry::FindDirectory(Tesk::MakeString(inName));
    if (expanded.empty()) return Fail("dirs", inTable, "no directory named " + inName);
    std::cout << tesk::ToOutput(expanded) << '\n';
    return 0;
}

void SetUpHostCommands(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* rc = ioApp.add_subcommand("rc", "Build or list resource files");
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
    moduleInfo->add_option("-f,--function", info->functions, "An exported function to look up (repeatable)");
    moduleInfo->callback([info, &ioExitCode] { ioExitCode = ModuleInfo(info->path, info->functions); });

    struct DirsOptions {
        std::string table;
        std::string name;
        int id = 128;
    };
    auto dirs = std::make_shared<DirsOptions>();
    CLI::App* dirsCommand = ioApp.add_subcommand("dirs", "Register the directory TABLE (a text file of name = path "
                                                         "lines, or a resource file) and print NAME expanded");
    dirsCommand->add_option("TABLE", dirs->table, "Directory table")->required();
    dirsCommand->add_option("NAME", dirs->name, "Symbolic name to expand")->required();
    dirsCommand->add_option("--id", dirs->id, "Table resource number in a resource file (default 128)")
        ->check(CLI::Range(-32768, 32767));
    dirsCommand->callback([dirs, &ioExitCode] { ioExitCode = Dirs(dirs->table, dirs->name, dirs->id); });
}

const tesk::RegisterCommand sHostCommands(SetUpHostCommands);

} // namespace
