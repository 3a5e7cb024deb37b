// tesk defaults, tesk registry and tesk language: the preference domains, a
// registry key store file and the user-interface language, from the shell.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Json.h"
#include "CommandLine.h"
#include "TeskDirectory.h"
#include "TeskLanguage.h"
#include "TeskPathUtils.h"
#include "TeskRegistryKey.h"
#include "TeskRegistryKeyData.h"
#include "TeskStringConversions.h"
#include "nuvacore/debug/Trace.h"
#include "ToolSupport.h"

namespace {

using Tesk::RegistryKey;
using Tesk::RegistryRootKeys::Type;
using Tesk::Result;
using Tesk::String;

// Short names for the exit codes shared by the tool. Failed is for a request that was understood
// but could not be met, usage for text that was refused.
constexpr int kDone = tesk::kExitDone;
constexpr int kFailed = tesk::kExitFailed;
constexpr int kUsage = tesk::kExitUsage;

// Returns the failure code after printing, so a caller can report and leave in one statement.
int Fail(const std::string& inCommand, const std::string& inWhat) {
    std::cerr << "tesk " << inCommand << ": " << inWhat << '\n';
    return kFailed;
}

// ---------------------------------------------------------------- defaults

// A domain is an application identifier (com.Norvane.Editor.2.0) or, when it
// holds a backslash, a registry key path (Software\Norvane\Editor\2.0\Settings).
bool KeyForDomain(const std::string& inDomain, Type inRoot, RegistryKey& outKey) {
    // One backslash anywhere makes the domain a key path, and it is then used as it stands. The
    // checks below apply to application identifiers only.
    if (inDomain.find('\\') != std::string::npos) {
        outKey.Create(inRoot, Tesk::MakeString(inDomain));
        return true;
    }
    // SOFTWARE\<rest>\ names the identifier com.<rest> itself.
    if (inDomain.size() <= 4 || inDomain.compare(0, 4, "com.") != 0) return false;
    const std::string rest = inDomain.substr(4);
    // An identifier that is nothing but one of these makers is refused, whatever its letter case;
    // one with more after the maker is accepted. Only the copy is lowered, so the key keeps the
    // case the user typed.
    for (const char* maker : {"norvane", "microsoft"}) {
        std::string lower = rest;
        for (char& letter : lower) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        if (lower == maker) return false;
    }
    outKey.Create(inRoot, Tesk::MakeString("SOFTWARE\\" + rest + "\\"));
    return true;
}

std::string Quote(const std::string& inText) {
    std::string quoted = "\"";
    for (char letter : inText) {
        // Quotes and backslashes get a backslash in front, so a closing quote can be told from one
        // in the text: a"b becomes "a\"b".
        if (letter == '"' || letter == '\\') quoted += '\\';
        if (letter == '\n') {
            quoted += "\\n";
            // Skips the append below, which would otherwise add the raw line break after its
            // escape.
            continue;
        }
        quoted += letter;
    }
    return quoted + "\"";
}

// The shortest text that reads back as the same number.
std::string RealText(double inValue) {
    // NaN and infinity get fixed spellings here, so they do not depend on how to_chars writes
    // them.
    if (std::isnan(inValue)) return "nan";
    if (std::isinf(inValue)) return inValue < 0 ? "-inf" : "inf";
    char text[64];
    // to_chars writes no terminator, so the string is built from the range up to the returned end.
    // The shortest form of a double takes at most 24 characters, so 64 cannot run out.
    return std::string(text, std::to_chars(text, text + sizeof text, inValue).ptr);
}

// A date as "2200-01-01 00:00:00 +0000" (whole seconds, UTC).
std::string DateText(double inSecondsSince2001) {
    constexpr long long kDaysFrom1970To2001 = 11323;
    // Rounds down, so half a second before 2001 falls in the last second of 2000. NaN and infinity
    // cannot be converted to an integer, so they count as 0 and print as 2001-01-01 00:00:00.
    const long long whole = std::isfinite(inSecondsSince2001) ? static_cast<long long>(std::floor(inSecondsSince2001)) : 0;
    long long days = whole / 86400, rest = whole % 86400;
    // Division truncates toward zero, which leaves a negative rest before 2001. For -1 second,
    // days 0 and rest -1 become days -1 and rest 86399, that is 23:59:59 on the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date of a day count (proleptic Gregorian).
    long long z = days + kDaysFrom1970To2001 + 719468;
    // An era is 400 years, or 146097 days, and the shifted count starts on 1 March of year 0. The
    // adjustment makes the division round down for negative counts: -1 gives era -1, not 0.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    // The terms take out the leap days so far, so that dividing by 365 gives a year from 0 to 399.
    // Years start in March here, which puts the leap day at the very end of a year.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month 0 is March and month 11 is February; each run of five months from March has 153 days.
    // For 2001-01-01, dayOfEra and dayOfYear are both 306, so monthIndex is 1532 / 153 = 10, the
    // day is 306 - 306 + 1 = 1 and the month is 10 - 9 = 1.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the year that began the March before, so they need one more.
    // In the same example, 0 + 5 * 400 + 1 gives 2001.
    const long long year = yearOfEra + era * 400 + (month <= 2);
    char text[64];
    // WriteValueJson cuts this text at fixed columns, so a change to the layout must be made there
    // too.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld +0000", year, month, day, rest / 3600,
                  rest / 60 % 60, rest % 60);
    return text;
}

