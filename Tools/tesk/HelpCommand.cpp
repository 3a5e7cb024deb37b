// tesk help [COMMAND]: the --help text of the tool or of a command; and,
// written from the same text at build time, the manual page (--man) and the
// bash completion (--bash-completion) that are installed beside the tool.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "TeskConfig.h"
#include "ToolSupport.h"

namespace {

// Adds the help subcommand and renders the CLI11 command tree in one of three forms: help text,
// manual page or bash script. Subcommands and VisibleOptions are the shared view of that tree;
// they leave out entries with an empty group, so what is hidden from the help is also missing from
// the manual and the completion. The manual and completion writers go down the tree recursively
// and carry the path of names along. The tree is read when the callback runs, not at set-up.
std::vector<CLI::App*> Subcommands(CLI::App& inCommand) {
    return inCommand.get_subcommands([](CLI::App* inSub) { return !inSub->get_group().empty(); });
}

// Operands and dashed options sit in one list in CLI11, so callers ask for one kind at a time.
// Options hidden with an empty group, such as --man below, are dropped for both kinds.
std::vector<const CLI::Option*> VisibleOptions(CLI::App& inCommand, bool inPositional) {
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* option : inCommand.get_options())
        if (!option->get_group().empty() && option->get_positional() == inPositional) options.push_back(option);
    return options;
}

// ---------------------------------------------------------------- the manual page

// Text as roff reads it: backslashes and minus signs escaped, no line that
// starts with a control character.
std::string Roff(const std::string& inText) {
    std::string out;
    bool lineStart = true;
    for (const char unit : inText) {
        // The sequence \& prints nothing but moves the control character off the start of the
        // line: ".x" becomes "\&.x" and is printed instead of being run as a request.
        if (lineStart && (unit == '.' || unit == '\'')) out += "\\&";
        if (unit == '\\')
            out += "\\e";
        else if (unit == '-')
            out += "\\-";
        else
            out += unit;
        // Only a newline makes the next character a line start again, so the dot in "a.b" stays as
        // it is.
        lineStart = unit == '\n';
    }
    return out;
}

// Each part brings its own leading space, so the result can be appended straight to a command name
// and is empty for a command with nothing to show.
std::string Synopsis(CLI::App& inCommand) {
    std::string synopsis;
    if (!VisibleOptions(inCommand, false).empty()) synopsis += " [OPTIONS]";
    for (const CLI::Option* operand : VisibleOptions(inCommand, true)) {
        std::string name = operand->get_name();
        // A name such as "SRC... DST" already says which part repeats.
        if (operand->get_items_expected_max() > 1 && name.find("...") == std::string::npos) name += "...";
        // Brackets mark an operand that may be left out. With a repeating operand FILE the result
        // is " FILE..." when it is required and " [FILE...]" when it is not.
        synopsis += operand->get_required() ? " " + name : " [" + name + "]";
    }
    if (!Subcommands(inCommand).empty()) synopsis += " COMMAND";
    return synopsis;
}

