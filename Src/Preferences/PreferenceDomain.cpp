// The per-domain preference cache: reads, writes and the log of changes since
// the last synchronisation, and the synchronisation itself (lock, read, merge,
// safe replace), with damaged and unreadable files handled.
#include "Preferences/PreferenceDomain.h"

#include <memory>

#include "nuvacore/debug/DebugDatabase.h"
#include "nuvacore/debug/Trace.h"

#include "Files/WholeFile.h"
#include "TeskStringConversions.h"

namespace Tesk { namespace Preferences {

namespace {

// Keeps each domain's preferences in memory as a tree of dictionaries, and reconciles that tree
// with one file per identifier and scope. Write changes the cached tree at once and logs the
// change; a synchronisation reads the file, replays the log over it when the file differs from
// what was last seen, and saves the result if anything was logged. Readers get deep copies from
// the cache and never touch the disk. One recursive lock per domain guards the tree, the log and
// what is known of the file, while a separate lock guards the table of domains.
constexpr char kTraceCategory[] = "Tesk.Preferences";
constexpr char kMachineFolderSetting[] = "Tesk.MachinePreferencesFolder";
constexpr char kDefaultMachineFolder[] = "/etc/Tesk/Preferences";

bool IsHighSurrogate(StringChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
bool IsLowSurrogate(StringChar inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }

// The dictionary inside inValue, made (replacing any other value) when asked.
Dictionary* ChildDictionary(Dictionary& ioParent, const String& inName, bool inMake) {
    // The pointer answered belongs to ioParent's entry and is good only until that entry is
    // replaced or erased. Without inMake, a missing name and a value of another kind both give
    // null.
    auto found = ioParent.find(inName);
    if (found != ioParent.end() && found->second.mKind == PreferenceValue::Kind::kDictionary)
        return found->second.mDictionary.get();
    if (!inMake) return nullptr;
    PreferenceValue& slot = ioParent[inName];
    slot = PreferenceValue::MakeDictionary();
    return slot.mDictionary.get();
}

// The dictionary that holds the last name of inPath.
Dictionary* ParentOf(Dictionary& ioRoot, const ValuePath& inPath, bool inMake) {
    // Stops one name short of the end: for A, B, C it descends through A and B and answers B's
    // dictionary, and for a single name it answers ioRoot itself.
    Dictionary* current = &ioRoot;
    for (std::size_t index = 0; current != nullptr && index + 1 < inPath.size(); ++index)
        current = ChildDictionary(*current, inPath[index], inMake);
    return current;
}

// Applies one change; answers whether the dictionary changed.
bool Apply(Dictionary& ioRoot, const ValuePath& inPath, const PreferenceValue* inValue) {
    if (inPath.empty()) return false;
    // Only a set may create the dictionaries on the way; removing A/B when A is missing must not
    // leave an empty A behind.
    Dictionary* parent = ParentOf(ioRoot, inPath, inValue != nullptr);
    if (parent == nullptr) return false;
    if (inValue == nullptr) return parent->erase(inPath.back()) != 0;
    auto found = parent->find(inPath.back());
    // An equal value can only be found in dictionaries that were already there, so answering false
    // here is right even though ParentOf was allowed to make some.
    if (found != parent->end() && found->second.Equals(*inValue)) return false;
    (*parent)[inPath.back()] = inValue->DeepCopy();
    return true;
}

// Scope is part of the key, so one identifier has separate domains, each with its own cache and
// log, in different scopes.
struct DomainKey {
    String mIdentifier;
    Scope mScope;
    bool operator<(const DomainKey& inOther) const {
        return mScope != inOther.mScope ? mScope < inOther.mScope : mIdentifier < inOther.mIdentifier;
    }
};

struct DomainTable {
    std::mutex mLock;
    std::map<DomainKey, std::unique_ptr<Domain>> mDomains;
};

DomainTable& TheDomains() {
    // Allocated once and never deleted, so the domains can still be used by code that runs while
    // static objects are being destroyed.
    static DomainTable* sTable = new DomainTable;
    return *sTable;
}

} // namespace

void TraceFailure(const std::string& inText) {
    if (!nuvacore::debug::TraceEnabled(kTraceCategory, 1, true)) return;
    nuvacore::debug::SafeTraceStream line;
    line << "<" << kTraceCategory << "> <1> " << inText;
}

// Accepts tab, line feed and carriage return but no other unit below 0x20, and requires surrogates
// to come in pairs. D83D DE00 passes, while D83D alone, or DE00 first, fails. Empty text passes.
bool IsStorableText(const String& inText) {
    for (std::size_t index = 0; index < inText.size(); ++index) {
        const StringChar unit = inText[index];
        if (unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0D) return false;
        if (unit == 0xFFFE || unit == 0xFFFF) return false;
        if (IsHighSurrogate(unit)) {
            if (index + 1 >= inText.size() || !IsLowSurrogate(inText[index + 1])) return false;
            // Steps over the low half just checked; otherwise the next turn would take it for a
            // lone one and refuse the text.
            ++index;
        } else if (IsLowSurrogate(unit)) {
            return false;
        }
    }
    return true;
}

// Escaping "%" as well keeps different identifiers in different files: "a/b" becomes
// "a%2Fb.plist", while "a%2Fb" becomes "a%252Fb.plist".
std::string FileNameOf(const String& inIdentifier) {
    const std::string bytes = Platform::PathToNativeBytes(inIdentifier);
    std::string name;
    for (char byte : bytes) {
        if (byte == '%') name += "%25";
        else if (byte == '/') name += "%2F";
        else if (byte == '\0') name += "%00";
        else name += byte;
    }
    return name + ".plist";
}

// mFileName is computed from mIdentifier because inIdentifier has been moved from by then; this
// needs mIdentifier to be declared ahead of mFileName.
Domain::Domain(String inIdentifier, Scope inScope)
    : mIdentifier(std::move(inIdentifier)), mScope(inScope), mFileName(FileNameOf(mIdentifier)) {}

// The machine folder is looked up at each call, so a changed setting counts from the next
// synchronisation on. An empty setting means the default folder.
Platform::Answer<Platform::NativePath> FolderOf(Scope inScope) {
    if (inScope == Scope::kUser) return Platform::UserPreferencesFolder();
    const std::string folder =
        nuvacore::debug::DebugDatabase::Instance().GetEntry(kMachineFolderSetting, kDefaultMachineFolder);
    return Platform::Success(Platform::NativePath::FromPath(MakeString(folder.empty() ? kDefaultMachineFolder : folder)));
}

Platform::NativePath Domain::FileIn(const Platform::NativePath& inFolder) const {
    return Platform::NativePath::FromNativeBytes(inFolder.Bytes() + "/" + mFileName);
}

// When the folder cannot be found, the path answered is one whose IsUsable() is false.
Platform::NativePath Domain::FilePath() {
    const Platform::Answer<Platform::NativePath> folder = FolderOf(mScope);
    return folder.Failed() ? Platform::NativePath() : FileIn(folder.mValue);
}

Result Domain::SynchroniseOnce() {
    // mFirstResult may be read without the lock here: it is written only before the flag is stored
    // with release order, and not again once the flag is set.
    if (mSynchronisedOnce.load(std::memory_order_acquire) && mFirstResult == kSuccess) return kSuccess;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    // Checked again under the lock, as another thread may have finished the first synchronisation
    // while this one waited. A failed first result is also kept and answered again, without a new
    // attempt.
    if (!mSynchronisedOnce.load(std::memory_order_relaxed)) {
        mFirstResult = SynchroniseLocked();
        mSynchronisedOnce.store(true, std::memory_order_release);
    }
    return mFirstResult;
}

// True after a first attempt that failed, too.
bool Domain::WasSynchronised() { return mSynchronisedOnce.load(std::memory_order_acquire); }

Result Domain::Synchronise() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const Result result = SynchroniseLocked();
    // An explicit synchronisation also counts as the first one, so a later SynchroniseOnce does
    // not read the file again.
    if (!mSynchronisedOnce.load(std::memory_order_relaxed)) {
        mFirstResult = result;
        mSynchronisedOnce.store(true, std::memory_order_release);
    }
    return result;
}

Result Domain::SynchroniseLocked() {
    // Owns the file lock once taken, which is therefore held until this function returns, past the
    // save.
    SyncPass pass;
    const Result located = Locate(pass);
    if (!ResultSucceeded(located)) return located;
    // With nothing logged no lock is taken up front, so reading a sound or missing file creates
    // neither the folder nor a lock file.
    const bool mustWrite = !mChanges.empty();
    if (mustWrite) {
        const Platform::SystemError error = TakeFileLock(pass);
        if (error.Failed()) {
            TraceFailure("cannot lock " + pass.mWhere + ".lock: " + error.Describe());
            Platform::RecordFailure(error, pass.mWhere + ".lock");
            return Platform::ToResult(error);
        }
    }
    Dictionary disk;
    bool unchanged = false;
    const Result read = ReadFileLocked(pass, disk, unchanged);
    if (!ResultSucceeded(read)) return read;
    // An unchanged file needs no replay, since Write has already applied each logged change to
    // mValues. Otherwise the log is replayed in order over the fresh contents, and cached values
    // that are neither in the file nor in the log disappear.
    if (unchanged) disk.swap(mValues);
    else
        for (const Change& change : mChanges) Apply(disk, change.mPath, change.mRemove ? nullptr : &change.mValue);
    if (mustWrite) {
        const Result saved = SaveLocked(pass, disk);
        if (!ResultSucceeded(saved)) {
            // The merged values go back into the cache (in the unchanged case mValues was emptied
            // by the swap above), and the log stays so that the next synchronisation tries again.
            mValues.swap(disk);
            return saved;
        }
    }
    mValues.swap(disk);
    // The log is dropped only after a successful save or when it was empty. The index holds
    // iterators into it, so both must be cleared together.
    mChanges.clear();
    mChangeIndex.clear();
    return kSuccess;
}

Result Domain::Locate(SyncPass& outPass) const {
    Platform::Answer<Platform::NativePath> folder = FolderOf(mScope);
    if (folder.Failed()) {
        TraceFailure("no folder for the preferences of " + MakeStdString(mIdentifier));
        return Platform::ToResult(folder.mError);
    }
    outPass.mPath = FileIn(folder.mValue);
    // Moved only after FileIn has used it to build the path.
    outPass.mFolder = std::move(folder.mValue);
    outPass.mWhere = outPass.mPath.Bytes();
    return kSuccess;
}

// Writers hold the domain's lock file from reading to renaming, so no change
// of another process falls between our read and our write.
Platform::SystemError Domain::TakeFileLock(SyncPass& ioPass) {
    // A pass that already holds the lock must not acquire it again, because a second FileLock
    // would wait for the first.
    if (ioPass.mFileLock) return Platform::SystemError();
    // The lock file lies in the same folder as the preference file, so the folder has to exist
    // first.
    Platform::SystemError error = Platform::MakeFolders(ioPass.mFolder);
    if (error.Failed()) return error;
    auto answer = Platform::FileLock::Acquire(Platform::NativePath::FromNativeBytes(ioPass.mWhere + ".lock"));
    if (answer.Failed()) return answer.mError;
    ioPass.mFileLock = answer.mValue;
    return Platform::SystemError();
}

// mKnowsFile says whether the other two fields mean anything: the file was either missing or held
// exactly mKnownFileBytes.
void Domain::KnowFileMissing() {
    mKnownFileMissing = true;
    mKnownFileBytes.clear();
    mKnowsFile = true;
}

Result Domain::ReadFileLocked(SyncPass& ioPass, Dictionary& outDisk, bool& outUnchanged) {
    // Runs at most twice: a file that does not parse is read once more under the lock, and if it
    // still does not parse it is set aside.
    for (;;) {
        if (mKnowsFile && !mKnownFileMissing) {
            // Compared piece by piece: a large file is not held twice.
            const Platform::Answer<bool> same = WholeFile::Holds(ioPass.mPath, mKnownFileBytes);
            // A failed comparison is not reported here; the read below meets the problem itself
            // and reports it.
            if (!same.Failed() && same.mValue) {
                outUnchanged = true;
                return kSuccess;
            }
        }
        Platform::Answer<std::string> bytes = WholeFile::Read(ioPass.mPath);
        if (bytes.Failed()) {
            if (bytes.mError.Is(Platform::ErrorKind::kNotFound)) {
                // Must come before KnowFileMissing, which would make a file found missing for the
                // first time look unchanged.
                outUnchanged = mKnowsFile && mKnownFileMissing;
                KnowFileMissing();
                return kSuccess;
            }
            // Never replace what we cannot read: the user's values may be in it.
            const std::string why = bytes.mError.Is(Platform::ErrorKind::kUnsupported)
                                        ? std::string("it is not a regular file (a FIFO, a device or a socket)")
                                        : bytes.mError.Describe();
            TraceFailure("cannot read " + ioPass.mWhere + ", so it is left as it is and not written: " + why);
            Platform::RecordFailure(bytes.mError, ioPass.mWhere);
            return Platform::ToResult(bytes.mError);
        }
        // The file may have been put back to the known bytes between the comparison and this read.
        if (mKnowsFile && !mKnownFileMissing && bytes.mValue == mKnownFileBytes) {
            outUnchanged = true;
            return kSuccess;
        }
        if (ParsePreferenceFile(bytes.mValue, outDisk)) {
            mKnownFileMissing = false;
            mKnownFileBytes.swap(bytes.mValue);
            mKnowsFile = true;
            return kSuccess;
        }
        if (ioPass.mFileLock) return SetAsideDamaged(ioPass, outDisk);
        // Look again under the lock: a writer may have just replaced it.
        const Platform::SystemError error = TakeFileLock(ioPass);
        if (error.Failed()) {
            TraceFailure("cannot lock " + ioPass.mWhere + ".lock: " + error.Describe());
            return Platform::ToResult(error);
        }
    }
}

// Called only with the lock held. The damaged file is renamed, for example to "x.plist.corrupt",
// or "x.plist.corrupt.2" if that is taken, which leaves its own name free for a new file. If the
// rename fails, the synchronisation fails and nothing is written.
Result Domain::SetAsideDamaged(const SyncPass& inPass, Dictionary& outDisk) {
    const Platform::Answer<Platform::NativePath> aside = Platform::KeepAside(inPass.mPath, ".corrupt");
    if (aside.Failed()) {
        TraceFailure(inPass.mWhere + " does not parse and cannot be set aside: " + aside.mError.Describe());
        Platform::RecordFailure(aside.mError, inPass.mWhere);
        return Platform::ToResult(aside.mError);
    }
    TraceFailure(inPass.mWhere + " does not parse; kept as " + aside.mValue.Bytes() + ", the domain starts empty");
    outDisk.clear();
    KnowFileMissing();
    return kSuccess;
}

Result Domain::SaveLocked(const SyncPass& inPass, const Dictionary& inDisk) {
    // Every writer holds the lock until its temporary file is renamed, so
    // any temporary file seen now is one a killed writer left.
    Platform::RemoveFilesMatching(inPass.mFolder,
                                  [this](const std::string& inName) { return WholeFile::IsTemporaryOf(mFileName, inName); });
    // The file is about to be replaced: what it held is not needed to see
    // later changes, and a failed save leaves nothing known, so the next
    // synchronisation reads it again.
    std::string().swap(mKnownFileBytes);
    mKnowsFile = false;
    std::string formatted = FormatPreferenceFile(inDisk);
    const Result saved = WholeFile::Replace(inPass.mPath, formatted);
    if (!ResultSucceeded(saved)) {
        TraceFailure("cannot write " + inPass.mWhere + " (result " + std::to_string(saved) + ")");
        return saved;
    }
    mKnownFileMissing = false;
    // Remembering the bytes just written lets the next synchronisation recognise its own file
    // without parsing it.
    mKnownFileBytes.swap(formatted);
    mKnowsFile = true;
    return kSuccess;
}

// Answers from the cache, so writes not yet synchronised are seen. A missing part, or one that is
// not a dictionary, gives false and leaves outValue alone.
bool Domain::Read(const ValuePath& inParts, const String& inName, PreferenceValue& outValue) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    Dictionary* current = &mValues;
    for (const String& part : inParts) {
        current = ChildDictionary(*current, part, false);
        if (current == nullptr) return false;
    }
    const auto found = current->find(inName);
    if (found == current->end()) return false;
    outValue = found->second.DeepCopy();
    return true;
}

bool Domain::CopyDictionary(const ValuePath& inPath, Dictionary& outDictionary) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    Dictionary* current = &mValues;
    for (const String& name : inPath) {
        current = ChildDictionary(*current, name, false);
        if (current == nullptr) return false;
    }
    // Built aside and swapped in, so outDictionary is replaced only as a whole. An empty path
    // copies the entire domain.
    Dictionary copy;
    for (const auto& entry : *current) copy.emplace(entry.first, entry.second.DeepCopy());
    outDictionary.swap(copy);
    return true;
}

