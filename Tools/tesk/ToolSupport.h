// What the subcommands of the tesk tool share: paths in and out, quoting in
// messages, failure messages with the system's reason, operands, the one
// signal set-up, the output-stream check, and the progress bar.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "TeskPathUtils.h"
#include "TeskResult.h"
#include "nuvacore/UTF16String.h"

namespace tesk {

// ---------------------------------------------------------------- exit codes
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// ---------------------------------------------------------------- paths in and out

// Arguments and output are the bytes of the names, so names that are not
// UTF-8 pass through unchanged.
inline Tesk::String FromArgument(const std::string& inArgument) {
    return Tesk::PathUtils::MakePathFromNative(inArgument);
}
inline std::string ToOutput(const Tesk::String& inPath) { return Tesk::PathUtils::MakeNativePath(inPath); }
// Sets outBytes to the bytes ToOutput gives, reusing what outBytes holds.
inline void AssignOutput(const Tesk::String& inPath, std::string& outBytes) {
    outBytes.resize(3 * inPath.size());
    outBytes.resize(nuvacore::ConvertUTF16toUTF8Escaped(inPath.data(), inPath.size(), &outBytes[0]));
}

// ---------------------------------------------------------------- quoting

// Length of the UTF-8 sequence at inText[inAt] that encodes a printable
// character, 0 for a control character, a lone byte or a bad sequence.
inline std::size_t PrintableSequence(const std::string& inText, std::size_t inAt) {
    const unsigned char lead = static_cast<unsigned char>(inText[inAt]);
    if (lead < 0x20 || lead == 0x7F) return 0;
    if (lead < 0x80) return 1;
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || inAt + length > inText.size()) return 0;
    unsigned int code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(inText[inAt + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool outside = (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || (code >= 0x80 && code < 0xA0);
    return overlong || outside ? 0 : length;
}

// True when inText holds a control character or bytes that are not UTF-8.
inline bool NeedsEscapes(const std::string& inText) {
    for (std::size_t at = 0; at < inText.size();) {
        const std::size_t length = PrintableSequence(inText, at);
        if (length == 0) return true;
        at += length;
    }
    return false;
}

// inText as a shell would read it back, for messages: 'plain' in single
// quotes ('' for an empty text); a text with a quote, a control character or
// bytes that are not UTF-8 as $'...' with escapes ($'a\nb', $'caf\xE9').
inline std::string Quote(const std::string& inText) {
    if (!NeedsEscapes(inText) && inText.find('\'') == std::string::npos) return "'" + inText + "'";
    std::string quoted = "$'";
    for (std::size_t at = 0; at < inText.size();) {
        const std::size_t length = PrintableSequence(inText, at);
        const char unit = inText[at];
        if (length > 0) {
            if (unit == '\'' || unit == '\\') quoted += '\\';
            quoted.append(inText, at, length);
            at += length;
            continue;
        }
        static const char kNamed[] = "\a\b\t\n\v\f\r";
        static const char kLetters[] = "abtnvfr";
        const char* named = unit != '\0' ? std::strchr(kNamed, unit) : nullptr;
        if (named != nullptr) {
            quoted += '\\';
            quoted += kLetters[named - kNamed];
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02X", static_cast<unsigned char>(unit));
            quoted += escape;
        }
        ++at;
    }
    return quoted + "'";
}

// ---------------------------------------------------------------- failures

inline std::string DescribeResult(Tesk::Result inResult) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    return info != nullptr ? info->name : "result " + std::to_string(inResult);
}

// "eAccessDenied (access denied; ...): permission denied": the result's name
// and meaning, then the system's reason for the thread's last failure when
// the library saw one.
inline std::string DescribeResultAndReason(Tesk::Result inResult) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    std::string text = info != nullptr ? std::string(info->name) + " (" + info->meaning + ")" : DescribeResult(inResult);
    const std::string system = Tesk::GetLastSystemErrorText();
    if (!system.empty()) text += ": " + system;
    return text;
}

// "permission denied" from the C library's "Permission denied".
inline std::string SystemErrorText(int inError) {
    std::string text = std::strerror(inError);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Prints "tesk COMMAND: WHAT" on standard error and answers kExitFailed.
inline int Report(const std::string& inCommand, const std::string& inWhat) {
    std::cerr << "tesk " << inCommand << ": " << inWhat << '\n';
    return kExitFailed;
}

// Prints "tesk COMMAND: WHAT: REASON (eName: meaning)", REASON being the
// words for the last failure the library recorded on this thread,
// or the result's meaning when it saw none; answers kExitFailed. Call
// Tesk::ClearLastSystemError before the operation so that an older reason
// does not show. inOperand (the path as the user wrote it) lets the message
// name the item inside a tree that the failure happened on.
inline int ReportFailure(const std::string& inCommand, const std::string& inWhat, Tesk::Result inResult,
                         const std::string& inOperand = std::string()) {
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    const std::string name = DescribeResult(inResult);
    const std::string meaning = info != nullptr ? info->meaning : "no meaning known";
    std::string message = inWhat;
    if (!inOperand.empty()) {
        // The library names items by their absolute paths; show them as the operand begins.
        const std::string item = Tesk::GetLastSystemErrorPath();
        const std::string absolute = ToOutput(Tesk::PathUtils::ToNormalizedPath(FromArgument(inOperand)));
        if (!item.empty() && item != absolute && item.compare(0, absolute.size() + 1, absolute + "/") == 0) {
            std::string shown = inOperand;
            while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
            message += ": at " + Quote(shown + item.substr(absolute.size()));
        }
    }
    const std::string reason = Tesk::GetLastSystemErrorText();
    if (!reason.empty())
        message += ": " + reason + " (" + name + ": " + meaning + ")";
    else
        message += ": " + meaning + " (" + name + ")";
    return Report(inCommand, message);
}

// inPath without the "/" at its end (the root stays "/").
inline std::string WithoutTrailingSlashes(std::string inPath) {
    while (inPath.size() > 1 && inPath.back() == '/') inPath.pop_back();
    return inPath;
}

// inPath as the library names it (absolute, normalised), no "/" at the end.
inline std::string LibraryPath(const std::string& inPath) {
    return WithoutTrailingSlashes(ToOutput(Tesk::PathUtils::ToNormalizedPath(FromArgument(inPath))));
}

// True when the thread's last failure names inPath itself.
inline bool FailureNames(const std::string& inPath) {
    return WithoutTrailingSlashes(Tesk::GetLastSystemErrorPath()) == LibraryPath(inPath);
}

// The path that the thread's last failure names, as the user wrote it: the
// operand of inOperands that it names; the item inside an operand, shown
// below the operand as written; a directory on the way to an operand (the
// missing directory of a destination), as that part of the operand. The
// recorded item itself when it fits no operand; inOperands[0] when none was
// recorded.
inline std::string FailedPath(const std::vector<std::string>& inOperands) {
    const std::string item = WithoutTrailingSlashes(Tesk::GetLastSystemErrorPath());
    if (item.empty()) return inOperands.empty() ? std::string() : inOperands[0];
    std::vector<std::string> shown, absolute;
    for (const std::string& operand : inOperands) {
        shown.push_back(WithoutTrailingSlashes(operand));
        absolute.push_back(LibraryPath(operand));
    }
    for (std::size_t i = 0; i < inOperands.size(); ++i) {
        if (item == absolute[i]) return shown[i];
        if (item.compare(0, absolute[i].size() + 1, absolute[i] + "/") == 0)
            return shown[i] + item.substr(absolute[i].size());
    }
    for (std::size_t i = 0; i < inOperands.size(); ++i) {
        if (absolute[i].compare(0, item.size() + 1, item + "/") != 0) continue;
        const std::size_t cut = absolute[i].size() - item.size();
        // The operand ends as its absolute form does: cut it by as much.
        if (shown[i].size() > cut && shown[i].compare(shown[i].size() - cut, cut, absolute[i], item.size(), cut) == 0)
            return shown[i].substr(0, shown[i].size() - cut);
    }
    return item;
}

// Prints "tesk COMMAND: 'PATH': WHAT" and answers kExitFailed.
inline int ReportAt(const std::string& inCommand, const std::string& inPath, const std::string& inWhat) {
    return Report(inCommand, Quote(inPath) + ": " + inWhat);
}

// Prints "tesk COMMAND: 'PATH': REASON (eName)" for a library call on
// inOperands that answered inResult: PATH is FailedPath(inOperands), REASON
// the thread's last failure, or the result's meaning when none was recorded;
// answers kExitFailed. Call Tesk::ClearLastSystemError before the call.
inline int ReportPathFailure(const std::string& inCommand, const std::vector<std::string>& inOperands,
                             Tesk::Result inResult) {
    std::string reason = Tesk::GetLastSystemErrorText();
    if (reason.empty()) {
        const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
        reason = info != nullptr ? info->meaning : "failed";
    }
    return ReportAt(inCommand, FailedPath(inOperands), reason + " (" + DescribeResult(inResult) + ")");
}

// For the tool's own checks before it calls the library: "WHAT: REASON" from errno.
inline int ReportSystemError(const std::string& inCommand, const std::string& inWhat, int inError) {
    return Report(inCommand, inWhat + ": " + SystemErrorText(inError));
}

// ---------------------------------------------------------------- items on disk

enum class Kind { kNone, kFile, kDirectory };

// What is at inPath (links not followed at the last step unless inFollow);
// outError gets errno when nothing can be seen there.
inline Kind KindAt(const std::string& inPath, bool inFollow, int* outError = nullptr) {
    struct stat status = {};
    const int answer = inFollow ? ::stat(inPath.c_str(), &status) : ::lstat(inPath.c_str(), &status);
    if (answer != 0) {
        if (outError != nullptr) *outError = errno;
        return Kind::kNone;
    }
    return S_ISDIR(status.st_mode) ? Kind::kDirectory : Kind::kFile;
}

// The last name of inPath, trailing slashes ignored ("a/b/" gives "b").
inline std::string LastName(std::string inPath) {
    while (inPath.size() > 1 && inPath.back() == '/') inPath.pop_back();
    const std::size_t slash = inPath.rfind('/');
    return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

// inDirectory/inName with one slash between.
inline std::string JoinPath(const std::string& inDirectory, const std::string& inName) {
    return !inDirectory.empty() && inDirectory.back() == '/' ? inDirectory + inName : inDirectory + "/" + inName;
}

// ---------------------------------------------------------------- operands

// Adds positional operands (any number) to a command.
inline CLI::Option* AddOperands(CLI::App& ioCommand, const std::string& inName, std::vector<std::string>& outOperands,
                                const std::string& inDescription) {
    return ioCommand.add_option(inName, outOperands, inDescription);
}

// The subcommand of inCommand named inName, or null.
inline CLI::App* FindCommand(CLI::App& inCommand, const std::string& inName) {
    for (CLI::App* sub : inCommand.get_subcommands({}))
        if (sub->get_name() == inName) return sub;
    return nullptr;
}

// ---------------------------------------------------------------- signals

// Set by SIGINT while a ScInterruptible lives.
inline std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set from a signal handler");

extern "C" inline void TeskOnInterrupt(int) { gInterrupted.store(true); }

inline bool Interrupted() { return gInterrupted.load(); }

// While it lives, Ctrl-C sets Interrupted() instead of ending the process, so
// a long operation can stop cleanly; the previous handling comes back after.
class ScInterruptible {
public:
    ScInterruptible() {
        gInterrupted.store(false);
        struct sigaction interrupt = {};
        interrupt.sa_handler = TeskOnInterrupt;
        sigemptyset(&interrupt.sa_mask);
        ::sigaction(SIGINT, &interrupt, &mPrevious);
    }
    ~ScInterruptible() { ::sigaction(SIGINT, &mPrevious, nullptr); }
    ScInterruptible(const ScInterruptible&) = delete;
    ScInterruptible& operator=(const ScInterruptible&) = delete;

private:
    struct sigaction mPrevious = {};
};

// The tool's process-wide signal set-up, made once in main: a file larger
// than the limit of `ulimit -f` gives the library EFBIG (a failure it reports
// and cleans up after) instead of killing the process with SIGXFSZ.
inline void SetUpSignals() { ::signal(SIGXFSZ, SIG_IGN); }

// ---------------------------------------------------------------- output

// std::cout's buffer while tesk runs: writes standard output with write(2)
// and keeps the system's reason for the first write that failed, which the
// C library's own buffer forgets.
class OutputBuffer : public std::streambuf {
public:
    OutputBuffer() { setp(mBuffer, mBuffer + sizeof(mBuffer)); }
    int Error() const { return mError; }

protected:
    int overflow(int inUnit) override {
        if (!Drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(inUnit, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(inUnit);
            pbump(1);
        }
        return traits_type::not_eof(inUnit);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const char* at = pbase();
        while (at < pptr() && mError == 0) {
            const ssize_t written = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
            if (written >= 0)
                at += written;
            else if (errno != EINTR)
                mError = errno;
        }
        setp(mBuffer, mBuffer + sizeof(mBuffer));
        return mError == 0;
    }

    char mBuffer[65536];
    int mError = 0;
};

// Never destroyed: the C++ library flushes std::cout once more after every
// static object is gone.
inline OutputBuffer& Output() {
    static OutputBuffer* const sOutput = new OutputBuffer;
    return *sOutput;
}

// Sends std::cout through Output(); main calls it once, before any output.
inline void SetUpOutput() {
    std::cout.flush();
    std::cout.rdbuf(&Output());
}

// Flushes standard output; on a write error prints "write error: REASON" and
// answers kExitFailed, otherwise inExitCode. main calls it after every command.
inline int CheckOutput(int inExitCode) {
    std::cout.flush();
    int error = Output().Error();
    errno = 0;
    // Output written with printf goes through the C library's buffer.
    if (std::fflush(stdout) != 0 && error == 0) error = errno;
    if (error == 0 && !std::ferror(stdout) && std::cout.good()) return inExitCode;
    std::cerr << "tesk: write error" << (error != 0 ? ": " + SystemErrorText(error) : std::string()) << '\n';
    return kExitFailed;
}

// ---------------------------------------------------------------- progress

// Redraws "[####    ] n%" over the current line of standard error; inPercent is 0 to 100.
inline void DrawProgressBar(int inPercent) {
    constexpr int kWidth = 40;
    const int filled = inPercent * kWidth / 100;
    std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << inPercent << "%" << std::flush;
}

// "1.5 GiB": inBytes in powers of 1024, one decimal from KiB on; below 1 KiB
// the count and inByteUnit ("512 B").
inline std::string HumanSize(unsigned long long inBytes, const char* inByteUnit = "B") {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(inBytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof(text), "%llu %s", inBytes, inByteUnit);
    else
        std::snprintf(text, sizeof(text), "%.1f %s", value, kUnits[unit]);
    return text;
}

} // namespace tesk