// Writes one .SS section for the command, then one for each visible subcommand below it. The
// sections are not nested in roff, so each heading spells the whole path: prefix "tesk" and
// command "path" give "tesk path", which is the prefix for its subcommands.
void WriteManCommand(std::ostream& ioOut, CLI::App& inCommand, const std::string& inPrefix) {
    const std::string name = inPrefix + " " + inCommand.get_name();
    ioOut << ".SS \"" << Roff(name + Synopsis(inCommand)) << "\"\n" << Roff(inCommand.get_description()) << "\n";
    if (!inCommand.get_footer().empty()) ioOut << ".PP\n" << Roff(inCommand.get_footer()) << "\n";
    for (const bool positional : {true, false})
        for (const CLI::Option* option : VisibleOptions(inCommand, positional)) {
            // For a dashed option the second argument asks for all its names joined by commas, as
            // in "-f,--function".
            std::string names = positional ? option->get_name() : option->get_name(false, true);
            // Puts a space after each comma: "-f,--function" becomes "-f, --function". The search
            // goes on at comma + 2, just past the inserted space.
            for (std::size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', comma + 2))
                names.insert(comma + 1, " ");
            // A flag takes no value, so its maximum is 0 and no type name follows it.
            if (!positional && option->get_items_expected_max() > 0) names += " " + option->get_type_name();
            // .TP takes the next line as the tag and what follows as the indented text, so the
            // names must stay on one line.
            ioOut << ".TP\n.B " << Roff(names) << "\n" << Roff(option->get_description()) << "\n";
        }
    for (CLI::App* sub : Subcommands(inCommand)) WriteManCommand(ioOut, *sub, name);
}

// The fixed text here is already roff and does not go through Roff, so a minus sign or backslash
// added to it must be escaped by hand. Only text that comes from the command tree is escaped by
// the call.
void WriteManPage(std::ostream& ioOut, CLI::App& inApp) {
    ioOut << ".\\\" The manual of tesk, written by 'tesk help --man' from the text of 'tesk --help'.\n"
          << ".TH TESK 1 \"\" \"tesk " << TESK_VERSION_STRING << "\" \"User Commands\"\n"
          << ".SH NAME\ntesk \\- " << Roff(inApp.get_description()) << "\n"
          << ".SH SYNOPSIS\n.B tesk\nCOMMAND [OPTIONS] [OPERANDS]\n.br\n.B tesk help\n[COMMAND]\n"
          << ".SH DESCRIPTION\nEach command works on the paths it is given, through the TeskFoundation library. "
             "Names are taken and printed as their bytes, so names that are not UTF\\-8 pass through unchanged. "
             "A failure names the path, the reason the system gave and the library's result, for example\n"
             ".PP\n.RS\ntesk rm: cannot remove 'locked/f': permission denied (eAccessDenied: permission denied)\n.RE\n"
             ".PP\nEvery command takes \\-\\-help and \\-\\-version.\n"
          << ".SH COMMANDS\n";
    for (CLI::App* sub : Subcommands(inApp)) WriteManCommand(ioOut, *sub, "tesk");
    ioOut << ".SH EXIT STATUS\n0 done, 1 failed (also on a write error of standard output), 2 usage error "
             "(an unknown command or option, a missing operand, a number out of range), 130 interrupted.\n"
          << ".SH ENVIRONMENT\n.TP\n.B NUVA_SETTINGS\nSettings of the library as key=value;key=value, for "
             "example trace.categories=Tesk.*:1.\n.TP\n.B NUVA_SETTINGS_FILE\nThe settings file to read.\n"
          << ".SH SEE ALSO\n.BR cp (1),\n.BR ls (1),\n.BR rm (1)\n";
}

// ---------------------------------------------------------------- bash completion

std::string Words(const std::vector<std::string>& inWords) {
    // The single spaces matter: the script finds a command by looking for " word " within the
    // list. Nothing is quoted, so a name that holds a blank would count as two words.
    std::string words;
    for (const std::string& word : inWords) words += (words.empty() ? "" : " ") + word;
    return words;
}

// One case label per command path ("ls", "path relative"), with its options
// and subcommands.
void WriteCompletionCases(std::ostream& ioOut, CLI::App& inCommand, const std::string& inPath) {
    std::vector<std::string> options{"--help", "--version"};
    std::vector<std::string> valueOptions;
    for (const CLI::Option* option : VisibleOptions(inCommand, false))
        for (const std::string& name : option->get_lnames()) {
            // Both names are already in the list from the start, so a command that declares them
            // does not offer them twice.
            if (name == "help" || name == "version") continue;
            // CLI11 keeps long names without their dashes. Short names are not offered.
            options.push_back("--" + name);
            if (option->get_items_expected_max() > 0) valueOptions.push_back("--" + name);
        }
    std::vector<std::string> subs;
    for (CLI::App* sub : Subcommands(inCommand)) subs.push_back(sub->get_name());
    // The help command takes command names as operands and has no subcommands for them, so its
    // siblings are listed instead. The test of inPath limits this to the help command directly
    // below the tool.
    if (inCommand.get_name() == "help" && inPath == "help")
        for (CLI::App* sub : Subcommands(*inCommand.get_parent())) subs.push_back(sub->get_name());
    // The label must equal the path that the shell loop builds, words joined by one space. The
    // path "rc", for example, gets subs="build list".
    ioOut << "        \"" << inPath << "\") opts=\"" << Words(options) << "\"; subs=\"" << Words(subs)
          << "\"; values=\"" << Words(valueOptions) << "\" ;;\n";
    for (CLI::App* sub : Subcommands(inCommand)) WriteCompletionCases(ioOut, *sub, inPath + " " + sub->get_name());
}

// Writes two shell functions: _tesk works out the command path and fills COMPREPLY, _tesk_lookup
// holds the table of paths. For "tesk rc build m" the loop finds "rc" among the top commands and
// "build" among those of "rc"; the path "rc build" has no subcommands, so files are offered. The
// lookup sets the local variables of _tesk, which bash's dynamic scope allows, and empties them
// first, so a path without a label offers nothing of its own.
void WriteCompletion(std::ostream& ioOut, CLI::App& inApp) {
    std::vector<std::string> commands;
    for (CLI::App* sub : Subcommands(inApp)) commands.push_back(sub->get_name());
    ioOut << "# bash completion for tesk, written by 'tesk help --bash-completion' from its commands.\n"
             "_tesk() {\n"
             "    local cur=${COMP_WORDS[COMP_CWORD]} path=\"\" word i opts subs values\n"
             "    # The command path so far: the words that name commands.\n"
             "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
             "        word=${COMP_WORDS[i]}\n"
             "        case \"$word\" in -*) continue ;; esac\n"
             "        _tesk_lookup \"$path\"\n"
             "        [[ \" $subs \" == *\" $word \"* ]] || break\n"
             "        path=${path:+$path }$word\n"
             "    done\n"
             "    if [[ -z $path ]]; then\n"
             "        if [[ $cur == -* ]]; then\n"
             "            COMPREPLY=($(compgen -W \"--help --version\" -- \"$cur\"))\n"
             "        else\n"
             "            COMPREPLY=($(compgen -W \"" << Words(commands) << "\" -- \"$cur\"))\n"
             "        fi\n"
             "        return\n"
             "    fi\n"
             "    _tesk_lookup \"$path\"\n"
             "    if [[ $cur == -* ]]; then\n"
             "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
             "    elif [[ -n $subs && ${COMP_WORDS[COMP_CWORD-1]} != -* ]] && [[ $path != help* || $path == help ]]; then\n"
             "        COMPREPLY=($(compgen -W \"$subs\" -- \"$cur\"))\n"
             "    else\n"
             "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
             "    fi\n"
             "}\n"
             "_tesk_lookup() {\n"
             "    opts=\"\" subs=\"\" values=\"\"\n"
             "    case \"$1\" in\n"
             "        \"\") subs=\"" << Words(commands) << "\" ;;\n";
    // The paths start below the tool, without "tesk", because the shell loop starts at word 1.
    for (CLI::App* sub : Subcommands(inApp)) WriteCompletionCases(ioOut, *sub, sub->get_name());
    ioOut << "    esac\n"
             "}\n"
             "complete -o filenames -o bashdefault -F _tesk tesk\n";
}

// ---------------------------------------------------------------- the command

void SetUpHelpCommand(CLI::App& ioApp, int& ioExitCode) {
    struct HelpOptions {
        std::vector<std::string> command;
        bool man = false;
        bool completion = false;
    };
    // CLI11 fills these fields during parsing, after this function has returned. The copy of the
    // pointer in the callback keeps them alive.
    auto options = std::make_shared<HelpOptions>();
    CLI::App* help = ioApp.add_subcommand("help", "Print the help of the tool, or of COMMAND");
    tesk::AddOperands(*help, "COMMAND", options->command, "A command, or a command and its subcommand (path split)");
    help->add_flag("--man", options->man, "Print the manual page (roff)")->group("");
    help->add_flag("--bash-completion", options->completion, "Print the bash completion script")->group("");
    CLI::App* root = &ioApp;
    help->callback([options, root, &ioExitCode] {
        // The manual wins when both flags are given, and COMMAND is ignored with either.
        if (options->man) {
            WriteManPage(std::cout, *root);
        } else if (options->completion) {
            WriteCompletion(std::cout, *root);
        } else {
            // Goes down one level for each word: "path split" moves from the tool to path, then to
            // split, and the prefix ends as "tesk path split". Without words the root stays, and
            // the help of the whole tool is printed.
            CLI::App* command = root;
            std::string prefix = "tesk";
            for (const std::string& name : options->command) {
                CLI::App* sub = tesk::FindCommand(*command, name);
                // A hidden command is answered like one that does not exist. The message starts
                // with the prefix reached so far, so a bad second word is reported under its
                // parent command.
                if (sub == nullptr || sub->get_group().empty()) {
                    std::cerr << prefix << ": unknown command " << tesk::Quote(name) << "\nTry 'tesk help' for the "
                              << "list of commands.\n";
                    ioExitCode = tesk::kExitUsage;
                    return;
                }
                prefix += " " + name;
                command = sub;
            }
            // Not App::help, which describes the command being run (help itself).
            std::cout << command->get_formatter()->make_help(command, prefix, CLI::AppFormatMode::Normal);
        }
        ioExitCode = tesk::kExitDone;
    });
}

// Its constructor runs at program start and passes on the set-up function, which nothing else here
// calls.
const tesk::RegisterCommand sHelpCommand(SetUpHelpCommand);

} // namespace
