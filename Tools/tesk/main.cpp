// tesk: command-line tools around the TeskFoundation library. Each family adds
// its subcommands through Command.h; this file holds what every command
// shares: the signal set-up, --version, unknown input named as unknown,
// usage errors (exit 2) and the check of the output stream.
#include "Command.h"
#include "ToolSupport.h"

#include "TeskConfig.h"

#include <algorithm>
#include <cctype>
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

std::size_t EditDistance(const std::string& inFrom, const std::string& inTo) {
    std::vector<std::size_t> row(inTo.size() + 1);
    for (std::size_t j = 0; j <= inTo.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= inFrom.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= inTo.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (inFrom[i - 1] == inTo[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[inTo.size()];
}

// " (did you mean 'ls'?)" when one of inNames is close to inWord.
std::string Suggestion(const std::string& inWord, const std::vector<std::string>& inNames) {
    if (inWord.size() < 3) return std::string();
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(1, inWord.size() / 3) + 1;
    for (const std::string& name : inNames) {
        const std::size_t distance = EditDistance(inWord, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best.empty() ? std::string() : " (did you mean " + tesk::Quote(best) + "?)";
}

std::vector<std::string> CommandNames(const CLI::App& inCommand) {
    std::vector<std::string> names;
    for (const CLI::App* sub : inCommand.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

std::vector<std::string> OptionNames(const CLI::App& inCommand) {
    std::vector<std::string> names;
    for (const CLI::Option* option : inCommand.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

bool TakesValue(const CLI::Option* inOption) { return inOption->get_items_expected_max() > 0; }

bool LooksLikeNumber(const std::string& inArgument) {
    return inArgument.size() > 1 && inArgument[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(inArgument[1])) || inArgument[1] == '.');
}

// Walks the command line as CLI11 will, naming the first unknown command or
// option (CLI11 would first complain about a missing operand instead).
// Answers true when all is known; outCommand gets the command reached ("tesk ls").
bool CheckKnown(CLI::App& ioApp, int inCount, char** inArguments, std::string& outCommand) {
    CLI::App* command = &ioApp;
    outCommand = "tesk";
    bool operandsOnly = false;
    bool operandSeen = false;
    auto unknownOption = [&](const std::string& inOption) {
        std::cerr << outCommand << ": unknown option " << tesk::Quote(inOption)
                  << Suggestion(inOption, OptionNames(*command)) << "\nTry '" << outCommand
                  << " --help' for more information.\n";
        return false;
    };
    for (int i = 1; i < inCount; ++i) {
        const std::string argument = inArguments[i];
        if (!operandsOnly && argument == "--") {
            operandsOnly = true;
        } else if (!operandsOnly && argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
            const std::size_t equals = argument.find('=');
            const std::string name = argument.substr(0, equals);
            const CLI::Option* option = command->get_option_no_throw(name);
            if (option == nullptr) return unknownOption(name);
            if (TakesValue(option) && equals == std::string::npos) ++i;
        } else if (!operandsOnly && argument.size() > 1 && argument[0] == '-') {
            for (std::size_t at = 1; at < argument.size(); ++at) {
                const CLI::Option* option = command->get_option_no_throw(std::string("-") + argument[at]);
                if (option == nullptr) {
                    if (at == 1 && LooksLikeNumber(argument)) break;
                    return unknownOption(std::string("-") + argument[at]);
                }
                if (TakesValue(option)) {
                    if (at + 1 == argument.size()) ++i;
                    break;
                }
            }
        } else if (!operandSeen && !command->get_subcommands({}).empty()) {
            CLI::App* sub = tesk::FindCommand(*command, argument);
            if (sub == nullptr) {
                if (command->get_require_subcommand_min() == 0) {
                    operandSeen = true;
                    continue;
                }
                std::cerr << outCommand << ": unknown command " << tesk::Quote(argument)
                          << Suggestion(argument, CommandNames(*command)) << "\nTry '"
                          << (command == &ioApp ? std::string("tesk help") : outCommand + " --help")
                          << "' for the list of commands.\n";
                return false;
            }
            command = sub;
            outCommand += " " + sub->get_name();
        } else {
            operandSeen = true;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    tesk::SetUpSignals();
    tesk::SetUpOutput();

    CLI::App app("Command-line tools for the TeskFoundation library.", "tesk");
    app.set_version_flag("--version", kVersion, "Print the version and exit");
    app.require_subcommand(1);

    int exitCode = tesk::kExitDone;
    for (const tesk::CommandSetup& setup : tesk::Commands()) setup(app, exitCode);
    // Set after the commands are added, which would inherit it.
    app.footer("Exit status: 0 done, 1 failed, 2 usage error. 'tesk help COMMAND' describes a command.");
    AddVersionFlags(app);

    std::string command;
    if (!CheckKnown(app, argc, argv, command)) return tesk::kExitUsage;
    std::vector<std::string> arguments = tesk::ProtectArguments(app, argc, argv);
    try {
        tesk::ParseArguments(app, arguments);
    } catch (const CLI::CallForHelp& request) {
        return tesk::CheckOutput(app.exit(request));
    } catch (const CLI::CallForAllHelp& request) {
        return tesk::CheckOutput(app.exit(request));
    } catch (const CLI::CallForVersion& request) {
        return tesk::CheckOutput(app.exit(request));
    } catch (const CLI::ParseError& error) {
        std::cerr << command << ": " << error.what() << "\nTry '" << command << " --help' for more information.\n";
        return tesk::kExitUsage;
    }
    return tesk::CheckOutput(exitCode);
}
