// Subcommands of the tesk tool register themselves here, one file per family.
//
// A new family is one file, Tools/tesk/<Name>Commands.cpp (globbed), that adds
// its commands in a CommandSetup and registers it:
//
//     void SetUpMediaCommands(CLI::App& ioApp, int& ioExitCode) {
//         CLI::App* probe = ioApp.add_subcommand("probe", "One line of what the command does");
//         probe->footer("Longer text: it goes into --help and the manual page alike.");
//         tesk::AddOperands(*probe, "FILE", options->files, "Files to probe")->required();
//         probe->callback([options, &ioExitCode] {
//             Tesk::ClearLastSystemError();
//             const Tesk::Result result = ...;
//             if (!Tesk::ResultSucceeded(result))
//                 ioExitCode = tesk::ReportFailure("probe", "cannot probe " + tesk::Quote(file), result, file);
//         });
//     }
//     const tesk::RegisterCommand sMediaCommands(SetUpMediaCommands);
//
// What main does for every command: --help, --version, `tesk help COMMAND`,
// the manual page and the bash completion (from the text given to CLI11);
// unknown commands and options (exit 2); every argument reaching the command
// exactly as given; SIGXFSZ ignored; standard output checked at the end (a
// write error exits 1; write through std::cout, whose buffer keeps the
// reason). ToolSupport.h holds the rest: Quote, ReportFailure
// (path, system reason, result name and meaning), ScInterruptible (Ctrl-C
// as a flag), the exit codes.
#pragma once

#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

namespace tesk {

// Adds a subcommand (or several) to the application. The callbacks it installs
// store the process's exit code in ioExitCode.
using CommandSetup = std::function<void(CLI::App& ioApp, int& ioExitCode)>;

inline std::vector<CommandSetup>& Commands() {
    static std::vector<CommandSetup> sCommands;
    return sCommands;
}

struct RegisterCommand {
    explicit RegisterCommand(CommandSetup inSetup) { Commands().push_back(std::move(inSetup)); }
};

} // namespace tesk