// The value's text, or false when no value of that name exists.
bool DescribeValue(RegistryKey& ioKey, const String& inName, std::string& outText) {
    // The type is found by trying the getters one after another, and the first success decides.
    // The order is therefore part of the result, and WriteValueJson must use the same one or the
    // two outputs could disagree about a type.
    std::string text;
    Tesk::UInt64 number = 0;
    bool flag = false;
    double real = 0;
    std::vector<char> data;
    if (ioKey.GetStringValue(inName, text) == Tesk::kSuccess) {
        outText = Quote(text);
    } else if (ioKey.GetUInt64Value(inName, number) == Tesk::kSuccess) {
        // Shown as signed, so a stored value with all 64 bits set prints as -1. Numbers of 2^63
        // and above appear negative.
        outText = std::to_string(static_cast<Tesk::SInt64>(number));
    } else if (ioKey.GetBooleanValue(inName, flag) == Tesk::kSuccess) {
        // Booleans print as 1 and 0, so the text form does not tell them from integers; the JSON
        // form does.
        outText = flag ? "1" : "0";
    } else if (ioKey.GetRealValue(inName, real) == Tesk::kSuccess) {
        outText = RealText(real);
    } else if (ioKey.GetDateValue(inName, real) == Tesk::kSuccess) {
        outText = DateText(real);
    } else if (ioKey.GetBinaryValue(inName, data) == Tesk::kSuccess) {
        static const char kDigits[] = "0123456789abcdef";
        outText = "<";
        for (std::size_t index = 0; index < data.size(); ++index) {
            // A blank goes before every fifth byte, so five bytes 1 to 5 print as <01020304 05>.
            if (index > 0 && index % 4 == 0) outText += ' ';
            const unsigned char byte = static_cast<unsigned char>(data[index]);
            outText += {kDigits[byte >> 4], kDigits[byte & 15]};
        }
        outText += ">";
    } else {
        // outText has not been touched when no getter succeeds.
        return false;
    }
    return true;
}

std::string NameText(const String& inName) {
    const std::string name = Tesk::MakeStdString(inName);
    // Names holding blanks, quotes or the punctuation of the printed layout are quoted, and so is
    // an empty name, which would otherwise leave nothing before the equals sign.
    const bool plain = !name.empty() && name.find_first_of(" \t\"\\=;{}()") == std::string::npos;
    return plain ? name : Quote(name);
}

