// The registry key store: a property tree of key names under one class-wide
// lock, persisted as compact JSON that several processes share: each write
// reads the file again under an advisory lock and applies this process's changes.
#include "TeskRegistryKeyData.h"

#include <list>
#include <sstream>

// Boost's JSON parser includes the deprecated <boost/bind.hpp> and uses its
// global placeholders; this is Boost's documented way to keep them without
// the deprecation message.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/bind/bind.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "Files/WholeFile.h"
#include "Platform/NativePath.h"
#include "Platform/Preferences.h"
#include "Preferences/PreferenceDomain.h"
#include "TeskRegistryKey.h"
#include "TeskStringConversions.h"

namespace Tesk {

// The one store and its mutex, shared by every module that loads the library.
template class Singleton<RegistryKeyData, ObjectPtr<RegistryKeyData, AtomicValue>>;
template class SyncronizedClass<RegistryKeyDataSingleton>;

const char* const RegistryKeyData::kRegistryPathSeparator = ".";
const char* const kRegistryKeyPathSeparator = ".";

namespace {

using Lock = nuvacore::threads::ScopedLock;
using boost::property_tree::ptree;

ptree::path_type PathOf(StdString const& inPath) {
    return ptree::path_type(inPath, RegistryKeyData::kRegistryPathSeparator[0]);
}

StdString JoinedPath(StdString const& inBasePath, StdString const& inKeyPath) {
    return inBasePath + RegistryKeyData::kRegistryPathSeparator + inKeyPath;
}

// The levels a path makes: Boost's path ends at a trailing separator.
int LevelsOf(StdString const& inPath) {
    int levels = 1;
    for (std::size_t at = 0; at + 1 < inPath.size(); ++at)
        if (inPath[at] == RegistryKeyData::kRegistryPathSeparator[0]) ++levels;
    return levels;
}

// Decides what Boost's JSON reader is handed, since the reader itself skips
// three bytes whenever the first is 0xEF, byte-order mark or not: a UTF-8
// byte-order mark (EF BB BF) is dropped; text that would then still start
// with 0xEF is no JSON at all. Answers the offset of the JSON text, or npos.
std::size_t JsonStart(const std::string& inText) {
    std::size_t start = 0;
    if (inText.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    if (start < inText.size() && static_cast<unsigned char>(inText[start]) == 0xEF) return std::string::npos;
    return start;
}

// Boost's JSON reader recurses once per nested object or array, so text
// nested deeper than the store's limit is refused before the reader sees it
// (200,000 "[" overflowed the stack). The measure follows the reader's own
// tokens: brackets inside strings do not count.
bool NestingWithinLimit(const std::string& inText, std::size_t inStart) {
    int depth = 0;
    bool inString = false;
    for (std::size_t at = inStart; at < inText.size(); ++at) {
        const char c = inText[at];
        if (inString) {
            if (c == '\\') ++at;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > RegistryKeyData::kMaximumNesting) return false;
        } else if (c == '}' || c == ']') {
            if (--depth < 0) return false;
        }
    }
    return true;
}

// Parses a key store file: false for anything that is not one.
bool ParseKeyStore(const std::string& inBytes, ptree& outTree) {
    const std::size_t start = JsonStart(inBytes);
    if (start == std::string::npos || !NestingWithinLimit(inBytes, start)) return false;
    std::istringstream stream(inBytes.substr(start));
    stream.imbue(std::locale());
    ptree parsed;
    try {
        boost::property_tree::read_json(stream, parsed);
    } catch (const boost::property_tree::json_parser_error&) {
        return false;
    }
    outTree.swap(parsed);
    return true;
}

std::string FormatKeyStore(const ptree& inTree) {
    std::ostringstream text;
    // Boost writes an empty tree as "{}"; the file's form of no keys is "".
    if (inTree.empty() && inTree.data().empty()) text << "\"\"\n";
    else boost::property_tree::write_json(text, inTree, false);
    return text.str();
}

bool NothingThere(const Platform::SystemError& inError) {
    using Platform::ErrorKind;
    return inError.Is(ErrorKind::kNotFound) || inError.Is(ErrorKind::kNotADirectory) ||
           inError.Is(ErrorKind::kIsADirectory);
}

} // namespace

// ---------------------------------------------------------------- private state

class RegistryKeyData::PrivateImpl {
public:
    struct Change {
        bool mCreate;       // a key made at mPath; otherwise the child mName of mPath removed
        StdString mPath;
        StdString mName;
    };

