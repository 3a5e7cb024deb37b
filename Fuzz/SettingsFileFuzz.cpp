// The settings-file parser of nuvacore::debug::DebugDatabase: the input is
// written to a real file named by $NUVA_SETTINGS_FILE and read by Reload; every
// "key = value" line must then be an entry, and the typed getters must agree
// with the stored text.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "nuvacore/debug/DebugDatabase.h"

using nuvacore::debug::DebugDatabase;

namespace {

// Writes each input to one temporary file, makes the process-wide DebugDatabase reload it and
// compares its answers with a small separate parser kept here. LLVMFuzzerInitialize has to run
// first, as it creates the file and sets the environment before the database is first used here.
// The database outlives each input, so the order is write, reload, query.
std::string sSettingsPath;

// A fixed list keeps the result independent of the locale, and bytes from 0x80 up do not count as
// blanks.
bool IsBlank(char inChar) {
    return inChar == ' ' || inChar == '\t' || inChar == '\r' || inChar == '\n' || inChar == '\v' || inChar == '\f';
}

// "  a b " gives begin 2 and end 5, so "a b"; inner blanks stay. Text of blanks alone ends with
// begin equal to end and gives an empty string.
std::string Trimmed(const std::string& inText) {
    std::size_t begin = 0, end = inText.size();
    while (begin < end && IsBlank(inText[begin])) ++begin;
    while (end > begin && IsBlank(inText[end - 1])) --end;
    return inText.substr(begin, end - begin);
}

// The entries the file stands for: one "key = value" per line, the last of a key winning.
std::map<std::string, std::string> ReferenceEntries(const std::string& inFile, std::map<std::string, int>& outRawKeys) {
    std::map<std::string, std::string> entries;
    std::size_t begin = 0;
    while (begin < inFile.size()) {
        std::size_t end = inFile.find('\n', begin);
        // A last line without a newline ends at the end of the file; begin then moves past the
        // size and the loop stops.
        if (end == std::string::npos) end = inFile.size();
        const std::string line = Trimmed(inFile.substr(begin, end - begin));
        begin = end + 1;
        // The line is already trimmed, so an indented "#" also starts a comment. A "#" further on
        // belongs to the key or value.
        if (line.empty() || line[0] == '#') continue;
        // The first "=" divides the line: "a = b = c" is key "a" with value "b = c".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Recorded before trimming and before the empty-key test: "a = 1" leaves "a " here, and "=
        // 1" leaves an empty key.
        outRawKeys[line.substr(0, equals)] = 1;
        const std::string key = Trimmed(line.substr(0, equals));
        if (key.empty()) continue;
        entries[key] = Trimmed(line.substr(equals + 1));
    }
    return entries;
}

bool ReferenceInteger(const std::string& inText, long long& outValue) {
    const std::string text = Trimmed(inText);
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return false;
    unsigned long long magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        // Stops before the multiplication could wrap the unsigned value. The test after it caps
        // the magnitude at 2^63, which only a negative number may reach: "-9223372036854775808" is
        // read, the same digits without the sign are refused.
        if (magnitude > (ULLONG_MAX - 9) / 10) return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(text[at] - '0');
        if (magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1) return false;
    }
    if (!negative && magnitude > static_cast<unsigned long long>(LLONG_MAX)) return false;
    // The negation is done unsigned because 2^63 has no positive signed counterpart to negate.
    outValue = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return true;
}

// Returns -1 for text that is no boolean, such as "yes", so that the caller can tell it from a
// real false.
int ReferenceBool(const std::string& inText) {
    std::string text = Trimmed(inText);
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (text == "true" || text == "1") return 1;
    if (text == "false" || text == "0") return 0;
    return -1;
}

// "wb" drops what a longer earlier input left behind. The close is checked too, since buffered
// bytes may fail to reach the file only then, and Reload must find them all.
void WriteSettingsFile(const std::uint8_t* inData, std::size_t inSize) {
    std::FILE* file = std::fopen(sSettingsPath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(inData, 1, inSize, file) == inSize);
    FUZZ_CHECK(std::fclose(file) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* temp = std::getenv("TMPDIR");
    std::string path = std::string(temp && *temp ? temp : "/tmp") + "/tesk-settings-fuzz-XXXXXX";
    // mkstemp creates the file and replaces the X's in place, so it needs the string's own
    // writable buffer.
    const int descriptor = ::mkstemp(&path[0]);
    FUZZ_CHECK(descriptor >= 0);
    ::close(descriptor);
    sSettingsPath = path;
    ::setenv("NUVA_SETTINGS_FILE", sSettingsPath.c_str(), 1);
    ::unsetenv("NUVA_SETTINGS");
    // Registered after sSettingsPath was constructed, so the handler runs before that string is
    // destroyed.
    std::atexit([] { ::unlink(sSettingsPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    if (inSize > 16384) return 0;
    WriteSettingsFile(inData, inSize);
    DebugDatabase& database = DebugDatabase::Instance();
    // The count must rise on every reload, even when the entries are the same as before.
    const long changesBefore = database.ChangeCount();
    database.Reload();
    FUZZ_CHECK(database.ChangeCount() > changesBefore);

    std::map<std::string, int> rawKeys;
    const std::string file(reinterpret_cast<const char*>(inData), inSize);
    const std::map<std::string, std::string> expected = ReferenceEntries(file, rawKeys);
    for (const auto& [key, value] : expected) {
        FUZZ_CHECK(database.HasEntry(key));
        FUZZ_CHECK(database.GetEntry(key, "\x01missing") == value);

        long long number = 0;
        // The default that must come back when the text is no integer or does not fit 64 signed
        // bits.
        const long long sentinel = 0x5EED;
        const long long readNumber = database.GetIntEntry(key, sentinel);
        if (ReferenceInteger(value, number))
            FUZZ_CHECK(readNumber == number);
        else
            FUZZ_CHECK(readNumber == sentinel);

        const int boolean = ReferenceBool(value);
        // Asking with both defaults separates the three cases: 1 gives true twice, 0 gives false
        // twice, and -1 gives back whichever default was passed.
        FUZZ_CHECK(database.GetBoolEntry(key, true) == (boolean != 0));
        FUZZ_CHECK(database.GetBoolEntry(key, false) == (boolean == 1));
    }
    // Keys as written, before their blanks are dropped, are no entries of their own.
    for (const auto& raw : rawKeys)
        if (expected.count(raw.first) == 0) FUZZ_CHECK(!database.HasEntry(raw.first));
    return 0;
}
