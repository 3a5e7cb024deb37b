// The command line of tesk before CLI11 reads it: unknown commands and
// options named as unknown (with a suggestion), and every argument kept as
// the one name it is.
#pragma once

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ToolSupport.h"

namespace tesk {

namespace CommandLine {

inline std::size_t EditDistance(const std::string& inFrom, const std::string& inTo) {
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
inline std::string Suggestion(const std::string& inWord, const std::vector<std::string>& inNames) {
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
    return best.empty() ? std::string() : " (did you mean " + Quote(best) + "?)";
}

inline std::vector<std::string> CommandNames(CLI::App& inCommand) {
    std::vector<std::string> names;
    for (const CLI::App* sub : inCommand.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

inline std::vector<std::string> OptionNames(const CLI::App& inCommand) {
    std::vector<std::string> names;
    for (const CLI::Option* option : inCommand.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

inline bool TakesValue(const CLI::Option* inOption) { return inOption->get_items_expected_max() > 0; }

inline bool LooksLikeNumber(const std::string& inArgument) {
    return inArgument.size() > 1 && inArgument[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(inArgument[1])) || inArgument[1] == '.');
}

// CLI11 reads a value "[a,b]" of an option of several values as the list a,
// b, drops some arguments ("++"), and hands an argument after "--" back to
// the tool once the command has an operand ("rm a -- -b"); a command must act
// on exactly the names given. So every operand and every option value goes
// to CLI11 behind a marker byte, which CLI11 never takes for anything but
// text, and every option of every command takes it away again (UnmarkValues).
constexpr char kMarker = '\x1F';

inline void UnmarkValues(CLI::App& ioCommand) {
    const auto takesValue = [](const CLI::Option* inOption) { return TakesValue(inOption); };
    for (CLI::Option* option : ioCommand.get_options(takesValue))
        option->transform(CLI::Validator(
            [](std::string& ioValue) {
                if (!ioValue.empty() && ioValue[0] == kMarker) ioValue.erase(0, 1);
                return std::string();
            },
            "", "unmark"));
    for (CLI::App* sub : ioCommand.get_subcommands({})) UnmarkValues(*sub);
}

// The arguments a command that allows extras did not take (the "-string
// TEXT" of `defaults write`), without their markers.
inline std::vector<std::string> Remaining(const CLI::App& inCommand) {
    std::vector<std::string> remaining = inCommand.remaining();
    for (std::string& argument : remaining)
        if (!argument.empty() && argument[0] == kMarker) argument.erase(0, 1);
    return remaining;
}

} // namespace CommandLine

// Walks the command line as CLI11 will. Answers false, after naming it on
// standard error, for the first unknown command or option (CLI11 would first
// complain about a missing operand instead). Otherwise fills outArguments
// with what to give ParseArguments. outCommand gets the command reached
// ("tesk ls") for messages.
inline bool PrepareArguments(CLI::App& ioApp, int inCount, char** inArguments, std::string& outCommand,
                             std::vector<std::string>& outArguments) {
    using namespace CommandLine;
    UnmarkValues(ioApp);
    CLI::App* command = &ioApp;
    outCommand = "tesk";
    outArguments.assign(1, inCount > 0 ? inArguments[0] : "tesk");
    bool operandsOnly = false;
    bool operandSeen = false;
    // An operand or a value as it goes to CLI11.
    const auto add = [&](const std::string& inArgument) { outArguments.push_back(kMarker + inArgument); };
    const auto unknownOption = [&](const std::string& inOption) {
        std::cerr << outCommand << ": unknown option " << Quote(inOption) << Suggestion(inOption, OptionNames(*command))
                  << "\nTry '" << outCommand << " --help' for more information.\n";
        return false;
    };
    for (int i = 1; i < inCount; ++i) {
        std::string argument = inArguments[i];
        if (operandsOnly) {
            add(argument);
        } else if (argument == "--") {
            operandsOnly = true;
        } else if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
            const std::size_t equals = argument.find('=');
            const CLI::Option* option = command->get_option_no_throw(argument.substr(0, equals));
            if (option == nullptr && command->get_allow_extras()) {
                outArguments.push_back(argument);
                continue;
            }
            if (option == nullptr) return unknownOption(argument.substr(0, equals));
            if (equals != std::string::npos) argument.insert(equals + 1, 1, kMarker);
            outArguments.push_back(argument);
            if (TakesValue(option) && equals == std::string::npos && i + 1 < inCount) add(inArguments[++i]);
        } else if (argument.size() > 1 && argument[0] == '-' &&
                   !(LooksLikeNumber(argument) && command->get_option_no_throw(argument.substr(0, 2)) == nullptr)) {
            // A command that takes options of its own words ("-string") gets them as they are.
            if (command->get_allow_extras() && command->get_option_no_throw(argument) == nullptr &&
                command->get_option_no_throw(argument.substr(0, 2)) == nullptr) {
                outArguments.push_back(argument);
                continue;
            }
            for (std::size_t at = 1; at < argument.size(); ++at) {
                const CLI::Option* option = command->get_option_no_throw(std::string("-") + argument[at]);
                if (option == nullptr) return unknownOption(std::string("-") + argument[at]);
                if (TakesValue(option)) {
                    if (at + 1 < argument.size()) {
                        argument.insert(at + 1, 1, kMarker);
                    } else if (i + 1 < inCount) {
                        outArguments.push_back(argument);
                        argument = inArguments[++i];
                        add(argument);
                        argument.clear();
                    }
                    break;
                }
            }
            if (!argument.empty()) outArguments.push_back(argument);
        } else if (!operandSeen && !command->get_subcommands({}).empty()) {
            CLI::App* sub = FindCommand(*command, argument);
            if (sub == nullptr) {
                if (command->get_require_subcommand_min() == 0) {
                    operandSeen = true;
                    add(argument);
                    continue;
                }
                std::cerr << outCommand << ": unknown command " << Quote(argument)
                          << Suggestion(argument, CommandNames(*command)) << "\nTry '"
                          << (command == &ioApp ? std::string("tesk help") : outCommand + " --help")
                          << "' for the list of commands.\n";
                return false;
            }
            command = sub;
            outCommand += " " + sub->get_name();
            outArguments.push_back(argument);
        } else {
            operandSeen = true;
            add(argument);
        }
    }
    return true;
}

// Parses inArguments (as PrepareArguments gives them) into ioApp.
inline void ParseArguments(CLI::App& ioApp, std::vector<std::string>& ioArguments) {
    std::vector<char*> pointers;
    for (std::string& argument : ioArguments) pointers.push_back(&argument[0]);
    ioApp.parse(static_cast<int>(pointers.size()), pointers.data());
}

} // namespace tesk