// Prints a key's values and sub-keys as nested braces.
void PrintKey(RegistryKey& ioKey, int inDepth) {
    // Recursive: each level adds four blanks. The opening brace gets no indent because it follows
    // "name = " on the line the parent has started.
    const std::string indent(static_cast<std::size_t>(inDepth) * 4, ' ');
    std::cout << "{\n";
    std::vector<String> names;
    ioKey.EnumerateValueNames(names);
    std::set<String> printed;
    for (const String& name : names) {
        std::string text;
        // A value that no getter can read is left out and is not recorded as printed either, so
        // the loop over sub-keys does not skip its name.
        if (!DescribeValue(ioKey, name, text)) continue;
        std::cout << indent << "    " << NameText(name) << " = " << text << ";\n";
        // The end position is only a hint. It makes insertion quick when the names arrive sorted,
        // and any other order still gives a correct set.
        printed.insert(printed.end(), name);
    }
    std::vector<RegistryKey> children;
    ioKey.EnumerateSubKeys(children);
    const bool topLevel = ioKey.GetParentKeyPath().empty();
    for (RegistryKey& child : children) {
        // At the top, EnumerateSubKeys names every entry, values too.
        if (topLevel && printed.count(child.GetParentKeyPathLastPart()) != 0) continue;
        std::cout << indent << "    " << NameText(child.GetParentKeyPathLastPart()) << " = ";
        PrintKey(child, inDepth + 1);
    }
    // Nested keys end in a semicolon like the values around them; the outermost brace does not.
    std::cout << indent << "}" << (inDepth > 0 ? ";" : "") << "\n";
}

// The value as JSON: strings, integers (signed, as the text form shows them),
// booleans and real numbers as themselves (a real that JSON has no number for
// as null), data as {"data": "hex"}, a date as {"date": "YYYY-MM-DDTHH:MM:SSZ"};
// false when no value of that name exists.
bool WriteValueJson(tesk::Json& ioJson, RegistryKey& ioKey, const String& inName) {
    // Follows the getter order of DescribeValue, so a value has the same type in both outputs.
    std::string text;
    Tesk::UInt64 number = 0;
    bool flag = false;
    double real = 0;
    std::vector<char> data;
    if (ioKey.GetStringValue(inName, text) == Tesk::kSuccess) {
        ioJson.Text(text);
    } else if (ioKey.GetUInt64Value(inName, number) == Tesk::kSuccess) {
        ioJson.Number(static_cast<std::int64_t>(number));
    } else if (ioKey.GetBooleanValue(inName, flag) == Tesk::kSuccess) {
        ioJson.Bool(flag);
    } else if (ioKey.GetRealValue(inName, real) == Tesk::kSuccess) {
        ioJson.Real(real);
    } else if (ioKey.GetDateValue(inName, real) == Tesk::kSuccess) {
        std::string date = DateText(real);  // "YYYY-MM-DD HH:MM:SS +0000"
        // Takes the ten characters of the date and the eight of the time, and drops the blank
        // between them and the offset: 2200-01-01 00:00:00 +0000 becomes 2200-01-01T00:00:00Z.
        date = date.substr(0, 10) + "T" + date.substr(11, 8) + "Z";
        ioJson.BeginObject().Key("date").Text(date).EndObject();
    } else if (ioKey.GetBinaryValue(inName, data) == Tesk::kSuccess) {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        // The high digit comes first. The cast matters for the shift: a negative char would give a
        // negative index, while masking with 15 stays within 0 to 15 either way.
        for (char byte : data) hex += {kDigits[static_cast<unsigned char>(byte) >> 4], kDigits[byte & 15]};
        ioJson.BeginObject().Key("data").Text(hex).EndObject();
    } else {
        // Nothing has been written at this point, so the caller is free to write something else in
        // the value's place.
        return false;
    }
    return true;
}

// A key's values and sub-keys as one JSON object.
void WriteKeyJson(tesk::Json& ioJson, RegistryKey& ioKey) {
    ioJson.BeginObject();
    std::vector<String> names;
    ioKey.EnumerateValueNames(names);
    std::set<String> written;
    for (const String& name : names) {
        // The key is written before the value is known to be readable, so the next line must
        // supply null when it is not. A member without a value would break the object.
        ioJson.Key(Tesk::MakeStdString(name));
        if (!WriteValueJson(ioJson, ioKey, name)) ioJson.Null();
        // Every name is recorded, unlike in PrintKey, because each one has already become a
        // member, if only as null.
        written.insert(name);
    }
    std::vector<RegistryKey> children;
    ioKey.EnumerateSubKeys(children);
    const bool topLevel = ioKey.GetParentKeyPath().empty();
    for (RegistryKey& child : children) {
        // Without this test, a top-level value listed again among the sub-keys would give the
        // object two members of the same name.
        if (topLevel && written.count(child.GetParentKeyPathLastPart()) != 0) continue;
        ioJson.Key(Tesk::MakeStdString(child.GetParentKeyPathLastPart()));
        WriteKeyJson(ioJson, child);
    }
    ioJson.EndObject();
}

