// tesk ls, cp, mv, rm.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "Json.h"
#include "TeskDirectory.h"
#include "TeskFile.h"
#include "TeskPathUtils.h"
#include "ToolSupport.h"

namespace {

using Tesk::Result;
using Tesk::String;

using tesk::FromArgument;
using tesk::Kind;
using tesk::Quote;
using tesk::ReportAt;
using tesk::ToOutput;

// Help for operands named "SRC... DST": CLI11 adds "..." to the name of a
// positional that takes many values, which here would read as many
// destinations.
class OperandsFormatter : public CLI::Formatter {
public:
    // Usage text for an operand whose name already shows what repeats: the name is printed as it
    // stands, in brackets when it may be left out. Other options and operands keep CLI11's own
    // wording.
    std::string make_option_usage(const CLI::Option* inOption) const override {
        if (!NamesItsRepeats(inOption)) return CLI::Formatter::make_option_usage(inOption);
        return inOption->get_required() ? inOption->get_name() : "[" + inOption->get_name() + "]";
    }
    std::string make_option_opts(const CLI::Option* inOption) const override {
        std::string text = CLI::Formatter::make_option_opts(inOption);
        // The search has a leading space because CLI11 adds its dots as a separate word. The four
        // characters erased are that space and the three dots, so text after them stays.
        const std::size_t repeats = text.find(" ...");
        if (NamesItsRepeats(inOption) && repeats != std::string::npos) text.erase(repeats, 4);
        return text;
    }

private:
    static bool NamesItsRepeats(const CLI::Option* inOption) {
        // An operand named "SRC... DST" matches and one named "PATH" does not. The test goes by
        // the name alone, so an operand gets this treatment by having the dots in its name.
        return inOption->get_positional() && inOption->get_name().find("...") != std::string::npos;
    }
};

// errno of opening inPath as a directory, 0 when it opens.
int OpenDirectoryError(const std::string& inPath) {
    DIR* directory = ::opendir(inPath.c_str());
    // errno is read straight after the failed opendir, before another call can change it.
    if (directory == nullptr) return errno;
    ::closedir(directory);
    return 0;
}

// The real path of inPath, or of its directory and its last name when it
// does not exist yet; empty when neither resolves.
std::string RealPath(const std::string& inPath) {
    // realpath with a caller's buffer needs PATH_MAX bytes. Returning the array copies it into a
    // string, so nothing points into this frame afterwards.
    char resolved[PATH_MAX];
    if (::realpath(inPath.c_str(), resolved) != nullptr) return resolved;
    // Trailing slashes go first, or the name after the last slash would be empty: "a/new/" has to
    // give the directory "a", not "a/new".
    std::string directory = inPath;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    const std::size_t slash = directory.rfind('/');
    // "new" gives ".", "/new" gives "/", and "a/b/new" gives "a/b". The slash at position 0 is a
    // case of its own because the substring before it is empty.
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    // Just the last name may be missing. For "x/y/z" with no "x/y" there is nothing to resolve,
    // and the result is empty.
    if (::realpath(directory.c_str(), resolved) == nullptr) return std::string();
    return tesk::JoinPath(resolved, tesk::LastName(inPath));
}

// True when inInner is inOuter or lies below it (real paths).
bool IsWithin(const std::string& inInner, const std::string& inOuter) {
    // An unresolved path counts as not within. Without this test an empty inOuter would become the
    // prefix "/" and match every absolute path.
    if (inInner.empty() || inOuter.empty()) return false;
    // The slash added to inOuter keeps siblings apart: "/a/bc" starts with "/a/b" but not with
    // "/a/b/", so it is outside, while "/a/b/c" is inside.
    return inInner == inOuter || inInner.compare(0, inOuter.size() + 1, inOuter == "/" ? "/" : inOuter + "/") == 0;
}

// ---------------------------------------------------------------- ls

struct ListOptions {
    // Left empty by the parser when no DIR is given; the callback then puts "." here.
    std::vector<std::string> directories;
    bool recursive = false;
    bool nulSeparated = false;
    bool json = false;
    bool classify = false;
    bool sorted = false;
    // Empty means no filter. The callback sees to it that any other value starts with a dot before
    // a listing reads it.
    std::string extension;
    unsigned int maximum = Tesk::Directory::kNoLimit;
};

// Prints the paths of one DIR as the library hands them out: each batch goes
// out in one write, through buffers kept from path to path; with --json, as
// members of the one array of every DIR.
class ListPrinter {
public:
    // Keeps a reference to the options and the bare pointer inJson, which is null without --json.
    // Both must outlive the printer.
    ListPrinter(const ListOptions& inOptions, tesk::Json* inJson) : mOptions(inOptions), mJson(inJson) {}

