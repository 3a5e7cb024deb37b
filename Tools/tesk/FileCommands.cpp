// tesk ls, cp, mv, rm.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "TeskDirectory.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "ToolSupport.h"

namespace {

using Tesk::Result;
using Tesk::String;

using tesk::FromArgument;
using tesk::ToOutput;

int Fail(const char* inCommand, const std::string& inWhat, Result inResult) {
    std::cerr << "tesk " << inCommand << ": " << inWhat << ": " << tesk::DescribeResult(inResult) << '\n';
    return 1;
}

// ---------------------------------------------------------------- cp with a progress bar

volatile std::sig_atomic_t sInterrupted = 0;

extern "C" void OnInterrupt(int) { sInterrupted = 1; }

struct ProgressBar {
    bool mShow;
    int mLastPercent = -1;
};

void DrawBar(ProgressBar& ioBar, float inFraction) {
    if (!ioBar.mShow) return;
    const int percent = static_cast<int>(inFraction * 100.0f + 0.5f);
    if (percent == ioBar.mLastPercent) return;
    ioBar.mLastPercent = percent;
    tesk::DrawProgressBar(percent);
}

bool OnProgress(float inFraction, void* inUserData) {
    DrawBar(*static_cast<ProgressBar*>(inUserData), inFraction);
    return sInterrupted == 0;
}

int CopyCommand(const std::string& inSource, const std::string& inDestination) {
    ProgressBar bar{::isatty(STDERR_FILENO) != 0};
    struct sigaction interrupt = {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction previous = {};
    sInterrupted = 0;
    ::sigaction(SIGINT, &interrupt, &previous);
    const Result result =
        Tesk::File::CopyWithProgress(FromArgument(inSource), FromArgument(inDestination), OnProgress, &bar);
    ::sigaction(SIGINT, &previous, nullptr);
    if (Tesk::ResultSucceeded(result)) DrawBar(bar, 1.0f);
    if (bar.mShow && bar.mLastPercent >= 0) std::cerr << '\n';
    if (result == Tesk::eOperationCancelled) {
        std::cerr << "tesk cp: cancelled; '" << inDestination << "' is as it was\n";
        return 130;
    }
    if (!Tesk::ResultSucceeded(result)) return Fail("cp", "cannot copy '" + inSource + "' to '" + inDestination + "'", result);
    return 0;
}

// ---------------------------------------------------------------- the commands

void SetUpFileCommands(CLI::App& ioApp, int& ioExitCode) {
    struct ListOptions {
        std::string directory;
        bool recursive = false;
        std::string extension;
        unsigned int maximum = Tesk::Directory::kNoLimit;
    };
    auto list = std::make_shared<ListOptions>();
    CLI::App* ls = ioApp.add_subcommand("ls", "List the paths in DIR, unsorted; in a recursive listing a "
                                              "directory's contents come before the directory");
    ls->add_flag("-r,--recursive", list->recursive, "List subdirectories too");
    ls->add_option("--ext", list->extension, "Only files with this extension, dot included (.log), any case");
    ls->add_option("--max", list->maximum, "At most N paths, counted at every depth");
    ls->add_option("DIR", list->directory, "Directory to list")->required();
    ls->callback([list, &ioExitCode] {
        std::vector<String> paths;
        const Tesk::Directory directory(FromArgument(list->directory));
        try {
            if (list->extension.empty())
                directory.GetContainedPaths(paths, list->recursive, list->maximum);
            else
                directory.GetContainedFilePaths(FromArgument(list->extension), paths, list->recursive, list->maximum);
        } catch (const Tesk::eDirectoryNoLongerValid&) {
            std::cerr << "tesk ls: '" << list->directory << "' is not a directory\n";
            ioExitCode = 1;
            return;
        }
        for (const String& path : paths) std::cout << ToOutput(path) << '\n';
        ioExitCode = 0;
    });

    auto copy = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App* cp = ioApp.add_subcommand("cp", "Copy the file or directory SRC to DST, replacing DST; Ctrl-C "
                                              "cancels and leaves DST as it was");
    cp->add_option("SRC", copy->first, "File or directory to copy")->required();
    cp->add_option("DST", copy->second, "Path of the copy (ending with / : into that directory)")->required();
    cp->callback([copy, &ioExitCode] { ioExitCode = CopyCommand(copy->first, copy->second); });

    auto move = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App* mv = ioApp.add_subcommand("mv", "Move SRC to DST, across file systems too; never replaces DST");
    mv->add_option("SRC", move->first, "File or directory to move")->required();
    mv->add_option("DST", move->second, "New path (ending with / : into that directory)")->required();
    mv->callback([move, &ioExitCode] {
        const Result result = Tesk::File::Move(FromArgument(move->first), FromArgument(move->second));
        ioExitCode = Tesk::ResultSucceeded(result)
                         ? 0
                         : Fail("mv", "cannot move '" + move->first + "' to '" + move->second + "'", result);
    });

    struct RemoveOptions {
        std::string path;
        bool recursive = false;
    };
    auto remove = std::make_shared<RemoveOptions>();
    CLI::App* rm = ioApp.add_subcommand("rm", "Remove a file or an empty directory; with -r a directory and "
                                              "everything in it (links are removed, never followed)");
    rm->add_flag("-r,--recursive", remove->recursive, "Remove a directory with its contents");
    rm->add_option("PATH", remove->path, "What to remove")->required();
    rm->callback([remove, &ioExitCode] {
        const String path = FromArgument(remove->path);
        const Result result = remove->recursive && Tesk::Directory::IsDirectory(path)
                                  ? Tesk::Directory::DeleteNotEmpty(path)
                                  : Tesk::File::Delete(path);
        ioExitCode = Tesk::ResultSucceeded(result) ? 0 : Fail("rm", "cannot remove '" + remove->path + "'", result);
    });
}

const tesk::RegisterCommand sFileCommands(SetUpFileCommands);

} // namespace