// Looks for a value first and then tries to open a sub-key. The description itself is thrown away;
// only its success counts.
bool HasEntry(RegistryKey& ioKey, const String& inName) {
    std::string text;
    if (DescribeValue(ioKey, inName, text)) return true;
    RegistryKey child;
    return child.Open(ioKey, inName) == Tesk::kSuccess;
}

int ListDomains(Type inRoot) {
    const String folder = RegistryKey::GetPreferencesFolder(inRoot);
    std::vector<String> paths;
    // An unknown or missing folder is not an error: the list is simply empty and the command
    // succeeds.
    if (!folder.empty() && Tesk::Directory::IsDirectory(folder)) {
        Tesk::Directory(folder).GetContainedFilePaths(Tesk::MakeString(".plist"), paths, false,
                                                      Tesk::Directory::kNoLimit);
    }
    std::vector<std::string> names;
    for (const String& path : paths) {
        std::string name = tesk::ToOutput(Tesk::PathUtils::GetFilePart(path));
        names.push_back(name);
    }
    // Sorted so that the output does not depend on the order in which the directory is read.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) std::cout << name << '\n';
    return kDone;
}

// Shared in shape by read, write and delete, each of which has its own instance. Only read can
// leave the domain empty, and only read binds json.
struct DefaultsOptions {
    std::string domain;
    std::string key;
    bool machine = false;
    bool json = false;
};

// The arguments given select the work: nothing lists the domains, a domain alone prints all of it,
// and a domain with a key prints that value or, failing that, the sub-key of that name.
int ReadDefaults(const DefaultsOptions& inOptions) {
    const Type root = inOptions.machine ? Tesk::RegistryRootKeys::kLocalMachine : Tesk::RegistryRootKeys::kCurrentUser;
    if (inOptions.domain.empty()) return ListDomains(root);
    RegistryKey key;
    if (!KeyForDomain(inOptions.domain, root, key)) {
        std::cerr << "tesk defaults read: '" << inOptions.domain
                  << "' is neither an application identifier (com.Maker.Name.Version) nor a key path\n";
        return kUsage;
    }
    if (inOptions.key.empty()) {
        // Unlike the Create in KeyForDomain, this Open has its result tested, which is how a
        // domain that does not exist is noticed. The substr(4) is within bounds because
        // KeyForDomain has accepted the name, so it starts with "com." and is longer.
        if (key.Open(root, Tesk::MakeString(inOptions.domain.find('\\') != std::string::npos
                                                ? inOptions.domain
                                                : "SOFTWARE\\" + inOptions.domain.substr(4) + "\\")) != Tesk::kSuccess)
            return Fail("defaults read", "domain " + inOptions.domain + " does not exist");
        if (inOptions.json) {
            tesk::Json json(std::cout);
            WriteKeyJson(json, key);
            json.EndLine();
        } else {
            PrintKey(key, 0);
        }
        return kDone;
    }
    const String name = Tesk::MakeString(inOptions.key);
    std::string text;
    if (inOptions.json) {
        tesk::Json json(std::cout);
        RegistryKey child;
        // A false return has written nothing, so the same writer can go on to the sub-key. When
        // neither exists, control falls to the common failure at the end and standard output gets
        // no value.
        if (WriteValueJson(json, key, name)) {
            json.EndLine();
            return kDone;
        }
        if (child.Open(key, name) == Tesk::kSuccess) {
            WriteKeyJson(json, child);
            json.EndLine();
            return kDone;
        }
    } else if (DescribeValue(key, name, text)) {
        std::cout << text << '\n';
        return kDone;
    } else {
        RegistryKey child;
        // Reached only when no value has the name, so a value hides a sub-key of the same name.
        if (child.Open(key, name) == Tesk::kSuccess) {
            PrintKey(child, 0);
            return kDone;
        }
    }
    return Fail("defaults read", "the domain/default pair of (" + inOptions.domain + ", " + inOptions.key +
                                     ") does not exist");
}

