// The registry key store: a property tree of key names under one class-wide
// lock, persisted as compact JSON through a flushed temporary file.
#include "TeskRegistryKeyData.h"

#include <sstream>

// Boost's JSON parser includes the deprecated <boost/bind.hpp> and uses its
// global placeholders; this is Boost's documented way to keep them without
// the deprecation message.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/bind/bind.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "Platform/NativePath.h"
#include "Platform/Preferences.h"
#include "Preferences/PreferenceDomain.h"
#include "Preferences/SafeSave.h"
#include "TeskRegistryKey.h"
#include "TeskStringConversions.h"

namespace Tesk {

const char* const kRegistryKeyPathSeparator = ".";

namespace {

using Lock = nuvacore::threads::ScopedLock;
using boost::property_tree::ptree;

ptree::path_type JoinedPath(StdString const& inBasePath, StdString const& inKeyPath) {
    return ptree::path_type(inBasePath + kRegistryKeyPathSeparator + inKeyPath, '.');
}

// Boost's JSON reader recurses once per nested object or array, so a file
// nested deeper than this is refused as malformed before the reader sees it
// (100,000 "[" overflowed the stack). Far deeper than any key path.
constexpr int kMaximumNesting = 1000;

bool NestingWithinLimit(const std::string& inText) {
    int depth = 0;
    bool inString = false;
    for (std::size_t at = 0; at < inText.size(); ++at) {
        const char c = inText[at];
        if (inString) {
            if (c == '\\') ++at;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaximumNesting) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Renames the file that could not be loaded aside (inWhy says why), so that
// the next change, which rewrites the file, does not take the user's keys with it.
void KeepAside(const Platform::NativePath& inPath, const char* inSuffix, const std::string& inWhy) {
    const Platform::Answer<Platform::NativePath> aside = Platform::KeepAside(inPath, inSuffix);
    Preferences::TraceFailure(inPath.Bytes() + " " + inWhy + ": " +
                              (aside.Failed() ? "cannot set it aside: " + aside.error.Describe()
                                              : "kept as " + aside.value.Bytes()));
}

} // namespace

ObjectPtr<RegistryKeyData, AtomicValue> RegistryKeyData::Construct() {
    return ObjectPtr<RegistryKeyData, AtomicValue>(new RegistryKeyData);
}

RegistryKeyData::RegistryKeyData() : mLoaded(false) {}

RegistryKeyData::~RegistryKeyData() = default;

nuvacore::threads::RecursiveMutex& RegistryKeyData::GetCriticalSection() {
    static nuvacore::threads::RecursiveMutex* sCriticalSection = new nuvacore::threads::RecursiveMutex;
    return *sCriticalSection;
}

void RegistryKeyData::SetPersistanceFilePath(String const& inPath) {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    mPersistanceFilePath = inPath;
}

void RegistryKeyData::LoadRegistryKeyDataFromPersistanceFile() {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    if (mLoaded || mPersistanceFilePath.empty()) return;
    const Platform::NativePath path = Platform::NativePath::FromPath(mPersistanceFilePath);
    const Platform::Answer<std::string> bytes = Platform::ReadWholeFile(path);
    if (bytes.Failed()) {
        clear();
        using Platform::ErrorKind;
        const bool nothingThere = bytes.error.Is(ErrorKind::kNotFound) || bytes.error.Is(ErrorKind::kNotADirectory) ||
                                  bytes.error.Is(ErrorKind::kIsADirectory);
        if (!nothingThere) KeepAside(path, ".unreadable", "cannot be read (" + bytes.error.Describe() + ")");
        return;
    }
    std::istringstream stream(bytes.value);
    stream.imbue(std::locale());
    ptree loaded;
    try {
        if (!NestingWithinLimit(bytes.value))
            throw boost::property_tree::json_parser_error("nested too deeply", std::string(), 0);
        boost::property_tree::read_json(stream, loaded);
    } catch (const boost::property_tree::json_parser_error&) {
        clear();
        KeepAside(path, ".corrupt", "is no key store");
        return;
    }
    swap(loaded);
    mLoaded = true;
}

bool RegistryKeyData::IsLoaded() const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    return mLoaded;
}

void RegistryKeyData::PersistRegistryKeyData() {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    if (!RegistryKey::ShouldFlushEveryChangeImmediately() || mPersistanceFilePath.empty()) return;
    std::ostringstream text;
    // Boost writes an empty tree as "{}"; the file's form of no keys is "".
    if (empty() && data().empty()) text << "\"\"\n";
    else boost::property_tree::write_json(text, *this, false);
    const Result result = Preferences::SaveFileSafely(mPersistanceFilePath, text.str());
    if (!ResultSucceeded(result))
        Preferences::TraceFailure("cannot write the key store " + MakeStdString(mPersistanceFilePath) + " (result " +
                                  std::to_string(result) + ")");
}

Result RegistryKeyData::CreateKey(StdString const& inBasePath, StdString const& inKeyPath) {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    put_child(JoinedPath(inBasePath, inKeyPath), ptree());
    PersistRegistryKeyData();
    return kSuccess;
}

Result RegistryKeyData::DeleteKey(StdString const& inBasePath, StdString const& inKeyPath,
                                  StdString const& inSubKeyName) {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    const boost::optional<ptree&> node = get_child_optional(JoinedPath(inBasePath, inKeyPath));
    if (!node) return eValueNotFound;
    node->erase(inSubKeyName);
    PersistRegistryKeyData();
    return kSuccess;
}

Result RegistryKeyData::EnumerateSubKeys(StdString const& inBasePath, StdString const& inKeyPath,
                                         std::vector<StdString>& outNames) const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    const boost::optional<const ptree&> node = get_child_optional(JoinedPath(inBasePath, inKeyPath));
    if (!node) return eValueNotFound;
    for (const auto& child : *node) outNames.push_back(child.first);
    return kSuccess;
}

Result RegistryKeyData::VerifyPathExists(StdString const& inBasePath, StdString const& inKeyPath) const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    return get_child_optional(JoinedPath(inBasePath, inKeyPath)) ? kSuccess : eFileNotFound;
}

} // namespace Tesk