    // The bytes of a listed path, and whether it needs a look: with -r a
    // directory that nothing of came before it was empty, or could not be
    // read, which only opening it tells.
    struct Path {
        std::string bytes;
        bool isDirectory = false;
        bool look = false;
    };

    // Converts a listed path into outPath, in the order the listing gives them.
    void Take(const Tesk::Directory::ListedPath& inListed, Path& outPath) {
        // Take has to see the paths in listing order, since it compares each with the one before.
        // Print has no such need, so the two are separate and sorting can happen between them.
        tesk::AssignOutput(inListed.mPath, outPath.bytes);
        outPath.isDirectory = inListed.mIsDirectory;
        // In a recursive listing contents come before their directory. After "d/a/x" the path
        // "d/a" has shown itself readable and needs no look; a directory "d/b" coming next has
        // nothing before it and does. This must run before mPrevious is overwritten below.
        outPath.look = mOptions.recursive && inListed.mIsDirectory && !IsBelow(mPrevious, outPath.bytes);
        if (mOptions.recursive) mPrevious.assign(outPath.bytes);
    }

    // Adds a path to the pending output; Flush writes it.
    void Print(const Path& inPath) {
        ++mPrinted;
        if (inPath.look) {
            // A directory that fails to open is reported and sets the exit code, but its path is
            // still printed below: it exists, even if its contents cannot be listed.
            const int openError = OpenDirectoryError(inPath.bytes);
            if (openError != 0) mExitCode = ReportAt("ls", inPath.bytes, tesk::SystemErrorText(openError));
        }
        // JSON output bypasses mPending, which stays empty in this mode. Flush then writes no
        // bytes of its own but still tells whether std::cout is good.
        if (mJson != nullptr) {
            mJson->BeginObject();
            mJson->Key("path").Text(inPath.bytes);
            mJson->Key("directory").Bool(inPath.isDirectory);
            mJson->EndObject();
            return;
        }
        // With -0 the bytes go out unquoted even on a terminal. The terminal test stands last, so
        // it is reached just for names that need escapes.
        if (!mOptions.nulSeparated && tesk::NeedsEscapes(inPath.bytes) && Terminal())
            mPending += Quote(inPath.bytes);
        else
            mPending += inPath.bytes;
        // Links to directories are entered but not marked.
        if (mOptions.classify && inPath.isDirectory && tesk::KindAt(inPath.bytes, false) == Kind::kDirectory)
            mPending += '/';
        // Both choices are single characters, so the NUL is really appended. As a string literal,
        // "\0" would count as empty and add nothing.
        mPending += mOptions.nulSeparated ? '\0' : '\n';
    }

    // False once standard output has failed (main reports it).
    bool Flush() {
        // The length is passed explicitly, so NUL bytes from -0 are written like any others.
        std::cout.write(mPending.data(), static_cast<std::streamsize>(mPending.size()));
        mPending.clear();
        // The stream keeps its failed state, so after one failed write later calls answer false
        // too.
        return std::cout.good();
    }

    // Prints paths gathered whole, sorted by their bytes with --sort.
    void PrintGathered(std::vector<Path>& ioPaths) {
        // std::string compares bytes as unsigned values: "B" comes before "a", and bytes above
        // 0x7F come after ASCII. A directory "d" sorts before "d/x", the reverse of a recursive
        // listing, which is why the look flags must be settled before this point.
        if (mOptions.sorted)
            std::sort(ioPaths.begin(), ioPaths.end(),
                      [](const Path& inA, const Path& inB) { return inA.bytes < inB.bytes; });
        for (const Path& path : ioPaths) Print(path);
        Flush();
    }