// Blanks are dropped wherever they stand, so "01020304 05" gives five bytes, but the angle
// brackets of the printed form are refused. Empty text is valid and gives no bytes. On failure
// outData may already hold the bytes before the bad pair, so the caller must not use it.
bool ParseHex(const std::string& inText, std::vector<char>& outData) {
    std::string digits;
    for (char letter : inText)
        if (letter != ' ') digits += letter;
    if (digits.size() % 2 != 0) return false;
    for (std::size_t index = 0; index < digits.size(); index += 2) {
        const std::string pair = digits.substr(index, 2);
        // Checked before converting, because stoul would accept a sign or leading blank and stop
        // early at other characters.
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        outData.push_back(static_cast<char>(std::stoul(pair, nullptr, 16)));
    }
    return true;
}

int WriteDefaults(const DefaultsOptions& inOptions, const std::vector<std::string>& inTypeAndValue) {
    const Type root = inOptions.machine ? Tesk::RegistryRootKeys::kLocalMachine : Tesk::RegistryRootKeys::kCurrentUser;
    RegistryKey key;
    if (!KeyForDomain(inOptions.domain, root, key)) {
        std::cerr << "tesk defaults write: '" << inOptions.domain
                  << "' is neither an application identifier (com.Maker.Name.Version) nor a key path\n";
        return kUsage;
    }
    // The type and the value arrive as leftover arguments, since the parser does not know the type
    // switches. Anything but exactly two is refused.
    if (inTypeAndValue.size() != 2) {
        std::cerr << "tesk defaults write: give the type and the value: -string|-int|-bool|-data VALUE\n";
        return kUsage;
    }
    std::string type = inTypeAndValue[0];
    // Accepts a double dash by removing one, so --int is handled as -int.
    if (type.compare(0, 2, "--") == 0) type.erase(0, 1);
    const std::string& value = inTypeAndValue[1];
    const String name = Tesk::MakeString(inOptions.key);
    // Any system error reported with a failure below should come from this write and not from an
    // earlier call.
    Tesk::ClearLastSystemError();
    Result result = Tesk::kSuccess;
    if (type == "-string") {
        result = key.SetStringValue(name, value);
    } else if (type == "-int" || type == "-integer") {
        // Receives how many characters the conversion read. For 12x it is 2 of 3, so the
        // comparison below refuses the text.
        std::size_t used = 0;
        long long number = 0;
        unsigned long long unsignedNumber = 0;
        bool good = !value.empty();
        try {
            // Negative numbers are read as signed and others as unsigned, which together cover
            // -2^63 to 2^64 - 1. The largest, 18446744073709551615, passes through number as -1
            // and is cast back to the same 64 bits.
            if (good && value[0] == '-') number = std::stoll(value, &used);
            else if (good) number = static_cast<long long>(unsignedNumber = std::stoull(value, &used));
        } catch (const std::exception&) {
            // Reached when there are no digits or the number does not fit in 64 bits.
            good = false;
        }
        if (!good || used != value.size()) {
            std::cerr << "tesk defaults write: " << value << " is not a whole number\n";
            return kUsage;
        }
        result = key.SetUInt64Value(name, static_cast<Tesk::UInt64>(number));
    } else if (type == "-bool" || type == "-boolean") {
        bool flag = false;
        // Only these exact words are accepted, so "True" is a usage error and is not silently
        // taken as false.
        if (value == "true" || value == "yes" || value == "YES" || value == "1") flag = true;
        else if (value == "false" || value == "no" || value == "NO" || value == "0") flag = false;
        else {
            std::cerr << "tesk defaults write: " << value << " is not a boolean (true, false, yes, no, 1, 0)\n";
            return kUsage;
        }
        result = key.SetBooleanValue(name, flag);
    } else if (type == "-data") {
        std::vector<char> data;
        if (!ParseHex(value, data)) {
            std::cerr << "tesk defaults write: " << value << " is not hexadecimal data\n";
            return kUsage;
        }
        result = key.SetBinaryValue(name, data);
    } else {
        std::cerr << "tesk defaults write: unknown type " << inTypeAndValue[0] << " (-string, -int, -bool, -data)\n";
        return kUsage;
    }
    // The message names the preferences folder, because the domain alone does not tell whether the
    // user's or the machine's store refused the write.
    if (!Tesk::ResultSucceeded(result))
        return Fail("defaults write", "cannot write " + inOptions.key + " in " + inOptions.domain + " (" +
                                          tesk::ToOutput(RegistryKey::GetPreferencesFolder(root)) + "): " +
                                          tesk::DescribeResultAndReason(result));
    return kDone;
}