    static void Apply(ptree& ioTree, const Change& inChange) {
        if (inChange.mCreate) {
            ioTree.put_child(PathOf(inChange.mPath), ptree());
        } else {
            const boost::optional<ptree&> node = ioTree.get_child_optional(PathOf(inChange.mPath));
            if (node) node->erase(inChange.mName);
        }
    }

    // The tree as the file held it after this process last read or wrote it,
    // and the changes made here since: together what the tree must be unless
    // a caller edited the inherited tree directly.
    ptree mWritten;
    std::list<Change> mChanges;
    // The file's bytes when this process last read or wrote it (with
    // mKnown): while the file still holds them, nobody else changed it.
    std::string mKnownBytes;
    bool mKnown = false;
    Result mLoadResult = kSuccess;
    Result mWriteResult = kSuccess;
    String mSetAsidePath;
};

namespace {

// Takes the store's lock file, <file>.lock: every reader that may set the
// file aside and every writer holds it from reading to renaming.
Platform::Answer<std::shared_ptr<Platform::FileLock>> LockStore(const Platform::NativePath& inPath) {
    return Platform::FileLock::Acquire(Platform::NativePath::FromNativeBytes(inPath.Bytes() + ".lock"));
}

// Renames the damaged file aside (inWhy says why), so that no later write
// takes the user's keys with it. False when it cannot be moved.
bool SetAside(const Platform::NativePath& inPath, const char* inSuffix, const std::string& inWhy, String& outWhere) {
    const Platform::Answer<Platform::NativePath> aside = Platform::KeepAside(inPath, inSuffix);
    Preferences::TraceFailure(inPath.Bytes() + " " + inWhy + ": " +
                              (aside.Failed() ? "cannot set it aside: " + aside.mError.Describe()
                                              : "kept as " + aside.mValue.Bytes()));
    if (aside.Failed()) return false;
    outWhere = aside.mValue.ToPath();
    return true;
}

enum class Found { kStore, kUnchanged, kNothing, kSetAside, kFailed };

// Reads the file under its lock (held by the caller): the keys it holds
// (kUnchanged, without parsing, when it holds inKnownBytes), or nothing
// there, or a damaged file set aside; kFailed (outResult says why) when it
// can be neither read nor set aside. outBytes: what was read.
Found ReadLocked(const Platform::NativePath& inPath, const std::string* inKnownBytes, ptree& outTree,
                 std::string& outBytes, String& outSetAside, Result& outResult) {
    outBytes.clear();
    Platform::Answer<std::string> bytes = WholeFile::Read(inPath);
    if (!bytes.Failed() && inKnownBytes != nullptr && bytes.mValue == *inKnownBytes) return Found::kUnchanged;
    if (bytes.Failed()) {
        if (NothingThere(bytes.mError)) return Found::kNothing;
        if (SetAside(inPath, ".unreadable", "cannot be read (" + bytes.mError.Describe() + ")", outSetAside))
            return Found::kSetAside;
        outResult = Platform::ToResult(bytes.mError);
        return Found::kFailed;
    }
    if (ParseKeyStore(bytes.mValue, outTree)) {
        outBytes.swap(bytes.mValue);
        return Found::kStore;
    }
    if (SetAside(inPath, ".corrupt", "is no key store", outSetAside)) return Found::kSetAside;
    outResult = eUnknown;
    return Found::kFailed;
}

} // namespace

// ---------------------------------------------------------------- the store

ObjectPtr<RegistryKeyData, AtomicValue> RegistryKeyData::Construct() {
    return ObjectPtr<RegistryKeyData, AtomicValue>(new RegistryKeyData);
}

RegistryKeyData::RegistryKeyData() : mLoaded(false), mImpl(new PrivateImpl) {}

RegistryKeyData::RegistryKeyData(const RegistryKeyData& inOther)
    : ptree(inOther), mPersistanceFilePath(inOther.mPersistanceFilePath), mLoaded(inOther.mLoaded),
      mImpl(new PrivateImpl(*inOther.mImpl)) {}

RegistryKeyData& RegistryKeyData::operator=(RegistryKeyData inOther) {
    ptree::swap(inOther);
    mPersistanceFilePath.swap(inOther.mPersistanceFilePath);
    std::swap(mLoaded, inOther.mLoaded);
    std::swap(mImpl, inOther.mImpl);
    return *this;
}

RegistryKeyData::~RegistryKeyData() { delete mImpl; }

nuvacore::threads::RecursiveMutex& RegistryKeyData::GetCriticalSection() {
    return SyncronizedClass<RegistryKeyDataSingleton>::sCriticalSection;
}

void RegistryKeyData::SetPersistanceFilePath(String const& inPath) {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    mPersistanceFilePath = inPath;
}

void RegistryKeyData::LoadRegistryKeyDataFromPersistanceFile() {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    if (mLoaded) return;
    mImpl->mSetAsidePath.clear();
    if (mPersistanceFilePath.empty()) {
        mImpl->mLoadResult = eFileNotFound;
        return;
    }
    // Whatever happens, the tree no longer holds what it held before the load.
    clear();
    mImpl->mWritten.clear();
    mImpl->mChanges.clear();
    mImpl->mKnown = false;
    const Platform::NativePath path = Platform::NativePath::FromPath(mPersistanceFilePath);
    ptree loaded;
    // Writers replace the file whole, so reading it needs no lock; only a
    // file that looks damaged is read again under the lock (a writer may have
    // just replaced it) before it is set aside.
    Platform::Answer<std::string> bytes = WholeFile::Read(path);
    if (bytes.Failed() && NothingThere(bytes.mError)) {
        mImpl->mLoadResult = eFileNotFound;
        return;
    }
    std::string loadedBytes;
    if (!bytes.Failed() && ParseKeyStore(bytes.mValue, loaded)) {
        loadedBytes.swap(bytes.mValue);
    } else {
        const Platform::Answer<std::shared_ptr<Platform::FileLock>> fileLock = LockStore(path);
        if (fileLock.Failed()) {
            Preferences::TraceFailure("cannot lock " + path.Bytes() + ".lock: " + fileLock.mError.Describe());
            mImpl->mLoadResult = Platform::ToResult(fileLock.mError);
            return;
        }
        Result failure = kSuccess;
        switch (ReadLocked(path, nullptr, loaded, loadedBytes, mImpl->mSetAsidePath, failure)) {
        case Found::kStore:
        case Found::kUnchanged: break;
        case Found::kNothing: mImpl->mLoadResult = eFileNotFound; return;
        case Found::kSetAside: mImpl->mLoadResult = eUnknown; return;
        case Found::kFailed: mImpl->mLoadResult = failure; return;
        }
    }
    swap(loaded);
    mImpl->mWritten = *this;
    mImpl->mKnownBytes.swap(loadedBytes);
    mImpl->mKnown = true;
    mImpl->mLoadResult = kSuccess;
    mLoaded = true;
}

bool RegistryKeyData::IsLoaded() const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    return mLoaded;
}

