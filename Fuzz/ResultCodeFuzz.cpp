// The number parser of "tesk result", driven through the tool's own command:
// a CODE (decimal or 0x-hexadecimal, optional sign, a 32-bit value) and an
// --errno N (decimal, 32 bits). The exit code and the printed code must match
// an independent reading of the argument; a bracketed list such as "[1,2]"
// is one argument that is no code.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandLine.h"
#include "FuzzSupport.h"
#include "TeskResult.h"
#include "ToolSupport.h"

namespace {

std::FILE* sCapture = nullptr;

// Sign, then "0x"/"0X" and hexadecimal digits (when allowed) or decimal
// digits, the whole text, the value within 64 signed bits.
bool ReferenceNumber(const std::string& inText, bool inAllowHex, long long& outValue) {
    std::size_t at = 0;
    bool negative = false;
    if (at < inText.size() && (inText[at] == '+' || inText[at] == '-')) negative = inText[at++] == '-';
    unsigned base = 10;
    if (inAllowHex && inText.size() >= at + 2 && inText[at] == '0' && (inText[at + 1] == 'x' || inText[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at == inText.size()) return false;
    unsigned long long magnitude = 0;
    for (; at < inText.size(); ++at) {
        const char c = inText[at];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if (magnitude > (static_cast<unsigned long long>(LLONG_MAX) + 1 - digit) / base) return false;
        magnitude = magnitude * base + digit;
    }
    if (!negative && magnitude > static_cast<unsigned long long>(LLONG_MAX)) return false;
    outValue = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return true;
}

std::string CodeText(Tesk::Result inResult) {
    char text[48];
    std::snprintf(text, sizeof(text), "0x%08X (%d): ", static_cast<unsigned>(inResult), inResult);
    return text;
}

// Runs "tesk result <arguments>" and returns its exit code, -1 when CLI11
// refuses the command line; outOutput gets what it printed.
int RunResultCommand(const std::vector<std::string>& inArguments, std::string& outOutput) {
    std::fflush(sCapture);
    FUZZ_CHECK(::ftruncate(fileno(sCapture), 0) == 0);
    std::rewind(sCapture);

    std::vector<std::string> arguments{"tesk", "result"};
    arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);

    // The command line goes through CLI11 as the tool's main passes it.
    CLI::App app("fuzz", "tesk");
    app.require_subcommand(1);
    int exitCode = 0;
    for (const tesk::CommandSetup& setup : tesk::Commands()) setup(app, exitCode);
    std::string command;
    std::vector<std::string> prepared;
    if (!tesk::PrepareArguments(app, static_cast<int>(argv.size()), argv.data(), command, prepared)) return -1;
    try {
        tesk::ParseArguments(app, prepared);
    } catch (const CLI::ParseError&) {
        return -1;
    }

    std::cout.flush();
    std::fflush(stdout);
    outOutput.clear();
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fileno(sCapture), buffer, sizeof(buffer), offset);
        FUZZ_CHECK(got >= 0);
        if (got == 0) break;
        outOutput.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return exitCode;
}

void CheckCode(const std::string& inText) {
    std::string output;
    const int exitCode = RunResultCommand({"--", inText}, output);
    long long value = 0;
    const bool number = ReferenceNumber(inText, true, value) && value >= INT32_MIN && value <= UINT32_MAX;
    if (!number) {
        FUZZ_CHECK(exitCode == 2);
        FUZZ_CHECK(output.empty());
        return;
    }
    const Tesk::Result result = static_cast<Tesk::Result>(static_cast<std::uint32_t>(value));
    FUZZ_CHECK(exitCode == (Tesk::FindResultInfo(result) ? 0 : 1));
    FUZZ_CHECK(output.compare(0, CodeText(result).size(), CodeText(result)) == 0);
    FUZZ_CHECK(!output.empty() && output.back() == '\n' && output.find('\n') == output.size() - 1);
}

void CheckSystemError(const std::string& inText) {
    std::string output;
    const int exitCode = RunResultCommand({"--errno=" + inText}, output);
    // CLI11 itself refuses an option without a value.
    if (inText.empty()) {
        FUZZ_CHECK(exitCode == -1 || exitCode == 2);
        return;
    }
    long long value = 0;
    if (!ReferenceNumber(inText, false, value) || value < INT_MIN || value > INT_MAX) {
        FUZZ_CHECK(exitCode == 2);
        FUZZ_CHECK(output.empty());
        return;
    }
    FUZZ_CHECK(exitCode == 0);
    const std::string expected = " -> " + CodeText(Tesk::Mac::SystemErrorToTeskResult(static_cast<long>(value)));
    FUZZ_CHECK(output.find(expected) != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // What the command prints goes to a temporary file that each run reads back.
    sCapture = std::tmpfile();
    FUZZ_CHECK(sCapture != nullptr);
    FUZZ_CHECK(::dup2(fileno(sCapture), fileno(stdout)) >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    if (inSize < 1 || inSize > 256) return 0;
    // An argument cannot hold a zero byte: the text ends at the first one.
    std::string text(reinterpret_cast<const char*>(inData) + 1, inSize - 1);
    text = text.substr(0, text.find('\0'));
    if (inData[0] & 1)
        CheckSystemError(text);
    else
        CheckCode(text);
    return 0;
}
