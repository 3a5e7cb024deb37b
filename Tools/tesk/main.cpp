// tesk: command-line tools around the TeskFoundation library. Each family adds
// its subcommands through Command.h.
#include "Command.h"

#include "TeskConfig.h"

#include <string>

namespace {
constexpr int kExitUsage = 2;
}

int main(int argc, char** argv) {
    CLI::App app("Command-line tools for the TeskFoundation library.", "tesk");
    app.set_version_flag("--version", std::string("tesk ") + TESK_VERSION_STRING);
    app.require_subcommand(1);

    int exitCode = 0;
    for (const tesk::CommandSetup& setup : tesk::Commands()) setup(app, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here too (exit 0); a usage error exits 2.
        return app.exit(error) == 0 ? 0 : kExitUsage;
    }
    return exitCode;
}