int DeleteDefaults(const DefaultsOptions& inOptions) {
    const Type root = inOptions.machine ? Tesk::RegistryRootKeys::kLocalMachine : Tesk::RegistryRootKeys::kCurrentUser;
    RegistryKey key;
    if (!KeyForDomain(inOptions.domain, root, key)) {
        std::cerr << "tesk defaults delete: '" << inOptions.domain
                  << "' is neither an application identifier (com.Maker.Name.Version) nor a key path\n";
        return kUsage;
    }
    std::vector<String> names;
    if (!inOptions.key.empty()) {
        // Existence is tested beforehand because the result of DeleteValue is ignored below; a
        // wrong name would otherwise look like a success.
        if (!HasEntry(key, Tesk::MakeString(inOptions.key)))
            return Fail("defaults delete", "the domain/default pair of (" + inOptions.domain + ", " +
                                               inOptions.key + ") does not exist");
        names.push_back(Tesk::MakeString(inOptions.key));
    } else {
        key.EnumerateValueNames(names);
        std::vector<RegistryKey> children;
        key.EnumerateSubKeys(children);
        // Sub-keys are removed through the same DeleteValue loop as values, so their names join
        // the same list.
        for (RegistryKey& child : children) names.push_back(child.GetParentKeyPathLastPart());
        // At the top level, values can appear among the sub-keys as well. std::unique removes only
        // neighbouring duplicates, so the sort has to come first.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // A domain with no values and no sub-keys cannot be told from one that was never made, and
        // is reported as missing.
        if (names.empty()) return Fail("defaults delete", "domain " + inOptions.domain + " does not exist");
    }
    Tesk::ClearLastSystemError();
    Result result = Tesk::kSuccess;
    {
        // The object lives only for this block, so all deletions and the synchronisation take
        // place while it exists, and it is gone before the result is examined.
        Tesk::ScDelayFlushingChangesToOS delay;
        for (const String& name : names) (void)key.DeleteValue(name);  // what failed shows in the synchronisation
        // The one result that decides success for the whole batch. It must follow the loop, or
        // later deletions would go unreported.
        result = key.SyncAppPrefs();
    }
    if (!Tesk::ResultSucceeded(result))
        return Fail("defaults delete", "cannot write " + inOptions.domain + " (" +
                                           tesk::ToOutput(RegistryKey::GetPreferencesFolder(root)) + "): " +
                                           tesk::DescribeResultAndReason(result));
    return kDone;
}

// ---------------------------------------------------------------- registry

struct RegistryOptions {
    std::string file;
    // Empty is allowed only for list, where it means the top level.
    std::string keyPath;
    bool json = false;
};

