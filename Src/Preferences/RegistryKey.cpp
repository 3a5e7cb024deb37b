// Registry keys over the preference domains: paths to application
// identifiers and sub-key parts, typed values, enumeration, read-only marks,
// the flush flag and the scope that delays flushing.
#include "TeskRegistryKey.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "nuvacore/UTF16String.h"
#include "nuvacore/text/StringToNumber.h"
#include "nuvacore/threads/RecursiveMutex.h"

#include "Preferences/PreferenceDomain.h"
#include "TeskImpl.h"
#include "TeskStringConversions.h"

namespace Tesk {

using Preferences::Dictionary;
using Preferences::Domain;
using Preferences::PreferenceValue;
using Preferences::Scope;
using Preferences::ValuePath;
using Kind = PreferenceValue::Kind;

namespace {

// Maps registry keys onto preference domains: the leading pieces of a path become an application
// identifier and the rest the names of nested dictionaries. Key objects forward to PrivateImpl,
// where the typed getters end in GetValue and the setters and deletions in SetValue. Create only
// points a key at a place, while Open also checks that it exists and keeps a snapshot of a
// sub-key's dictionary for reading. Writes go to the shared domain and, unless flushing is
// delayed, on to its file. The read-only marks and the flush flag hold for the whole process.
const StringChar kSeparator = u'\\';

std::atomic<int> sShouldFlushEveryChangeImmediately{1};

// Marks are kept in memory only and are not taken back. mAny lets IsReadOnly skip the lock and the
// building of an identifier as long as nothing is marked.
struct ReadOnlyMarks {
    nuvacore::threads::RecursiveMutex mLock;
    std::set<String> mKeys;
    std::atomic<bool> mAny{false};  // set once the first mark is made
};
ReadOnlyMarks& TheReadOnlyMarks() {
    static ReadOnlyMarks* sMarks = new ReadOnlyMarks;
    return *sMarks;
}

// Cuts at every backslash; empty pieces are dropped except the last one.
std::vector<String> ConvertPathToArray(const String& inPath) {
    std::vector<String> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t separator = inPath.find(kSeparator, start);
        if (separator == String::npos) {
            pieces.push_back(inPath.substr(start));
            return pieces;
        }
        if (separator > start) pieces.push_back(inPath.substr(start, separator - start));
        start = separator + 1;
    }
}

bool EqualsIgnoringCase(const String& inText, const char* inASCII) {
    const String other = MakeString(inASCII);
    if (inText.size() != other.size()) return false;
    for (std::size_t index = 0; index < other.size(); ++index) {
        StringChar a = inText[index], b = other[index];
        // Folds the ASCII letters only, so the result does not depend on the locale.
        if (a >= u'A' && a <= u'Z') a = StringChar(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = StringChar(b - u'A' + u'a');
        if (a != b) return false;
    }
    return true;
}

bool IsStorableName(const String& inName) { return Preferences::IsStorableText(inName); }

} // namespace

class RegistryKey::PrivateImpl : public Impl {
public:
    String mFullPath;
    std::vector<String> mSubKeyParts;
    // The dictionary as the key was opened, read until the key writes.
    std::shared_ptr<const Dictionary> mCachedDictionary;
    RegistryRootKeys::Type mRoot = RegistryRootKeys::kCurrentUser;
    String mApplicationID;

    Scope GetScope() const { return mRoot == RegistryRootKeys::kLocalMachine ? Scope::kMachine : Scope::kUser; }
    // The domain, looked up once per identifier and root (domains live until the process ends).
    Domain& GetDomain() {
        // The pointer is kept until the key is pointed elsewhere, which saves the table lookup and
        // its lock on later calls.
        if (mDomain == nullptr) mDomain = &Preferences::FindDomain(mApplicationID, GetScope());
        return *mDomain;
    }
    Domain* mDomain = nullptr;

    ValuePath PathOf(const String& inName) const {
        ValuePath path = mSubKeyParts;
        path.push_back(inName);
        return path;
    }

