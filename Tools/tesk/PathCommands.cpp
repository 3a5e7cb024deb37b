// tesk path relative|split|unique, tesk df.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Command.h"
#include "Json.h"
#include "TeskDiskUtils.h"
#include "TeskPathUtils.h"
#include "ToolSupport.h"

namespace {

using Tesk::Result;
using Tesk::String;
namespace PathUtils = Tesk::PathUtils;

using tesk::FromArgument;
using tesk::ToOutput;

// inAnswer, which the library made absolute against the current directory,
// in the form the user wrote inGiven: relative when it was relative.
std::string AsGiven(const std::string& inGiven, const std::string& inAnswer) {
    // An absolute path was asked for in full, so the answer is returned in full.
    if (inGiven.empty() || inGiven[0] == '/') return inAnswer;
    std::string current(4096, '\0');
    // Fails when the directory no longer exists or its path does not fit the buffer; the absolute
    // answer is still correct then.
    if (::getcwd(&current[0], current.size()) == nullptr) return inAnswer;
    // The string was created with 4096 zero characters, so it is cut at the terminator getcwd
    // wrote. Otherwise the comparison below would include the padding.
    current.resize(std::char_traits<char>::length(current.c_str()));
    // The slash stops /home/ab from matching a current directory of /home/a. The root already ends
    // in one.
    if (current.back() != '/') current += '/';
    // In /home/a, an answer of /home/a/x_1 becomes x_1. An answer outside the current directory
    // stays absolute.
    return inAnswer.compare(0, current.size(), current) == 0 ? inAnswer.substr(current.size()) : inAnswer;
}

void SetUpPathCommands(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* path = ioApp.add_subcommand("path", "Path arithmetic");
    // Exactly one subcommand must follow, so a bare "path" is a usage error.
    path->require_subcommand(1);

    CLI::App* relative =
        path->add_subcommand("relative", "Print the relative path from the directory of FROM to the directory of TO");
    // Shared with the callback, because the options write into these strings after this function
    // has returned.
    auto from = std::make_shared<std::string>();
    auto to = std::make_shared<std::string>();
    relative->add_option("FROM", *from, "Starting path (a path ending with / is a directory)")->required();
    relative->add_option("TO", *to, "Target path")->required();
    relative->callback([from, to, &ioExitCode] {
        String result;
        // False means that no relative path joins the two; the result is then not printed, and
        // Report supplies the exit code.
        if (!PathUtils::ArePathsRelative(FromArgument(*from), FromArgument(*to), result)) {
            ioExitCode = tesk::Report("path relative", "no relative path from " + tesk::Quote(*from) + " to " +
                                                          tesk::Quote(*to));
            return;
        }
        std::cout << ToOutput(result) << '\n';
        ioExitCode = 0;
    });

    CLI::App* split = path->add_subcommand("split", "Print the directory, file and extension parts of PATH");
    auto toSplit = std::make_shared<std::string>();
    split->add_option("PATH", *toSplit, "Path to split")->required();
    split->callback([toSplit, &ioExitCode] {
        String directory, file, extension;
        PathUtils::SplitPath(FromArgument(*toSplit), nullptr, &directory, &file, &extension);
        // All three labels are printed in every case, so a missing part shows as an empty value
        // and the line count stays fixed.
        std::cout << "directory: " << ToOutput(directory) << '\n'
                  << "file: " << ToOutput(file) << '\n'
                  << "extension: " << ToOutput(extension) << '\n';
        ioExitCode = 0;
    });

    CLI::App* unique = path->add_subcommand("unique", "Print PATH, or the first free name PATH_1, PATH_2, ... beside it");
    auto toMakeUnique = std::make_shared<std::string>();
    unique->add_option("PATH", *toMakeUnique, "Wanted path")->required();
    unique->callback([toMakeUnique, &ioExitCode] {
        if (toMakeUnique->empty()) {
            std::cerr << "tesk path unique: the path is empty\n";
            ioExitCode = 1;
            return;
        }
        // AsGiven compares with the text as typed, so a relative request gets a relative answer
        // where possible.
        std::cout << AsGiven(*toMakeUnique, ToOutput(PathUtils::MakeUniqueFilename(FromArgument(*toMakeUnique))))
                  << '\n';
        ioExitCode = 0;
    });

    struct DiskOptions {
        std::vector<std::string> paths;
        // Affects the free space and largest file in text output only. JSON sizes and the block
        // size stay in bytes.
        bool human = false;
        bool json = false;
    };
    auto disk = std::make_shared<DiskOptions>();
    CLI::App* df = ioApp.add_subcommand("df", "Print the free space, largest file and efficient block size of the "
                                              "volume holding each PATH");
    // -h is help here too, as in every other command.
    df->add_flag("--human-readable", disk->human, "Sizes in powers of 1024 (1.5 GiB)");
    df->add_flag("--json", disk->json,
                 "One JSON array of {\"path\", \"free_space\", \"largest_file\", \"block_size\"} (bytes)");
    tesk::AddOperands(*df, "PATH", disk->paths, "Paths on the volumes")->required();
    // A path that fails is reported and skipped, and the others are still answered. The exit code
    // is that of the last failure, since a later success does not reset it.
    df->callback([disk, &ioExitCode] {
        int exitCode = 0;
        tesk::Json json(std::cout);
        // Opened before the loop and closed after it, so the output is a complete array even when
        // every path fails.
        if (disk->json) json.BeginArray();
        auto size = [&](Tesk::UInt64 inBytes) {
            return disk->human ? tesk::HumanSize(inBytes) : std::to_string(inBytes) + " bytes";
        };
        for (const std::string& onVolume : disk->paths) {
            const std::string what = "cannot query the volume of " + tesk::Quote(onVolume);
            int error = 0;
            // Tested first so that a missing path is reported with the system's own reason.
            if (tesk::KindAt(onVolume, true, &error) == tesk::Kind::kNone) {
                exitCode = tesk::ReportSystemError("df", what, error);
                continue;
            }
            String target = PathUtils::ToNormalizedPath(FromArgument(onVolume));
            // The block size is taken for the directory part: make a directory its own.
            if (PathUtils::IsDirectory(target)) target = PathUtils::AddTrailingSlash(target);
            Tesk::UInt64 largest = 0;
            Tesk::UInt32 blockSize = 0;
            // Clears what an earlier path left behind, so an error recorded from here on belongs
            // to this one.
            Tesk::ClearLastSystemError();
            Result result = Tesk::DiskUtils::GetMaxFileSize(target, largest);
            // Asked only when the first query succeeded, so result keeps the first failure.
            if (Tesk::ResultSucceeded(result)) result = Tesk::DiskUtils::GetEfficientDiskBufferSizeFromPath(target, blockSize);
            if (!Tesk::ResultSucceeded(result)) {
                exitCode = tesk::ReportFailure("df", what, result);
                continue;
            }
            const Tesk::UInt64 free = Tesk::DiskUtils::GetFreeSpaceFromPath(target);
            if (disk->json) {
                json.BeginObject();
                // The path as the user typed it, not the normalised target, so callers can match
                // answers to their arguments.
                json.Key("path").Text(onVolume);
                json.Key("free_space").Number(free);
                json.Key("largest_file").Number(largest);
                json.Key("block_size").Number(blockSize);
                json.EndObject();
                continue;
            }
            // A heading is needed only when there are several answers to tell apart.
            if (disk->paths.size() > 1) std::cout << onVolume << ":\n";
            std::cout << "free space: " << size(free) << '\n'
                      << "largest file: " << size(largest) << '\n'
                      << "efficient block size: " << blockSize << " bytes\n";
        }
        if (disk->json) {
            json.EndArray();
            json.EndLine();
        }
        ioExitCode = exitCode;
    });
}

// Hands the set-up function over during static initialisation.
const tesk::RegisterCommand sPathCommands(SetUpPathCommands);

} // namespace