    // Takes and prints one batch; false ends a listing whose output fails.
    bool PrintBatch(const std::vector<Tesk::Directory::ListedPath>& inBatch) {
        for (const Tesk::Directory::ListedPath& listed : inBatch) {
            // One Path serves the whole listing, so its string can reuse its storage instead of
            // allocating for each name.
            Take(listed, mPath);
            Print(mPath);
        }
        return Flush();
    }

    int ExitCode() const { return mExitCode; }
    // How many paths were printed.
    std::size_t Printed() const { return mPrinted; }

private:
    // Asked only when a name would need quoting, so that a plain listing asks nothing of the terminal.
    bool Terminal() {
        // The answer is kept as 0 or 1, so isatty is called at most once per printer, that is,
        // once per DIR.
        if (mTerminal < 0) mTerminal = ::isatty(STDOUT_FILENO) != 0 ? 1 : 0;
        return mTerminal == 1;
    }

    // True when inPath lies inside the directory inDirectory.
    static bool IsBelow(const std::string& inPath, const std::string& inDirectory) {
        // The length test comes first and makes the index valid. The slash test then tells names
        // apart that share a beginning: for the directory "d/a", the path "d/ab" has 'b' at
        // position 3 and is not below it.
        return inPath.size() > inDirectory.size() && inPath[inDirectory.size()] == '/' &&
               inPath.compare(0, inDirectory.size(), inDirectory) == 0;
    }