// Every verb goes through the same opening steps: check the path, load the store, and stop if it
// could not be read. Only then do list on one side and create or delete on the other part ways.
int RunRegistry(const std::string& inVerb, const RegistryOptions& inOptions) {
    const std::string command = "registry " + inVerb;
    const std::string& keyPath = inOptions.keyPath;
    // Only list takes no key path (the top level).
    if ((keyPath.empty() && inVerb != "list") ||
        (!keyPath.empty() &&
         (keyPath.front() == '.' || keyPath.back() == '.' || keyPath.find("..") != std::string::npos))) {
        // Empty names are what is refused: ".a", "a." and "a..b" fail, while "a.b.c" passes.
        std::cerr << "tesk " << command << ": '" << keyPath << "' is not a key path (names separated by single dots)\n";
        return kUsage;
    }
    // What the store does is reported below from what it answers, in words.
    nuvacore::debug::SetTraceCategory("Tesk.Preferences", 0);
    const std::string& file = inOptions.file;
    Tesk::ObjectPtr<Tesk::RegistryKeyData, Tesk::AtomicValue> store = Tesk::RegistryKeyDataSingleton::Instance();
    // The store is a singleton and is told its file here; the path must be set before the load,
    // which takes no argument.
    store->SetPersistanceFilePath(tesk::FromArgument(file));
    store->LoadRegistryKeyDataFromPersistanceFile();
    const Result loaded = store->GetLoadResult();
    const String setAside = store->GetSetAsidePath();
    // The file could not be used and has been moved away. Even create stops here, so that a new
    // store does not quietly take the place of the user's file.
    if (!setAside.empty())
        return Fail(command, "'" + file + "' " +
                                 (loaded == Tesk::eUnknown ? std::string("is not a key store")
                                                           : "cannot be read") +
                                 ": the store moved it to '" + tesk::ToOutput(setAside) + "'; no key was " +
                                 (inVerb == "create" ? "created" : inVerb == "delete" ? "deleted" : "listed"));
    if (loaded == Tesk::eFileNotFound) {
        // A missing file is a failure for list and delete, but create goes on and starts a new
        // store.
        if (inVerb != "create") return Fail(command, "no key store at '" + file + "'");
    } else if (!Tesk::ResultSucceeded(loaded)) {
        // Stops before any change is made, so a file that exists but cannot be read is not
        // overwritten.
        return Fail(command, "cannot read '" + file + "': " + tesk::DescribeResultAndReason(loaded) +
                                 "; it is left as it is");
    }
    if (inVerb == "list") {
        std::vector<Tesk::StdString> names;
        // Any failure to enumerate is reported as a missing key.
        if (store->EnumerateSubKeys(keyPath, names) != Tesk::kSuccess)
            return Fail(command, "no key " + keyPath + " in '" + file + "'");
        if (inOptions.json) {
            tesk::Json json(std::cout);
            json.BeginArray();
            for (const Tesk::StdString& name : names) json.Text(name);
            json.EndArray();
            json.EndLine();
        } else {
            for (const Tesk::StdString& name : names) std::cout << name << '\n';
        }
        return kDone;
    }
    // List has returned by now and the set-up registers only three verbs, so whatever is not
    // create is delete.
    const Result result = inVerb == "create" ? store->CreateKey(keyPath) : store->DeleteKey(keyPath);
    if (result == Tesk::eValueNotFound) return Fail(command, "no key " + keyPath + " in '" + file + "'");
    // Asked a second time because writing can also move the file aside. This gives only a warning;
    // the exit code still depends on result.
    const String setAsideOnWrite = store->GetSetAsidePath();
    if (!setAsideOnWrite.empty())
        std::cerr << "tesk " << command << ": '" << file << "' was damaged when it was written: the store moved it to '"
                  << tesk::ToOutput(setAsideOnWrite) << "' and wrote a new one\n";
    if (!Tesk::ResultSucceeded(result))
        return Fail(command, "cannot write '" + file + "': " + tesk::DescribeResultAndReason(result) +
                                 "; it is as it was");
    return kDone;
}

// ---------------------------------------------------------------- the commands

