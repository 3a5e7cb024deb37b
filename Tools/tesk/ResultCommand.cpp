// tesk result: names result codes and maps operating-system errors to them.
#include "Command.h"

#include "TeskResult.h"
#include "ToolSupport.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns result codes and operating-system error numbers, given as text, into one descriptive line
// each on standard output. Both kinds of argument pass through ParseNumber; an error number is
// then mapped to a result code by the library, while a code is narrowed by ToResult, and Describe
// words the outcome of both. Error numbers are printed before codes, whatever their order on the
// command line. A bad argument is reported on standard error and skipped, so the rest still get
// their lines, and the exit status is settled at the end.
constexpr int kExitUnknownCode = tesk::kExitFailed;
constexpr int kExitBadArgument = tesk::kExitUsage;

// Reads a decimal or 0x-hexadecimal number with an optional sign; false when
// the text is not wholly such a number or does not fit 64 bits.
bool ParseNumber(const std::string& inText, bool inAllowHex, long long& outValue) {
    std::size_t at = 0;
    bool negative = false;
    // The sign is taken off here because the digits must stand alone below; a lone "-" leaves no
    // digits and is refused.
    if (at < inText.size() && (inText[at] == '-' || inText[at] == '+')) negative = inText[at++] == '-';
    int base = 10;
    // A bare "0x" passes this test too, but leaves nothing after the prefix and is refused as
    // empty.
    if (inAllowHex && inText.size() > at + 1 && inText[at] == '0' && (inText[at + 1] == 'x' || inText[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    const std::string digits = inText.substr(at);
    // Only digits of the base: strtoull alone would take blanks, a sign or a second "0x".
    if (digits.empty()) return false;
    for (const char digit : digits) {
        // The character tests are undefined for negative values, which a plain char can hold,
        // hence the cast.
        const unsigned char unit = static_cast<unsigned char>(digit);
        if (base == 16 ? !std::isxdigit(unit) : !std::isdigit(unit)) return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    const unsigned long long limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    if (errno == ERANGE || magnitude > limit) return false;
    // Negating in unsigned arithmetic cannot overflow, even for the lowest value, whose magnitude
    // has no signed counterpart.
    outValue = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    return true;
}

// A code given as a signed value or as its unsigned 32-bit pattern.
bool ToResult(long long inValue, Tesk::Result& outResult) {
    // The range joins both spellings, from -2147483648 up to 4294967295.
    if (inValue < INT32_MIN || inValue > static_cast<long long>(UINT32_MAX)) return false;
    // Going through 32 unsigned bits makes the spellings meet: 0xA00F0003 (2685337603) and
    // -1609629693 give the same code.
    outResult = static_cast<Tesk::Result>(static_cast<std::uint32_t>(inValue));
    return true;
}

// Success or failure comes from the code itself rather than the table, so an unknown code still
// gets an outcome. outKnown reports whether the table has it; only the loop over the CODE operands
// turns that into an exit status.
std::string Describe(Tesk::Result inResult, bool& outKnown) {
    // The longest text is 26 characters, with an eleven-character negative decimal, plus the
    // terminator.
    char number[48];
    std::snprintf(number, sizeof(number), "0x%08X (%d): ", static_cast<unsigned int>(inResult), inResult);
    const char* outcome = Tesk::ResultSucceeded(inResult) ? "success" : "failure";
    const Tesk::ResultInfo* info = Tesk::FindResultInfo(inResult);
    outKnown = info != nullptr;
    if (!info) return std::string(number) + "unknown result code (a " + outcome + " by its sign)";
    return std::string(number) + info->name + ", " + outcome + ": " + info->meaning;
}

// The sign selects the family: positive is errno, negative a file-manager number, zero no error.
// On Linux 2 gives "errno 2 (ENOENT: ...)"; a number without a symbolic name gets the message
// alone.
std::string DescribeSystemError(long inError) {
    if (inError > 0) {
        const char* name = ::strerrorname_np(static_cast<int>(inError));
        return "errno " + std::to_string(inError) + " (" + (name ? std::string(name) + ": " : std::string()) +
               std::strerror(static_cast<int>(inError)) + ")";
    }
    if (inError < 0) return "file-manager error " + std::to_string(inError);
    return "no error (0)";
}

void AddResultCommand(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* command = ioApp.add_subcommand(
        "result", "Name result codes and the results of system errors");
    command->footer("For each CODE (hexadecimal like 0xA00F0003, or decimal, also negative): its name, whether it is "
                    "a success, and its meaning. Exits with 1 when a code is unknown, 2 when an argument is not a "
                    "number.");
    // Shared ownership keeps the lists alive after this function returns, since parsing fills them
    // and the callback reads them later.
    auto codes = std::make_shared<std::vector<std::string>>();
    auto systemErrors = std::make_shared<std::vector<std::string>>();
    tesk::AddOperands(*command, "CODE", *codes, "Result codes to describe");
    // Each --errno takes exactly one value, so in "--errno 2 0xA00F0003" the second number is a
    // CODE.
    command->add_option("--errno", *systemErrors,
                        "An operating-system error number (errno, a 32-bit decimal; negative for the file-manager "
                        "numbers) to map through the table first; may be repeated")
        ->type_name("N")
        ->allow_extra_args(false);
    command->callback([codes, systemErrors, &ioExitCode] {
        // Either kind of argument will do, so neither can be marked required by itself.
        if (codes->empty() && systemErrors->empty()) throw CLI::RequiredError("CODE or --errno");
        int exitCode = 0;
        for (const std::string& text : *systemErrors) {
            long long value = 0;
            // The int range makes the later narrowing to long and int lossless.
            if (!ParseNumber(text, false, value) || value < INT_MIN || value > INT_MAX) {
                std::fprintf(stderr, "tesk result: --errno %s is not a decimal error number from %d to %d\n",
                             tesk::Quote(text).c_str(), INT_MIN, INT_MAX);
                exitCode = kExitBadArgument;
                continue;
            }
            bool known = false;
            const std::string line = Describe(Tesk::Mac::SystemErrorToTeskResult(static_cast<long>(value)), known);
            std::cout << DescribeSystemError(static_cast<long>(value)) << " -> " << line << '\n';
        }
        for (const std::string& text : *codes) {
            long long value = 0;
            Tesk::Result result = 0;
            if (!ParseNumber(text, true, value) || !ToResult(value, result)) {
                std::fprintf(stderr,
                             "tesk result: %s is not a result code (expected a 32-bit number, hexadecimal like "
                             "0xA00F0003 or decimal)\n",
                             tesk::Quote(text).c_str());
                exitCode = kExitBadArgument;
                continue;
            }
            bool known = false;
            std::cout << Describe(result, known) << '\n';
            // A bad argument outranks an unknown code: an earlier 2 is kept here, and a later one
            // overwrites the 1.
            if (!known && exitCode == 0) exitCode = kExitUnknownCode;
        }
        std::cout.flush();
        ioExitCode = exitCode;
    });
}

const tesk::RegisterCommand sRegisterResult(AddResultCommand);

} // namespace
