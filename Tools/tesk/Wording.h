// tesk speaks in its own voice, also where CLI11 reads the command line: its
// type strings in --help ("UINT:SIZE [b, kb(=1024b), ...]:UINT in [1 - 64]")
// and its parse errors ("Could not convert: --max = x") become the tool's
// plain words ("--max: 'x' is not a whole number").
#pragma once

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "ToolSupport.h"

namespace tesk {

namespace Wording {

// CLI11's names of the value types it converts to.
inline bool IsBuiltInTypeName(const std::string& inName) {
    return inName == "TEXT" || inName == "INT" || inName == "UINT" || inName == "FLOAT" || inName == "BOOLEAN" ||
           inName == "NUMBER";
}

// The help of one option: the type name the command gave (or none, where
// CLI11 only named a C++ type), and a range or a size unit said in words at
// the end of its description instead of in CLI11's type string.
inline void Reword(CLI::Option& ioOption) {
    const std::string full = ioOption.get_type_name();
    if (full.empty()) return;
    std::string base = full.substr(0, full.find(':'));
    std::string words;
    static const std::regex kRange(R"(^(?:INT|UINT|FLOAT|NUMBER) in \[(-?[0-9.]+) - (-?[0-9.]+)\]$)");
    for (int index = 0;; ++index) {
        CLI::Validator* validator = nullptr;
        try {
            validator = ioOption.get_validator(index);
        } catch (const CLI::OptionNotFound&) {
            break;
        }
        const std::string description = validator->get_description();
        std::smatch range;
        if (std::regex_match(description, range, kRange)) {
            words += " (" + range[1].str() + " to " + range[2].str() + ")";
            validator->description("");
        } else if (description.compare(0, 5, "SIZE ") == 0) {
            // The command's own description says which units it takes.
            base = "SIZE";
            validator->description("");
        }
    }
    if (IsBuiltInTypeName(base))
        base = ioOption.get_positional() ? "" : base == "INT" || base == "UINT" ? "N" : "VALUE";
    ioOption.type_name(base);
    if (!words.empty()) ioOption.description(ioOption.get_description() + words);
}

inline void RewordHelp(CLI::App& ioCommand) {
    for (CLI::Option* option : ioCommand.get_options()) Reword(*option);
    for (CLI::App* sub : ioCommand.get_subcommands({})) RewordHelp(*sub);
}

// CLI11's message for a parse error in the tool's words; a message it does
// not recognise stays as it is, with its first letter in lower case.
inline std::string Reword(const CLI::ParseError& inError) {
    std::string text = inError.what();
    // CLI11 lists unexpected arguments last first; each starts with the marker
    // it carries into CLI11 (CommandLine.h), which tells them apart.
    static const std::string kNotExpectedStart = "not expected: ";
    const std::size_t listed = text.find(kNotExpectedStart);
    if (listed != std::string::npos && text.find(CommandLine::kMarker, listed) != std::string::npos) {
        std::vector<std::string> arguments;
        std::size_t at = text.find(CommandLine::kMarker, listed);
        while (at != std::string::npos) {
            const std::size_t next = text.find(CommandLine::kMarker, at + 1);
            std::string argument = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 2);
            arguments.insert(arguments.begin(), argument);
            at = next;
        }
        std::string quoted;
        for (const std::string& argument : arguments) quoted += (quoted.empty() ? "" : " ") + Quote(argument);
        return (arguments.size() > 1 ? "unexpected arguments " : "unexpected argument ") + quoted;
    }
    text.erase(std::remove(text.begin(), text.end(), CommandLine::kMarker), text.end());
    std::smatch match;
    static const std::regex kNotConverted(R"(^Could not convert: (\S+) = (.*)$)");
    static const std::regex kOutOfRange(R"(^(\S+): Value (\S+) not in range (\S+) to (\S+)$)");
    static const std::regex kBadUnit(R"(^(\S+): (.*) unit not recognized\. Allowed values: .*$)");
    static const std::regex kNotExpected(R"(^The following arguments? (?:was|were) not expected: (.*)$)");
    static const std::regex kValueMissing(R"(^(\S+): [0-9]+ required \S+ missing$)");
    static const std::regex kNotAllowed(R"(^The value (.*) is not an allowed value for (\S+)$)");
    if (std::regex_match(text, match, kNotConverted))
        return match[1].str() + ": " + Quote(match[2].str()) + " is not a whole number";
    if (std::regex_match(text, match, kOutOfRange))
        return match[1].str() + ": " + match[2].str() + " is not from " + match[3].str() + " to " + match[4].str();
    if (std::regex_match(text, match, kBadUnit))
        return match[1].str() + ": " + Quote(match[2].str()) +
               " is not a size (bytes, or with a unit: K, M, G, T, in powers of 1024)";
    if (std::regex_match(text, match, kNotExpected)) return "unexpected argument " + Quote(match[1].str());
    if (std::regex_match(text, match, kValueMissing)) return match[1].str() + " needs a value";
    if (std::regex_match(text, match, kNotAllowed))
        return match[2].str() + ": " + Quote(match[1].str()) + " is not allowed";
    if (text == "A subcommand is required") return "a subcommand is required";
    std::string kept = text;
    if (kept.size() > 1 && std::isupper(static_cast<unsigned char>(kept[0])) &&
        std::islower(static_cast<unsigned char>(kept[1])))
        kept[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(kept[0])));
    return kept;
}

} // namespace Wording

} // namespace tesk