// Adds to outNames without clearing it; the flag is true for dictionaries and arrays.
bool Domain::ListNames(const ValuePath& inPath, std::vector<std::pair<String, bool>>& outNames) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    Dictionary* current = &mValues;
    for (const String& name : inPath) {
        current = ChildDictionary(*current, name, false);
        if (current == nullptr) return false;
    }
    outNames.reserve(outNames.size() + current->size());
    for (const auto& entry : *current)
        outNames.emplace_back(entry.first, entry.second.mKind == PreferenceValue::Kind::kDictionary ||
                                               entry.second.mKind == PreferenceValue::Kind::kArray);
    return true;
}

// Answers whether the cache changed, not whether the change was logged.
bool Domain::Write(const ValuePath& inPath, const PreferenceValue* inValue) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    const bool changed = Apply(mValues, inPath, inValue);
    // Logged even when the cache already held it: the file may not.
    String joined;
    for (const String& name : inPath) {
        joined += name;
        // Ending each name with a zero unit keeps the path "a", "b" apart from the single name
        // "ab".
        joined.push_back(0);
    }
    mChanges.push_back(Change{inPath, inValue == nullptr, inValue != nullptr ? inValue->DeepCopy() : PreferenceValue()});
    const auto placed = mChangeIndex.emplace(std::move(joined), std::prev(mChanges.end()));
    if (!placed.second) {
        // A newer change to the same path replaces the older one but takes its place at the end.
        // After set A/B, remove A, set A/B again, the last set must follow the removal, or the
        // replay would lose it.
        mChanges.erase(placed.first->second);
        placed.first->second = std::prev(mChanges.end());
    }
    return changed;
}

Domain& FindDomain(const String& inIdentifier, Scope inScope) {
    DomainTable& table = TheDomains();
    std::lock_guard<std::mutex> lock(table.mLock);
    // Makes an empty slot for a new key, filled on the next line. The reference answered stays
    // good after the lock is released, as map entries do not move and none is erased here.
    std::unique_ptr<Domain>& domain = table.mDomains[DomainKey{inIdentifier, inScope}];
    if (!domain) domain.reset(new Domain(inIdentifier, inScope));
    return *domain;
}

void SynchroniseAllDomains() {
    // The pointers are collected first so that the table's lock is not held during file work,
    // which would make each FindDomain wait. Domains never synchronised are skipped, and a failure
    // in one does not stop the rest.
    std::vector<Domain*> domains;
    {
        DomainTable& table = TheDomains();
        std::lock_guard<std::mutex> lock(table.mLock);
        for (auto& entry : table.mDomains) domains.push_back(entry.second.get());
    }
    for (Domain* domain : domains)
        if (domain->WasSynchronised()) domain->Synchronise();
}

}} // namespace Tesk::Preferences
