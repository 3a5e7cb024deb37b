// Subcommands of the tesk tool register themselves here, one file per family.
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