Result RegistryKeyData::GetLoadResult() const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    return mImpl->mLoadResult;
}

String RegistryKeyData::GetSetAsidePath() const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    return mImpl->mSetAsidePath;
}

Result RegistryKeyData::GetLastWriteResult() const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    return mImpl->mWriteResult;
}

void RegistryKeyData::PersistRegistryKeyData() {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    if (!RegistryKey::ShouldFlushEveryChangeImmediately() || mPersistanceFilePath.empty()) return;
    const Platform::NativePath path = Platform::NativePath::FromPath(mPersistanceFilePath);
    auto fail = [&](Result inResult, const std::string& inWhy) {
        Preferences::TraceFailure("cannot write the key store " + path.Bytes() + ": " + inWhy);
        mImpl->mWriteResult = inResult;
    };
    if (!path.IsUsable()) return fail(eFileNotFound, "the path names nothing");

    // Did a caller edit the inherited tree directly? Those edits are no
    // changes that can be merged, so the tree then replaces the file as it is.
    ptree expected = mImpl->mWritten;
    for (const PrivateImpl::Change& change : mImpl->mChanges) PrivateImpl::Apply(expected, change);
    const bool editedDirectly = expected != static_cast<const ptree&>(*this);

    const Platform::Answer<std::shared_ptr<Platform::FileLock>> fileLock = LockStore(path);
    if (fileLock.Failed()) return fail(Platform::ToResult(fileLock.mError), "cannot lock it: " + fileLock.mError.Describe());

    ptree merged;
    std::string readBytes;
    Result failure = kSuccess;
    const Found found = ReadLocked(path, mImpl->mKnown ? &mImpl->mKnownBytes : nullptr, merged, readBytes,
                                   mImpl->mSetAsidePath, failure);
    if (found == Found::kFailed) return fail(failure, "it can be neither read nor set aside");
    // Unchanged since this process last saw it: the tree is that state with
    // this process's changes applied.
    if (editedDirectly || found == Found::kUnchanged) merged = *this;
    else
        for (const PrivateImpl::Change& change : mImpl->mChanges) PrivateImpl::Apply(merged, change);

    // Every writer holds the lock until its temporary is renamed, so any
    // temporary of this file seen now is one a killed writer left.
    const std::size_t slash = path.Bytes().rfind('/');
    const std::string file = path.Bytes().substr(slash + 1);
    Platform::RemoveFilesMatching(Platform::NativePath::FromNativeBytes(path.Bytes().substr(0, slash == 0 ? 1 : slash)),
                                  [&](const std::string& inName) { return WholeFile::IsTemporaryOf(file, inName); });

    std::string formatted = FormatKeyStore(merged);
    const Result saved = WholeFile::Replace(path, formatted);
    // The tree holds what the file holds now (or would, had the write
    // succeeded); changes not written stay recorded for the next write.
    swap(merged);
    if (!ResultSucceeded(saved)) {
        mImpl->mKnown = false;
        return fail(saved, "result " + std::to_string(saved));
    }
    mImpl->mWritten = *this;
    mImpl->mChanges.clear();
    mImpl->mKnownBytes.swap(formatted);
    mImpl->mKnown = true;
    mImpl->mWriteResult = kSuccess;
}