    void SetAppIDAndSubKeyPath(const std::vector<String>& inPieces) {
        mSubKeyParts.clear();
        mApplicationID = kAppIdPrefix;
        if (inPieces.size() < 3) return;
        std::size_t index = 1;
        if (EqualsIgnoringCase(inPieces[1], "Microsoft") || EqualsIgnoringCase(inPieces[1], "Norvane")) {
            mApplicationID += inPieces[1];
            mApplicationID += u'.';
            index = 2;
        }
        if (index >= inPieces.size()) return;
        mApplicationID += inPieces[index];
        std::size_t first = index + 1;
        double version = 0.0;
        if (index + 1 < inPieces.size() && nuvacore::StringToNumber(inPieces[index + 1], nuvacore::StringToNumberFlags::kAllowTrailingText, version) && version != 0.0) {
            mApplicationID += u'.';
            mApplicationID += inPieces[index + 1];
            first = index + 2;
        }
        for (std::size_t part = first; part < inPieces.size(); ++part)
            if (!inPieces[part].empty()) mSubKeyParts.push_back(inPieces[part]);
    }

    // Built from the place and not from the key object, so a mark made through one key is found by
    // another key that points to the same place.
    String ReadOnlyIdentifier(const String& inName) const {
        String identifier = MakeString(mRoot == RegistryRootKeys::kCurrentUser ? "User" : "Application");
        identifier += mApplicationID;
        for (const String& part : mSubKeyParts) identifier += part;
        identifier += inName;
        return identifier;
    }

    Result VerifyPathExists() {
        Domain& domain = GetDomain();
        domain.SynchroniseOnce();
        mCachedDictionary.reset();
        if (mSubKeyParts.empty()) {
            std::vector<std::pair<String, bool>> names;
            return domain.ListNames(ValuePath(), names) && !names.empty() ? kSuccess : eFileNotFound;
        }
        auto dictionary = std::make_shared<Dictionary>();
        if (!domain.CopyDictionary(mSubKeyParts, *dictionary)) return eFileNotFound;
        mCachedDictionary = dictionary;
        return kSuccess;
    }

    bool GetValue(const String& inName, PreferenceValue& outValue) {
        // A snapshot answers alone: a name missing from it is not looked up in the domain, so
        // changes made through other keys stay unseen until the snapshot is dropped.
        if (mCachedDictionary) {
            const auto found = mCachedDictionary->find(inName);
            if (found == mCachedDictionary->end()) return false;
            // A plain copy, which may share nested containers with the snapshot. The getters take
            // only numbers, strings and data from it, so nothing shared is changed.
            outValue = found->second;
            return true;
        }
        Domain& domain = GetDomain();
        domain.SynchroniseOnce();
        return domain.Read(mSubKeyParts, inName, outValue);
    }

    Result SetValue(const String& inName, const PreferenceValue* inValue) {
        if (IsReadOnly(inName)) return kSuccess;
        for (const String& part : mSubKeyParts)
            if (!IsStorableName(part)) return Refuse("a sub-key part");
        if (!IsStorableName(inName)) return Refuse("a value name");
        // The top-level dictionary and one per part: no deeper than a file may nest.
        if (mSubKeyParts.size() + 1 > std::size_t(Preferences::kMaximumPreferenceNesting))
            return Refuse("a key nested deeper than a file may hold", false);
        if (inValue != nullptr && inValue->mKind == Kind::kString && !Preferences::IsStorableText(inValue->mString))
            return Refuse("a string value");
        Domain& domain = GetDomain();
        domain.SynchroniseOnce();
        // The key's own writes are read back through it.
        mCachedDictionary.reset();
        const bool changed = domain.Write(PathOf(inName), inValue);
        if (!changed && inValue != nullptr) return kSuccess;
        if (!RegistryKey::ShouldFlushEveryChangeImmediately()) return kSuccess;
        return domain.Synchronise();
    }

    Result Refuse(const char* inWhat, bool inText = true) const {
        Preferences::TraceFailure(std::string("refused ") + inWhat + " in " + MakeStdString(mApplicationID) +
                                  (inText ? " that an XML file cannot carry" : ""));
        return eUnknown;
    }