void SetUpPreferencesCommands(CLI::App& ioApp, int& ioExitCode) {
    CLI::App* defaults = ioApp.add_subcommand(
        "defaults", "Read, write and delete preferences: DOMAIN is an application identifier "
                    "(com.Norvane.Editor.2.0) or a registry key path (Software\\Norvane\\Editor\\2.0\\Settings)");
    defaults->require_subcommand(1);

    // Each subcommand gets its own object, so the options of one cannot leak into another. The
    // callback shares ownership because parsing happens after this function returns.
    auto read = std::make_shared<DefaultsOptions>();
    CLI::App* readCommand = defaults->add_subcommand("read", "Print DOMAIN (every domain's name without one), or "
                                                             "KEY in it");
    readCommand->add_flag("--machine", read->machine, "The machine's preferences instead of the user's");
    // Both positionals are optional here and are filled in order, so a KEY can be given only after
    // a DOMAIN.
    readCommand->add_option("DOMAIN", read->domain, "Application identifier or key path");
    readCommand->add_option("KEY", read->key, "Value or sub-key to print");
    readCommand->add_flag("--json", read->json,
                          "One JSON value: a domain or sub-key as an object, data as {\"data\": hex}, a date as "
                          "{\"date\": ISO 8601}");
    readCommand->callback([read, &ioExitCode] { ioExitCode = ReadDefaults(*read); });

    auto write = std::make_shared<DefaultsOptions>();
    CLI::App* writeCommand = defaults->add_subcommand(
        "write", "Set KEY in DOMAIN: -string TEXT, -int NUMBER (64 bits, signed or not), -bool true|false, "
                 "-data HEX");
    writeCommand->add_flag("--machine", write->machine, "The machine's preferences instead of the user's");
    writeCommand->add_option("DOMAIN", write->domain, "Application identifier or key path")->required();
    writeCommand->add_option("KEY", write->key, "Value name")->required();
    // The parser has no options named -string or -int and would refuse them. Allowing extras
    // leaves them, with the value, for WriteDefaults to interpret.
    writeCommand->allow_extras();
    // The plain pointer is sound because the parent CLI11 app owns its subcommands, and the
    // callback belongs to that same command.
    writeCommand->callback([write, writeCommand, &ioExitCode] {
        ioExitCode = WriteDefaults(*write, tesk::CommandLine::Remaining(*writeCommand));
    });

    auto remove = std::make_shared<DefaultsOptions>();
    CLI::App* deleteCommand = defaults->add_subcommand("delete", "Remove KEY (a value or a sub-key) from DOMAIN, or "
                                                                 "everything in DOMAIN");
    deleteCommand->add_flag("--machine", remove->machine, "The machine's preferences instead of the user's");
    deleteCommand->add_option("DOMAIN", remove->domain, "Application identifier or key path")->required();
    deleteCommand->add_option("KEY", remove->key, "Value or sub-key to remove");
    deleteCommand->callback([remove, &ioExitCode] { ioExitCode = DeleteDefaults(*remove); });

    CLI::App* registry = ioApp.add_subcommand("registry", "List, create and delete keys of a registry key store "
                                                          "file (JSON); KEYPATH is names joined by dots");
    registry->require_subcommand(1);
    for (const char* verb : {"list", "create", "delete"}) {
        // Created inside the loop so that the three verbs do not write into one set of options.
        auto options = std::make_shared<RegistryOptions>();
        const std::string what = std::string(verb) == "list"     ? "Print the sub-keys of KEYPATH (the top-level keys without one)"
                                 : std::string(verb) == "create" ? "Create KEYPATH (an existing key loses its sub-keys)"
                                                                 : "Delete KEYPATH with its sub-keys";
        CLI::App* command = registry->add_subcommand(verb, what);
        command->add_option("FILE", options->file, "Key store file")->required();
        CLI::Option* keyPath = command->add_option(
            "KEYPATH", options->keyPath,
            std::string(verb) == "list" ? "Key path, such as a.b.c (the top level without one)" : "Key path, such as a.b.c");
        // RunRegistry also refuses an empty path for these verbs; requiring the argument here
        // catches its absence during parsing.
        if (std::string(verb) != "list") keyPath->required();
        // For create and delete the flag does not exist, so giving it is a usage error and it is
        // not silently ignored.
        if (std::string(verb) == "list")
            command->add_flag("--json", options->json, "The sub-keys as one JSON array of names");
        // A copy that the callback can hold, since the loop variable is gone by the time the
        // callback runs.
        const std::string name = verb;
        command->callback([options, name, &ioExitCode] { ioExitCode = RunRegistry(name, *options); });
    }

    CLI::App* language = ioApp.add_subcommand(
        "language", "Print the user-interface language: identifier, code, resource folder and code page");
    language->callback([&ioExitCode] {
        char identifier[16];
        // At least four hexadecimal digits, padded with zeros: 1033 prints as 0x0409. Even the
        // eight digits of a 32-bit value fit the buffer with the prefix and terminator.
        std::snprintf(identifier, sizeof identifier, "0x%04X", unsigned(Tesk::GetLanguageID()));
        std::cout << "identifier " << identifier << '\n'
                  << "code " << Tesk::MakeStdString(Tesk::GetLanguageString()) << '\n'
                  << "resource folder " << Tesk::GetLanguageResourceName() << '\n'
                  << "code page " << Tesk::GetConversionCodePage() << '\n';
        ioExitCode = kDone;
    });
}

// Registers all three commands, defaults, registry and language, through one set-up function
// during static initialisation.
const tesk::RegisterCommand sPreferencesCommands(SetUpPreferencesCommands);

} // namespace
