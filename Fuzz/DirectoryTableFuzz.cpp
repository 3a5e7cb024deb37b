// The directory table: any bytes as a table's text register their lines (or
// stop at a refused line with StartupException); every registered name then
// expands, cycles and runaway tables included, to an empty text or a path with
// a trailing separator, and a path without references to itself. The names are
// removed again, so inputs do not pile up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TeskDirectoryRegistry.h"
#include "TeskException.h"
#include "TeskModule.h"
#include "TeskPathUtils.h"
#include "TeskStringConversions.h"
#include "TeskStringUtils.h"
#include "nuvacore/debug/Debug.h"

namespace {

using Tesk::String;

bool IsLeadingWhiteSpace(Tesk::StringChar inChar) {
    return inChar == '\t' || inChar == '\n' || inChar == '\f' || inChar == '\r' || inChar == ' ';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* inData, std::size_t inSize) {
    static const bool sQuiet = [] {
        nuvacore::debug::SetDisplayHandler([](const std::string&, const std::string&) {
            return nuvacore::debug::kDisplayContinue;
        });
        return true;
    }();
    (void)sQuiet;

    // Exactly the input, without a terminating zero: the reader must stay inside it.
    try {
        Tesk::DirectoryRegistry::RegisterDirectoryTable(reinterpret_cast<const char*>(inData), inSize);
    } catch (const Tesk::StartupException& e) {
        FUZZ_CHECK(e.GetResult() == Tesk::ePathNotFound);
    }

    // The names and paths of the lines, read the way the table is read.
    const char* bytes = reinterpret_cast<const char*>(inData);
    const void* zero = std::memchr(bytes, 0, inSize);
    const std::string text(bytes, zero != nullptr ? static_cast<const char*>(zero) - bytes : inSize);
    const String all = Tesk::MakeString(text.c_str());
    const String equal = Tesk::MakeString("=");
    std::vector<std::pair<String, String>> lines;
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find(Tesk::StringChar('\n'), start);
        if (end == String::npos) end = all.size();
        const String line = all.substr(start, end - start);
        start = end + 1;
        Tesk::Tokenizer<String> tokens(line, equal, true);
        String name = tokens.NextToken(), path = tokens.NextToken();
        Tesk::StringUtils::Trim(name);
        Tesk::StringUtils::Trim(path);
        if (name.empty() || path.empty()) break;
        lines.emplace_back(name, path);
    }

    for (const auto& line : lines) {
        const String found = Tesk::DirectoryRegistry::FindDirectory(line.first);
        FUZZ_CHECK(found.empty() || found.back() == '/');
    }
    // A name's last registration wins; a path without "$" expands to itself.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool later = false;
        for (std::size_t j = i + 1; j < lines.size(); ++j) later = later || lines[j].first == lines[i].first;
        if (later || lines[i].second.find('$') != String::npos) continue;
        std::size_t at = 0;
        while (at < lines[i].second.size() && IsLeadingWhiteSpace(lines[i].second[at])) ++at;
        const String rest = lines[i].second.substr(at);
        const String expected = rest.empty() ? String() : Tesk::PathUtils::AddTrailingSlash(rest);
        FUZZ_CHECK(Tesk::DirectoryRegistry::FindDirectory(lines[i].first) == expected);
    }
    for (const auto& line : lines) Tesk::DirectoryRegistry::UnregisterDirectory(line.first);
    return 0;
}