    const ListOptions& mOptions;
    tesk::Json* const mJson;
    int mTerminal = -1;  // not asked yet
    std::size_t mPrinted = 0;
    // The path taken last, kept up to date just for recursive listings. It starts empty, which
    // lies below nothing, so a directory listed first gets a look.
    std::string mPrevious;
    // Output gathered since the last Flush. Code that prints through Print must call Flush
    // afterwards, or these bytes are lost with the printer.
    std::string mPending;
    Path mPath;
    int mExitCode = tesk::kExitDone;
};

// Lists one DIR. The library looks at the path itself: a path that is no
// directory throws, and a directory it may not read lists as empty; either
// way its record says why, so the tool asks the system nothing first.
int ListDirectory(const ListOptions& inOptions, const std::string& inDirectory, tesk::Json* inJson) {
    ListPrinter printer(inOptions, inJson);
    const Tesk::Directory directory(FromArgument(inDirectory));
    // The error record is read again after the listing. Clearing it here keeps a failure from an
    // earlier DIR from being reported for this one.
    Tesk::ClearLastSystemError();
    try {
        // --ext is tested before --sort because the two can be combined: PrintGathered does the
        // sorting here as well.
        if (!inOptions.extension.empty()) {
            // Only files, gathered: the filter's listing comes whole.
            std::vector<String> found;
            directory.GetContainedFilePaths(FromArgument(inOptions.extension), found, inOptions.recursive,
                                            inOptions.maximum);
            // Only the bytes are filled in. isDirectory and look stay false, which suits a listing
            // of files: no path gets a slash or is opened for a look.
            std::vector<ListPrinter::Path> paths(found.size());
            for (std::size_t i = 0; i < found.size(); ++i) tesk::AssignOutput(found[i], paths[i].bytes);
            printer.PrintGathered(paths);
        } else if (inOptions.sorted) {
            std::vector<ListPrinter::Path> paths;
            directory.GetContainedPathsInBatches(
                [&](const std::vector<Tesk::Directory::ListedPath>& inBatch) {
                    for (const Tesk::Directory::ListedPath& listed : inBatch) {
                        // The element is added first and filled in place, which saves copying a
                        // finished Path. Take runs here, while the listing order still holds, and
                        // printing waits until the paths are sorted.
                        paths.emplace_back();
                        printer.Take(listed, paths.back());
                    }
                    return true;
                },
                inOptions.recursive, inOptions.maximum);
            printer.PrintGathered(paths);
        } else {
            directory.GetContainedPathsInBatches(
                [&](const std::vector<Tesk::Directory::ListedPath>& inBatch) { return printer.PrintBatch(inBatch); },
                inOptions.recursive, inOptions.maximum);
        }
    } catch (const Tesk::eDirectoryNoLongerValid&) {
        // What was printed so far goes out before the failure is reported.
        printer.Flush();
        const std::string reason = Tesk::GetLastSystemErrorText();
        return ReportAt("ls", inDirectory, reason.empty() ? "not a directory" : reason);
    } catch (const Tesk::eDirectoryListingFailed& failure) {
        printer.Flush();
        return tesk::ReportPathFailure("ls", {inDirectory}, failure.GetResult());
    }
    // Nothing listed, and the directory itself could not be read.
    if (printer.Printed() == 0 && !Tesk::GetLastSystemErrorText().empty() && tesk::FailureNames(inDirectory))
        return ReportAt("ls", inDirectory, Tesk::GetLastSystemErrorText());
    // Still carries the code of a subdirectory that could not be opened, even when the listing as
    // a whole went through.
    return printer.ExitCode();
}

void SetUpList(CLI::App& ioApp, int& ioExitCode) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The callback's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<ListOptions>();
    CLI::App* ls = ioApp.add_subcommand("ls", "List the paths in each DIR (or .), one a line");
    ls->footer("Each path begins with its DIR as given (./name for .). "
               "Paths come in the file system's order unless --sort is given; in a recursive listing a "
               "directory's contents come before the directory. -r follows links to directories and never "
               "loops: a directory already on the way down is not entered again. On a terminal, names with "
               "control characters are quoted as $'...'. A directory that cannot be read is reported "
               "(exit 1), also each subdirectory with -r; a listing that cannot go on (no descriptor or "
               "memory left, an I/O error) ends with the reason after what it printed. Paths are printed "
               "as they are found, in batches, unless --sort or --ext gathers them first. --json prints one "
               "JSON array on one line holding, for every DIR in turn, an object per path: "
               "{\"path\": ..., \"directory\": true or false} (a link to a directory counts as one; bytes "
               "that are not UTF-8 as the escapes \\udc80 to \\udcff, which Python decodes with "
               "surrogateescape); failures still go to standard error.");
    ls->add_flag("-r,--recursive", options->recursive, "List subdirectories too");
    CLI::Option* nul =
        ls->add_flag("-0,--null", options->nulSeparated, "End each path with a NUL byte instead of a new line");
    // The two cannot be combined because they are rival ways to end a path: JSON delimits each one
    // itself.
    ls->add_flag("--json", options->json, "Print the paths as one JSON array")->excludes(nul);
    ls->add_flag("-F,--classify", options->classify, "Add / to directories");
    ls->add_flag("--sort", options->sorted, "Sort the paths of each DIR by their bytes");
    ls->add_option("--ext", options->extension, "Only files with this extension (log or .log), any case")
        ->type_name("EXT");
    ls->add_option("--max", options->maximum, "At most N paths per DIR, counted at every depth")->type_name("N");
    tesk::AddOperands(*ls, "DIR", options->directories, "Directories to list (. when none is given)");
    ls->callback([options, &ioExitCode] {
        // "log" becomes ".log" and ".log" stays as it is, so the listing is always given one form.
        if (!options->extension.empty() && options->extension[0] != '.')
            options->extension.insert(options->extension.begin(), '.');
        // A lone dot names no extension. The exception leaves through the parser before anything
        // is printed, not even the opening bracket of the JSON array.
        if (options->extension == ".") throw CLI::ValidationError("--ext", "the extension is empty");
        if (options->directories.empty()) options->directories.push_back(".");
        // One writer is shared by all the DIRs, so their paths land in a single array. It is made
        // without --json too, but ListDirectory then gets a null pointer and prints plain lines.
        tesk::Json json(std::cout);
        if (options->json) json.BeginArray();
        int exitCode = tesk::kExitDone;
        // A DIR that fails does not stop the others. The largest exit code is kept, so a later
        // success cannot hide an earlier failure.
        for (const std::string& directory : options->directories)
            exitCode = std::max(exitCode, ListDirectory(*options, directory, options->json ? &json : nullptr));
        // The array is closed even when a DIR failed, so the output still ends as a complete
        // array.
        if (options->json) {
            json.EndArray();
            json.EndLine();
        }
        ioExitCode = exitCode;
    });
}

