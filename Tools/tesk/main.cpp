// tesk: command-line tools around the TeskFoundation library. Each family adds
// its subcommands through Command.h; this file holds what every command
// shares: the signal set-up, --version, unknown input named as unknown,
// usage errors in the tool's own words (exit 2) and the check of the output stream.
#include "Command.h"
#include "CommandLine.h"
#include "ToolSupport.h"
#include "Wording.h"

#include "TeskConfig.h"

#include <string>
#include <vector>

namespace {

const std::string kVersion = std::string("tesk ") + TESK_VERSION_STRING;

// Every command answers --version, as the tool does.
void AddVersionFlags(CLI::App& ioCommand) {
    for (CLI::App* sub : ioCommand.get_subcommands([](CLI::App*) { return true; })) {
        sub->set_version_flag("--version", kVersion, "Print the version and exit");
        AddVersionFlags(*sub);
    }
}

} // namespace

int main(int argc, char** argv) {
    tesk::SetUpSignals();
    tesk::SetUpOutput();

    CLI::App app("Command-line tools for the TeskFoundation library.", "tesk");
    app.set_version_flag("--version", kVersion, "Print the version and exit");
    app.require_subcommand(1);

    int exitCode = tesk::kExitDone;
    // Only as much of the command line as this run needs: the families are
    // set up until one holds the command asked for (building every command's
    // options is most of the start-up), all of them for help, a mistyped
    // command or an option first; none for --version.
    const std::string first = argc > 1 ? argv[1] : "";
    const bool namesACommand = !first.empty() && first[0] != '-' && first != "help";
    for (const tesk::CommandSetup& setup : tesk::Commands()) {
        if (first == "--version" && argc == 2) break;
        setup(app, exitCode);
        if (namesACommand && tesk::FindCommand(app, first) != nullptr) break;
    }
    // Set after the commands are added, which would inherit it.
    app.footer("Exit status: 0 done, 1 failed, 2 usage error. 'tesk help COMMAND' describes a command.");
    AddVersionFlags(app);
    tesk::Wording::RewordHelp(app);

    std::string command;
    std::vector<std::string> arguments;
    if (!tesk::PrepareArguments(app, argc, argv, command, arguments)) return tesk::kExitUsage;
    try {
        tesk::ParseArguments(app, arguments);
    } catch (const CLI::CallForHelp& request) {
        return tesk::CheckOutput(app.exit(request));
    } catch (const CLI::CallForAllHelp& request) {
        return tesk::CheckOutput(app.exit(request));
    } catch (const CLI::CallForVersion& request) {
        return tesk::CheckOutput(app.exit(request));
    } catch (const CLI::ParseError& error) {
        std::cerr << command << ": " << tesk::Wording::Reword(error) << "\nTry '" << command
                  << " --help' for more information.\n";
        return tesk::kExitUsage;
    }
    return tesk::CheckOutput(exitCode);
}