    bool IsReadOnly(const String& inName) const {
        ReadOnlyMarks& marks = TheReadOnlyMarks();
        // Once the flag is seen set, the set itself is still read under the lock, since further
        // marks may be added at any time.
        if (!marks.mAny.load(std::memory_order_acquire)) return false;
        nuvacore::threads::ScopedLock lock(marks.mLock, "ReadOnlyKeys");
        return marks.mKeys.count(ReadOnlyIdentifier(inName)) != 0;
    }
};

RegistryKey::RegistryKey() : mImpl(new PrivateImpl) {}

// The snapshot is not copied, so the new key reads from the domain until it is opened itself.
RegistryKey::RegistryKey(const RegistryKey& inOther) : mImpl(new PrivateImpl) {
    mImpl->mRoot = inOther.mImpl->mRoot;
    mImpl->mApplicationID = inOther.mImpl->mApplicationID;
    mImpl->mDomain = inOther.mImpl->mDomain;
    mImpl->mSubKeyParts = inOther.mImpl->mSubKeyParts;
}

// The argument is taken by value, so the swap exchanges this key's state with a private copy, and
// the old state goes away with that copy. Self-assignment needs no special case.
RegistryKey& RegistryKey::operator=(RegistryKey inOther) {
    Swap(inOther);
    return *this;
}

RegistryKey::~RegistryKey() { delete mImpl; }

// Exchanges the members one by one; each key keeps its own PrivateImpl. Both keys lose their
// snapshots and read from the domain afterwards.
void RegistryKey::Swap(RegistryKey& ioOther) {
    std::swap(mImpl->mRoot, ioOther.mImpl->mRoot);
    std::swap(mImpl->mApplicationID, ioOther.mImpl->mApplicationID);
    std::swap(mImpl->mDomain, ioOther.mImpl->mDomain);
    std::swap(mImpl->mSubKeyParts, ioOther.mImpl->mSubKeyParts);
    // A cached dictionary belongs to the key it was read for.
    mImpl->mCachedDictionary.reset();
    ioOther.mImpl->mCachedDictionary.reset();
}

// Touches neither the domain nor its file, and so also succeeds for a place that does not exist.
// The dictionaries on the path are made by the first value set below it.
Result RegistryKey::Create(RegistryRootKeys::Type inRoot, String const& inPath) {
    mImpl->mRoot = inRoot;
    // Must be cleared because the identifier and the root may change; a kept pointer would send
    // reads and writes to the former domain.
    mImpl->mDomain = nullptr;
    mImpl->mFullPath = inPath;
    mImpl->mCachedDictionary.reset();
    mImpl->SetAppIDAndSubKeyPath(ConvertPathToArray(inPath));
    return kSuccess;
}

// The access argument is ignored. When the path is not found, the key still points to it and can
// be written through.
Result RegistryKey::Open(RegistryRootKeys::Type inRoot, String const& inPath, RegistryKeyAccess::Type) {
    Create(inRoot, inPath);
    return mImpl->VerifyPathExists();
}

Result RegistryKey::Create(RegistryKey& ioParent, String const& inSubKey) {
    mImpl->mRoot = ioParent.mImpl->mRoot;
    mImpl->mApplicationID = ioParent.mImpl->mApplicationID;
    mImpl->mDomain = ioParent.mImpl->mDomain;
    mImpl->mFullPath = ioParent.mImpl->mFullPath + kSeparator + inSubKey;
    // The name is added as one part and not cut at backslashes, unlike the path given to the other
    // Create. The parent's domain pointer is taken over, because a sub-key stays in the same
    // domain.
    mImpl->mSubKeyParts = ioParent.mImpl->mSubKeyParts;
    mImpl->mSubKeyParts.push_back(inSubKey);
    mImpl->mCachedDictionary.reset();
    return kSuccess;
}

Result RegistryKey::Open(RegistryKey& ioParent, String const& inSubKey) {
    Create(ioParent, inSubKey);
    return mImpl->VerifyPathExists();
}

// ------------------------------------------------------------------ setters

Result RegistryKey::SetBinaryValue(String const& inName, void const* inData, unsigned long inSize) {
    PreferenceValue value;
    value.mKind = Kind::kData;
    const char* bytes = static_cast<const char*>(inData);
    // A null pointer stores an empty data value, whatever inSize says.
    if (bytes != nullptr) value.mData.assign(bytes, bytes + inSize);
    return mImpl->SetValue(inName, &value);
}

Result RegistryKey::SetBinaryValue(String const& inName, std::vector<char>& inData) {
    return SetBinaryValue(inName, inData.data(), inData.size());
}

Result RegistryKey::SetUInt32Value(String const& inName, UInt32 inValue) {
    PreferenceValue value;
    value.mKind = Kind::kInteger;
    // Goes through the signed type, so 0xFFFFFFFF is stored as -1. GetUInt32Value cuts that back
    // to 0xFFFFFFFF, while GetUInt64Value reads the same value as 0xFFFFFFFFFFFFFFFF.
    value.mInteger = static_cast<SInt32>(inValue);
    return mImpl->SetValue(inName, &value);
}

Result RegistryKey::SetUInt64Value(String const& inName, UInt64 inValue) {
    PreferenceValue value;
    value.mKind = Kind::kInteger;
    // Values from 2^63 up are stored as negative numbers; the cast in GetUInt64Value turns them
    // back.
    value.mInteger = static_cast<SInt64>(inValue);
    return mImpl->SetValue(inName, &value);
}

Result RegistryKey::SetStringValue(String const& inName, String const& inValue) {
    PreferenceValue value;
    value.mKind = Kind::kString;
    value.mString = inValue;
    return mImpl->SetValue(inName, &value);
}

Result RegistryKey::SetStringValue(String const& inName, StdString const& inUTF8) {
    // Bytes that are not UTF-8 become units the check below refuses.
    return SetStringValue(inName, nuvacore::UTF8to16Escaped(inUTF8.data(), inUTF8.size()));
}

Result RegistryKey::SetBooleanValue(String const& inName, bool inValue) {
    PreferenceValue value;
    value.mKind = Kind::kBoolean;
    // Shares mInteger with the integers but keeps its own kind, so GetUInt32Value and
    // GetUInt64Value do not find it.
    value.mInteger = inValue ? 1 : 0;
    return mImpl->SetValue(inName, &value);
}

Result RegistryKey::DeleteValue(String const& inName) { return mImpl->SetValue(inName, nullptr); }

// Same call as DeleteValue: the entry of that name goes whatever its kind, and a dictionary takes
// everything below it along.
Result RegistryKey::DeleteSubKey(String const& inName) { return mImpl->SetValue(inName, nullptr); }

// ------------------------------------------------------------------ getters

Result RegistryKey::GetBinaryValue(String const& inName, void* outBuffer, unsigned long* ioSize) {
    PreferenceValue value;
    if (ioSize == nullptr || !mImpl->GetValue(inName, value) || value.mKind != Kind::kData) return eValueNotFound;
    // Copies no more than the caller's buffer size. With *ioSize 8 and 3 stored bytes, 3 are
    // copied and *ioSize becomes 3; with *ioSize 4 and 10 stored bytes, 4 are copied, *ioSize
    // stays 4 and the result is still kSuccess.
    const unsigned long count = std::min<unsigned long>(*ioSize, value.mData.size());
    if (count > 0 && outBuffer != nullptr) std::copy(value.mData.begin(), value.mData.begin() + count, static_cast<char*>(outBuffer));
    // Also done for a null outBuffer, where nothing is copied.
    if (value.mData.size() < *ioSize) *ioSize = value.mData.size();
    return kSuccess;
}

Result RegistryKey::GetBinaryValue(String const& inName, std::vector<char>& outData) {
    PreferenceValue value;
    if (!mImpl->GetValue(inName, value) || value.mKind != Kind::kData) return eValueNotFound;
    outData = value.mData;
    return kSuccess;
}

Result RegistryKey::GetUInt64Value(String const& inName, UInt64& outValue) {
    PreferenceValue value;
    // A value of another kind is reported as not found and not converted, and outValue keeps what
    // it held.
    if (!mImpl->GetValue(inName, value) || value.mKind != Kind::kInteger) return eValueNotFound;
    outValue = static_cast<UInt64>(value.mInteger);
    return kSuccess;
}

Result RegistryKey::GetUInt32Value(String const& inName, UInt32& outValue) {
    UInt64 wide = 0;
    const Result result = GetUInt64Value(inName, wide);
    // Keeps the low 32 bits only. Unlike the 64-bit getter, this one sets outValue to 0 when the
    // value is not found.
    outValue = static_cast<UInt32>(wide);
    return result;
}

Result RegistryKey::GetStringValue(String const& inName, String& outValue) {
    PreferenceValue value;
    if (!mImpl->GetValue(inName, value) || value.mKind != Kind::kString) return eValueNotFound;
    outValue = value.mString;
    return kSuccess;
}

Result RegistryKey::GetStringValue(String const& inName, StdString& outUTF8) {
    String text;
    const Result result = GetStringValue(inName, text);
    // Converted only after success, so outUTF8 keeps its content when there is no such string.
    if (ResultSucceeded(result)) outUTF8 = nuvacore::UTF16toUTF8Escaped(text.data(), text.size());
    return result;
}

Result RegistryKey::GetRealValue(String const& inName, double& outValue) {
    PreferenceValue value;
    if (!mImpl->GetValue(inName, value) || value.mKind != Kind::kReal) return eValueNotFound;
    outValue = value.mReal;
    return kSuccess;
}

Result RegistryKey::GetDateValue(String const& inName, double& outSecondsSince2001) {
    PreferenceValue value;
    if (!mImpl->GetValue(inName, value) || value.mKind != Kind::kDate) return eValueNotFound;
    outSecondsSince2001 = value.mReal;
    return kSuccess;
}

Result RegistryKey::GetBooleanValue(String const& inName, bool& outValue) {
    PreferenceValue value;
    if (!mImpl->GetValue(inName, value) || value.mKind != Kind::kBoolean) return eValueNotFound;
    outValue = value.mInteger != 0;
    return kSuccess;
}

// ------------------------------------------------------------------ structure

void RegistryKey::EnumerateSubKeys(std::vector<RegistryKey>& outKeys) {
    Domain& domain = mImpl->GetDomain();
    domain.SynchroniseOnce();
    std::vector<std::pair<String, bool>> names;
    if (!domain.ListNames(mImpl->mSubKeyParts, names)) return;
    const bool topLevel = mImpl->mSubKeyParts.empty();
    for (const auto& entry : names) {
        if (!topLevel && !entry.second) continue;
        outKeys.emplace_back();
        outKeys.back().Create(*this, entry.first);
    }
}

void RegistryKey::EnumerateValueNames(std::vector<String>& outNames) {
    Domain& domain = mImpl->GetDomain();
    domain.SynchroniseOnce();
    std::vector<std::pair<String, bool>> names;
    if (!domain.ListNames(mImpl->mSubKeyParts, names)) return;
    for (auto& entry : names)
        if (!entry.second) outNames.push_back(std::move(entry.first));
}

String RegistryKey::GetPreferencesFolder(RegistryRootKeys::Type inRoot) {
    const Platform::Answer<Platform::NativePath> folder =
        Preferences::FolderOf(inRoot == RegistryRootKeys::kLocalMachine ? Scope::kMachine : Scope::kUser);
    return folder.Failed() ? String() : folder.mValue.ToPath();
}

// Joins this key's own sub-key parts, the last one included and without the application
// identifier: parts A and B give A\B, and a key at the top level gives an empty string.
String RegistryKey::GetParentKeyPath() const {
    String path;
    for (const String& part : mImpl->mSubKeyParts) {
        if (!path.empty()) path += kSeparator;
        path += part;
    }
    return path;
}

String RegistryKey::GetParentKeyPathLastPart() const {
    return mImpl->mSubKeyParts.empty() ? String() : mImpl->mSubKeyParts.back();
}

void RegistryKey::SetRegistryKeyToReadOnly(String const& inName) {
    ReadOnlyMarks& marks = TheReadOnlyMarks();
    nuvacore::threads::ScopedLock lock(marks.mLock, "ReadOnlyKeys");
    marks.mKeys.insert(mImpl->ReadOnlyIdentifier(inName));
    // Set after the insertion and still under the lock, so a thread that sees the flag and then
    // takes the lock finds the mark.
    marks.mAny.store(true, std::memory_order_release);
}

bool RegistryKey::IsRegistryKeyReadOnly(String const& inName) const { return mImpl->IsReadOnly(inName); }

Result RegistryKey::SyncAppPrefs() {
    // Dropped so that later reads through this key see what the synchronisation brings in from the
    // file.
    mImpl->mCachedDictionary.reset();
    return mImpl->GetDomain().Synchronise();
}

bool RegistryKey::ShouldFlushEveryChangeImmediately() { return sShouldFlushEveryChangeImmediately.load() != 0; }

void RegistryKey::SetShouldFlushEveryChangeImmediately(bool inFlush) {
    int expected = sShouldFlushEveryChangeImmediately.load();
    // A failed exchange loads the current value into expected, so the loop repeats until the new
    // value is in place.
    while (!sShouldFlushEveryChangeImmediately.compare_exchange_weak(expected, inFlush ? 1 : 0)) {
    }
}

// The flag is switched off for all threads, not just the calling one. The old state is saved so
// that scopes can nest: an inner scope saves "off" and restores "off".
ScDelayFlushingChangesToOS::ScDelayFlushingChangesToOS()
    : mSavedFlag(RegistryKey::ShouldFlushEveryChangeImmediately()) {
    RegistryKey::SetShouldFlushEveryChangeImmediately(false);
}

ScDelayFlushingChangesToOS::~ScDelayFlushingChangesToOS() {
    RegistryKey::SetShouldFlushEveryChangeImmediately(mSavedFlag);
    // Tested after the flag is restored, so only leaving the outermost scope writes the waiting
    // changes. The results are not reported here, but changes that could not be saved stay in
    // their domain's log.
    if (RegistryKey::ShouldFlushEveryChangeImmediately()) Preferences::SynchroniseAllDomains();
}

} // namespace Tesk