// ---------------------------------------------------------------- cp

struct CopyOptions {
    // Holds SRC and DST together as parsed; the callback takes the last one off as the
    // destination.
    std::vector<std::string> operands;
    bool force = false;
    bool noClobber = false;
    bool verbose = false;
    bool recursive = false;  // what a copy does anyway: accepted for habit
};

// True when inA and inB are the same item (the same device and inode, links
// followed): the same path spelled otherwise, a link to it, or a hard link.
bool SameItem(const std::string& inA, const std::string& inB) {
    struct stat a = {}, b = {};
    // Both numbers are needed, as inode numbers are unique only within one device. If either path
    // cannot be examined the answer is false, so a missing target is never "the same".
    return ::stat(inA.c_str(), &a) == 0 && ::stat(inB.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Progress callback for the copy. inBar points to lastPercent in CopyOne: -2 means never draw, -1
// means nothing drawn yet, and 0 or more is the percentage last drawn.
bool OnProgress(float inFraction, void* inBar) {
    int& lastPercent = *static_cast<int*>(inBar);
    // Adding 0.5 rounds to the nearest whole: 0.426 gives 42.6, then 43.1, then 43. The bar is
    // redrawn only when this whole number changes.
    const int percent = static_cast<int>(inFraction * 100.0f + 0.5f);
    if (lastPercent != -2 && percent != lastPercent) {
        lastPercent = percent;
        tesk::DrawProgressBar(percent);
    }
    // Checked whether or not a bar is drawn, so Ctrl-C also works when standard error is not a
    // terminal. False asks the copy to stop, which CopyOne sees as eOperationCancelled.
    return !tesk::Interrupted();
}

// Any kind but a directory reads as "file" in messages.
std::string KindName(Kind inKind) { return inKind == Kind::kDirectory ? "directory" : "file"; }

// Copies inSource to the path inTarget (into it when it is a directory).
int CopyOne(const CopyOptions& inOptions, const std::string& inSource, std::string inTarget) {
    // Filled by KindAt with the reason when nothing is found at inSource.
    int error = 0;
    const Kind sourceKind = tesk::KindAt(inSource, false, &error);
    if (sourceKind == Kind::kNone) return ReportAt("cp", inSource, tesk::SystemErrorText(error));
    if (tesk::KindAt(inTarget, true) == Kind::kDirectory) inTarget = tesk::JoinPath(inTarget, tesk::LastName(inSource));

    // Looked up after inTarget may have gained the source's name, so the checks below concern the
    // item that would really be replaced, not the directory around it.
    const Kind targetKind = tesk::KindAt(inTarget, false);
    if (targetKind != Kind::kNone) {
        // As cp: copying an item onto itself would at best do nothing.
        if (SameItem(inSource, inTarget))
            return tesk::Report("cp", Quote(inSource) + " and " + Quote(inTarget) + " are the same file");
        // Comes after the same-file test, so copying a file onto itself gets that message even
        // with -n.
        if (inOptions.noClobber) return ReportAt("cp", inTarget, "exists; not replaced (--no-clobber)");
        if (!inOptions.force && targetKind != sourceKind)
            return ReportAt("cp", inTarget,
                            "cannot replace a " + KindName(targetKind) + " by the " + KindName(sourceKind) + " " +
                                Quote(inSource) + " (--force replaces it)");
        // Without --force the kinds are equal by now, so this is a directory replacing a
        // directory.
        if (!inOptions.force && targetKind == Kind::kDirectory)
            return ReportAt("cp", inTarget, "cannot replace a directory and everything in it (--force replaces it)");
    }
    // Takes the final target, which need not exist yet. For "cp a a" the target has become "a/a";
    // RealPath resolves "a" and adds the last name, and the result lies below the source. Copying
    // there would feed the copy its own output.
    if (sourceKind == Kind::kDirectory && IsWithin(RealPath(inTarget), RealPath(inSource)))
        return ReportAt("cp", inSource, "cannot copy a directory into itself, " + Quote(inTarget));

    // The bar belongs on a terminal alone; otherwise -2 keeps control output out of a log.
    int lastPercent = ::isatty(STDERR_FILENO) != 0 ? -1 : -2;
    Tesk::ClearLastSystemError();
    const Result result = Tesk::File::CopyWithProgress(FromArgument(inSource), FromArgument(inTarget), OnProgress,
                                                       &lastPercent);
    // The last progress call may have stopped short of 100, or none may have come for a small
    // file, so success completes the bar here.
    if (Tesk::ResultSucceeded(result) && lastPercent != -2) tesk::DrawProgressBar(100);
    // Ends the bar's line so that the next message starts on a fresh one. A copy failing at 42%
    // needs this; one failing before the first drawing still has -1 and gets no stray blank line.
    if (lastPercent >= 0 || (Tesk::ResultSucceeded(result) && lastPercent != -2)) std::cerr << '\n';
    // Tested before the general failure because an interruption has an exit code of its own.
    if (result == Tesk::eOperationCancelled) {
        ReportAt("cp", inTarget, "cancelled; it is as it was");
        return tesk::kExitInterrupted;
    }
    if (!Tesk::ResultSucceeded(result)) return tesk::ReportPathFailure("cp", {inSource, inTarget}, result);
    if (inOptions.verbose) std::cout << Quote(inSource) << " -> " << Quote(inTarget) << '\n';
    return tesk::kExitDone;
}

void SetUpCopy(CLI::App& ioApp, int& ioExitCode) {
    auto options = std::make_shared<CopyOptions>();
    CLI::App* cp = ioApp.add_subcommand("cp", "Copy SRC to DST, or each SRC into the directory DST");
    // Needed because the operand below is named "SRC... DST"; CLI11's own formatter would add dots
    // after DST.
    cp->formatter(std::make_shared<OperandsFormatter>());
    cp->footer("When DST is an existing directory (or several SRC are given, or DST ends with /), each SRC is "
               "copied into it under its own name. A file replaces a file of the same name (-n refuses); "
               "replacing a directory by a file, a file by a directory, or a directory with everything in "
               "it by another, needs --force. A directory is always copied with everything in it, links "
               "staying links, and mode and modification time are always kept: -r, -R and -a ask for what "
               "every copy does (owners are not kept). SRC and DST that are the same file (the same path "
               "spelled otherwise, a link to it, a hard link) are refused. Ctrl-C cancels and leaves the "
               "destination as it was.");
    // The inner call adds --no-clobber and hands it to excludes, so giving both is refused while
    // parsing and CopyOne need not rank them.
    cp->add_flag("-f,--force", options->force, "Replace an item of another kind, or a directory")
        ->excludes(cp->add_flag("-n,--no-clobber", options->noClobber, "Never replace anything (exit 1)"));
    cp->add_flag("-v,--verbose", options->verbose, "Print each copy made");
    cp->add_flag("-r,-R,--recursive", options->recursive, "Copy directories with everything in them (always done)");
    cp->add_flag("-a,--archive", options->recursive,
                 "Copy trees keeping links, mode and modification time (always done)");
    tesk::AddOperands(*cp, "SRC... DST", options->operands, "What to copy, and where")->required();
    cp->callback([options, &ioExitCode] {
        std::vector<std::string>& operands = options->operands;
        // required() on the operand is satisfied by a single value, so "cp a" gets this far and is
        // refused here.
        if (operands.size() < 2) throw CLI::ValidationError("DST", "a destination is required after SRC");
        // Must be a copy: pop_back destroys the element that a reference would point to.
        const std::string target = operands.back();
        operands.pop_back();
        // Checked once, before anything is copied. Otherwise several sources would all be aimed at
        // one name. A link to a directory is accepted as the destination.
        if (operands.size() > 1 && tesk::KindAt(target, true) != Kind::kDirectory) {
            ioExitCode = ReportAt("cp", target, "not a directory, for several SRC to go into");
            return;
        }
        // Has to live as long as the loop: while it exists Ctrl-C sets the flag that OnProgress
        // and the test below read.
        tesk::ScInterruptible interruptible;
        int exitCode = tesk::kExitDone;
        for (const std::string& source : operands) {
            exitCode = std::max(exitCode, CopyOne(*options, source, target));
            // Leaves the remaining sources untouched once Ctrl-C has been pressed.
            if (tesk::Interrupted()) break;
        }
        ioExitCode = exitCode;
    });
}

// ---------------------------------------------------------------- mv

void SetUpMove(CLI::App& ioApp, int& ioExitCode) {
    struct MoveOptions {
        std::vector<std::string> operands;
        bool verbose = false;
    };
    auto options = std::make_shared<MoveOptions>();
    CLI::App* mv = ioApp.add_subcommand("mv", "Move SRC to DST, or each SRC into the directory DST");
    mv->formatter(std::make_shared<OperandsFormatter>());
    mv->footer("Moves across file systems too (a copy, then the source is removed). Never replaces "
               "anything: a taken name fails. When DST is an existing directory (or several SRC are "
               "given, or DST ends with /) each SRC goes into it under its own name.");
    mv->add_flag("-v,--verbose", options->verbose, "Print each move made");
    tesk::AddOperands(*mv, "SRC... DST", options->operands, "What to move, and where")->required();
    mv->callback([options, &ioExitCode] {
        std::vector<std::string>& operands = options->operands;
        if (operands.size() < 2) throw CLI::ValidationError("DST", "a destination is required after SRC");
        const std::string destination = operands.back();
        operands.pop_back();
        // Decided once, before the first move, and used for every source.
        const bool into = tesk::KindAt(destination, true) == Kind::kDirectory;
        if (operands.size() > 1 && !into) {
            ioExitCode = ReportAt("mv", destination, "not a directory, for several SRC to go into");
            return;
        }
        int exitCode = tesk::kExitDone;
        for (const std::string& source : operands) {
            const std::string target = into ? tesk::JoinPath(destination, tesk::LastName(source)) : destination;
            // The source is judged without following links, so a link to a directory is moved as a
            // link and skips this test. For a real directory, moving "a" to "a/b" is refused,
            // since it would end up below itself.
            if (tesk::KindAt(source, false) == Kind::kDirectory && IsWithin(RealPath(target), RealPath(source))) {
                exitCode = ReportAt("mv", source, "cannot move a directory into itself, " + Quote(target));
                continue;
            }
            Tesk::ClearLastSystemError();
            const Result result = Tesk::File::Move(FromArgument(source), FromArgument(target));
            if (!Tesk::ResultSucceeded(result)) {
                // Failures set the code and successes leave it alone, so one failed source is
                // enough for a failing exit while the rest are still moved.
                exitCode = tesk::ReportPathFailure("mv", {source, target}, result);
                continue;
            }
            if (options->verbose) std::cout << "renamed " << Quote(source) << " -> " << Quote(target) << '\n';
        }
        ioExitCode = exitCode;
    });
}

// ---------------------------------------------------------------- rm

// A directory that cannot be read, or is gone, counts as empty: the delete
// itself then says why it fails.
bool IsEmptyDirectory(const std::string& inPath) {
    try {
        return Tesk::Directory(FromArgument(inPath)).IsDirectoryEmpty();
    } catch (const Tesk::eDirectoryNoLongerValid&) {
        return true;
    }
}

// Why inPath must not be removed, or empty: as rm, a last name of . or ..
// (as written) and the root.
std::string Refusal(const std::string& inPath) {
    // Stripped so that "dir/../" is recognised by its last name "..". The loop stops at one
    // character, so "///" ends as "/" and is caught as the root.
    std::string path = inPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Tested on the text as written, before the file system is asked anything.
    const std::string last = tesk::LastName(path);
    if (last == "." || last == "..") return "refusing to remove '.' or '..' directory: skipping";
    // A link to the root is only a link, and goes.
    if (path == "/" || (tesk::KindAt(inPath, false) == Kind::kDirectory && RealPath(inPath) == "/"))
        return "refusing to remove the root directory";
    return std::string();
}

void SetUpRemove(CLI::App& ioApp, int& ioExitCode) {
    struct RemoveOptions {
        std::vector<std::string> paths;
        bool recursive = false;
        bool force = false;
        bool verbose = false;
    };
    // Shared with the callback for the same reason as in ls: the parser fills these fields after
    // this function has returned.
    auto options = std::make_shared<RemoveOptions>();
    CLI::App* rm = ioApp.add_subcommand("rm", "Remove each PATH: a file or an empty directory, with -r a directory "
                                              "and everything in it");
    rm->footer("Links are removed, never followed. A path whose last name is . or .., and the root, are "
               "refused. With -r everything that can be removed is removed; the first item that could not "
               "be is named with the reason, and the directories holding it stay.");
    rm->add_flag("-r,-R,--recursive", options->recursive, "Remove directories with their contents");
    rm->add_flag("-f,--force", options->force, "No error for a PATH that does not exist, nor for no PATH");
    rm->add_flag("-v,--verbose", options->verbose, "Print each PATH removed");
    // Not marked as required, because -f allows an empty list; the callback checks for it instead.
    tesk::AddOperands(*rm, "PATH", options->paths, "What to remove");
    rm->callback([options, &ioExitCode] {
        if (options->paths.empty() && !options->force) throw CLI::RequiredError("PATH");
        int exitCode = tesk::kExitDone;
        for (const std::string& operand : options->paths) {
            // Comes before the --force and --recursive tests, so neither option can override a
            // refusal.
            const std::string refusal = Refusal(operand);
            if (!refusal.empty()) {
                exitCode = ReportAt("rm", operand, refusal);
                continue;
            }
            const Kind kind = tesk::KindAt(operand, false);
            // Without -f a missing path goes on to the delete below, whose failure supplies the
            // message.
            if (kind == Kind::kNone && options->force) continue;
            // The directory is read for emptiness only without -r. An empty one passes and is
            // removed by File::Delete.
            if (kind == Kind::kDirectory && !options->recursive && !IsEmptyDirectory(operand)) {
                exitCode = ReportAt("rm", operand, "directory not empty (-r removes it with everything in it)");
                continue;
            }
            const String path = FromArgument(operand);
            Tesk::ClearLastSystemError();
            // The recursive delete is reserved for real directories. A link to a directory has
            // another kind here and goes to File::Delete, so its target's contents are not
            // touched.
            const Result result = options->recursive && kind == Kind::kDirectory ? Tesk::Directory::DeleteNotEmpty(path)
                                                                                 : Tesk::File::Delete(path);
            if (!Tesk::ResultSucceeded(result)) {
                exitCode = tesk::ReportPathFailure("rm", {operand}, result);
                continue;
            }
            if (options->verbose)
                std::cout << "removed " << (kind == Kind::kDirectory ? "directory " : "") << Quote(operand) << '\n';
        }
        ioExitCode = exitCode;
    });
}

void SetUpFileCommands(CLI::App& ioApp, int& ioExitCode) {
    SetUpList(ioApp, ioExitCode);
    SetUpCopy(ioApp, ioExitCode);
    SetUpMove(ioApp, ioExitCode);
    SetUpRemove(ioApp, ioExitCode);
}

// Constructed before main runs, which puts the set-up function in the list. The list is a static
// inside Commands(), made on first use, so it exists whichever source file is initialised first.
const tesk::RegisterCommand sFileCommands(SetUpFileCommands);

} // namespace