Result RegistryKeyData::ApplyChange(bool inCreate, StdString const& inPath, StdString const& inName) {
    PrivateImpl::Change change{inCreate, inPath, inName};
    PrivateImpl::Apply(*this, change);
    mImpl->mChanges.push_back(std::move(change));
    if (!RegistryKey::ShouldFlushEveryChangeImmediately() || mPersistanceFilePath.empty()) return kSuccess;
    PersistRegistryKeyData();
    return mImpl->mWriteResult;
}

Result RegistryKeyData::CreateKey(StdString const& inBasePath, StdString const& inKeyPath) {
    return CreateKey(JoinedPath(inBasePath, inKeyPath));
}

Result RegistryKeyData::CreateKey(StdString const& inKeyPath) {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    if (LevelsOf(inKeyPath) > kMaximumNesting) return eUnknown;
    return ApplyChange(true, inKeyPath, StdString());
}

Result RegistryKeyData::DeleteKey(StdString const& inBasePath, StdString const& inKeyPath,
                                  StdString const& inSubKeyName) {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    const StdString joined = JoinedPath(inBasePath, inKeyPath);
    if (!get_child_optional(PathOf(joined))) return eValueNotFound;
    return ApplyChange(false, joined, inSubKeyName);
}

Result RegistryKeyData::DeleteKey(StdString const& inKeyPath) {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    const std::size_t last = inKeyPath.rfind(kRegistryPathSeparator[0]);
    const StdString parent = last == StdString::npos ? StdString() : inKeyPath.substr(0, last);
    const StdString name = last == StdString::npos ? inKeyPath : inKeyPath.substr(last + 1);
    const boost::optional<ptree&> node = get_child_optional(PathOf(parent));
    if (inKeyPath.empty() || !node || node->find(name) == node->not_found()) return eValueNotFound;
    return ApplyChange(false, parent, name);
}

Result RegistryKeyData::EnumerateSubKeys(StdString const& inBasePath, StdString const& inKeyPath,
                                         std::vector<StdString>& outNames) const {
    return EnumerateSubKeys(JoinedPath(inBasePath, inKeyPath), outNames);
}

Result RegistryKeyData::EnumerateSubKeys(StdString const& inKeyPath, std::vector<StdString>& outNames) const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    const boost::optional<const ptree&> node = get_child_optional(PathOf(inKeyPath));
    if (!node) return eValueNotFound;
    for (const auto& child : *node) outNames.push_back(child.first);
    return kSuccess;
}

Result RegistryKeyData::VerifyPathExists(StdString const& inBasePath, StdString const& inKeyPath) const {
    Lock lock(GetCriticalSection(), "RegistryKeyData");
    return get_child_optional(PathOf(JoinedPath(inBasePath, inKeyPath))) ? kSuccess : eFileNotFound;
}

} // namespace Tesk
