// Modules: loading bundles and shared objects, exported functions, resource
// lookups in the language's file and the module's own, menus, bitmap names and
// the process's two module references.
#include "TeskModule.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Host/ProcessWideTables.h"
#include "Platform/Module.h"
#include "Platform/NativePath.h"
#include "TeskCheck.h"
#include "TeskFile.h"
#include "TeskDirectory.h"
#include "TeskLanguage.h"
#include "TeskPathUtils.h"
#include "TeskResourceFile.h"
#include "TeskStringConversions.h"
#include "nuvacore/debug/Trace.h"
#include "nuvacore/threads/RecursiveMutex.h"

namespace Tesk {

// Lower priorities are constructed first, and objects without one come after all that have one.
// The type names below are therefore ready before ordinary static objects of the library use them.
#define TESK_MODULE_CONSTANT __attribute__((init_priority(200)))
const String kResType_ColorTable TESK_MODULE_CONSTANT = MakeString("TESKCOLORTABLE");
const String kResType_FontTable TESK_MODULE_CONSTANT = MakeString("TESKFONTTABLE");
const String kResType_BrushTable TESK_MODULE_CONSTANT = MakeString("TESKBRUSHTABLE");
const String kResType_PenTable TESK_MODULE_CONSTANT = MakeString("TESKPENTABLE");
const String kResType_DirectoryTable TESK_MODULE_CONSTANT = MakeString("TESKDIRECTORYTABLE");

ResourceCollection::~ResourceCollection() = default;

namespace {

constexpr const char* kTraceCategory = "Tesk.Module";
// Resource sizes are handed out as int, so a larger file could not be described to the caller;
// LoadResourceFromPath relies on this limit for its cast.
constexpr UInt64 kMaxWholeResourceFile = INT_MAX;

// The lock of exported-function lookups.
nuvacore::threads::RecursiveMutex& ProcAddressMutex() {
    // A local static is made on first use, under the language's own guard, so a lookup made while
    // other static objects are being constructed finds a working mutex.
    static nuvacore::threads::RecursiveMutex sMutex;
    return sMutex;
}

// The process's two module references, each under its own lock.
GuardedReference<ModulePtr>& LibraryModuleReference() {
    static GuardedReference<ModulePtr> sReference;
    return sReference;
}
GuardedReference<ModulePtr>& ResourceModuleReference() {
    static GuardedReference<ModulePtr> sReference;
    return sReference;
}

void TraceLine(const std::string& inLine) {
    if (nuvacore::debug::TraceEnabled(kTraceCategory, 1, false)) nuvacore::debug::Trace(StdString(kTraceCategory) + ": " + inLine);
}

String FromNative(const std::string& inBytes) { return Platform::PathFromNativeBytes(inBytes.data(), inBytes.size()); }

// Where a loaded object's folders are: a bundle when its file is
// <Name>.bundle/Contents/Linux/lib<...>.so, a plain shared object otherwise.
struct ModuleLayout {
    String folder;
    String resources;
    String ownResourceFile;
};

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string. The root is
// its own parent.
std::string ParentOf(const std::string& inPath) {
    const std::size_t slash = inPath.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : inPath.substr(0, slash);
}
std::string LeafOf(const std::string& inPath) {
    const std::size_t slash = inPath.find_last_of('/');
    return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}
// "Name.bundle" gives "Name"; "libName.so.1" gives "libName".
std::string StemOf(const std::string& inLeaf, const char* inExtension) {
    // Cuts at the first occurrence, so a version suffix goes along with the extension. A name that
    // begins with the extension is kept whole, which avoids an empty stem.
    const std::size_t dot = inLeaf.find(inExtension);
    return dot == std::string::npos || dot == 0 ? inLeaf : inLeaf.substr(0, dot);
}

// Works the folders out from the loaded file's path on each call.
// /opt/A.bundle/Contents/Linux/libA.so gives the folder /opt/A.bundle, the resources in
// /opt/A.bundle/Contents/Resources and the resource file A.rsrc in there. When the loader names no
// file, all three stay empty, and the lookups treat that as nothing found.
ModuleLayout LayoutOf(Module::NativeHandle inHandle) {
    ModuleLayout layout;
    const std::string file = Platform::ModuleFile(inHandle).Bytes();
    if (file.empty()) return layout;
    const std::string linuxFolder = ParentOf(file);
    const std::string contents = ParentOf(linuxFolder);
    if (LeafOf(linuxFolder) == "Linux" && LeafOf(contents) == "Contents" && ParentOf(contents) != contents) {
        const std::string bundle = ParentOf(contents);
        layout.folder = FromNative(bundle);
        layout.resources = FromNative(contents + "/Resources");
        layout.ownResourceFile = FromNative(contents + "/Resources/" + StemOf(LeafOf(bundle), ".bundle") + ".rsrc");
    } else {
        // For a plain object such as /usr/lib/libA.so.1, folder and resources are both /usr/lib,
        // and its own resource file is /usr/lib/libA.rsrc.
        layout.folder = FromNative(linuxFolder);
        layout.resources = layout.folder;
        layout.ownResourceFile = FromNative(linuxFolder + "/" + StemOf(LeafOf(file), ".so") + ".rsrc");
    }
    return layout;
}

String Join(const String& inFolder, const char* inName) { return PathUtils::AddTrailingSlash(inFolder) + MakeString(inName); }

// The resource number of a name: its 8-bit text (at most 255 bytes) read as
// a decimal integer the way "%d" reads it; 0 when it does not start with one.
short ResourceNumberOf(unsigned short const* inName) {
    if (inName == nullptr) return 0;
    StdString text = MakeStdString(MakeString(inName));
    if (text.size() > 255) text.resize(255);
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Clamps to int first, then keeps the low 16 bits as a signed number: "65537" gives 1, "40000"
    // gives -25536, and "99999999999" is clamped to 0x7FFFFFFF and gives -1.
    const long clamped = std::max<long>(INT_MIN, std::min<long>(INT_MAX, value));
    return static_cast<short>(static_cast<UInt16>(static_cast<unsigned int>(static_cast<int>(clamped)) & 0xFFFF));
}

// A copy of resource (inType, name) of the resource file at inFile, null when
// the file, the resource or its bytes are missing.
void* CopyResource(const String& inFile, unsigned short const* inName, unsigned short const* inType, int& outSize) {
    // A type code of 0 means that the type name gave no code. This and the other null returns
    // leave outSize untouched, so callers have to test the pointer before they read the size.
    const UInt32 type = ResourceFile::TypeCodeFromName(inType);
    if (type == 0 || inFile.empty() || !PathUtils::ExistsOnDisk(inFile)) return nullptr;
    ResourceFile file;
    StdString problem;
    if (!ResultSucceeded(ResourceFile::ReadFile(inFile, file, problem))) {
        TraceLine("resource file '" + PathUtils::MakeNativePath(inFile) + "' " + problem);
        return nullptr;
    }
    const ResourceFile::Entry* entry = file.Find(type, ResourceNumberOf(inName));
    if (entry == nullptr || entry->bytes.empty() || entry->bytes.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    // The entry belongs to the local ResourceFile and goes away with it, hence the copy. It must
    // come from new char[], because UnloadResource frees it with delete[].
    char* copy = new (std::nothrow) char[entry->bytes.size()];
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, entry->bytes.data(), entry->bytes.size());
    outSize = static_cast<int>(entry->bytes.size());
    return copy;
}

// The folder of the application that inWhere names; empty for another value.
String ApplicationFolder(Module::PathType inWhere) {
    // Indexed by the PathType value. Slot 0 is a null placeholder that the range check below keeps
    // out of reach, and the empty name stands for the executable's own folder. A new PathType
    // needs an entry at its index.
    static const char* const kFolders[] = {nullptr, "", "PlugIns", "Resources", "Frameworks", "SharedFrameworks"};
    if (inWhere < Module::kApplicationFolder || inWhere > Module::kSharedFrameworksFolder) return String();
    const Platform::Answer<Platform::NativePath> executable = Platform::ExecutableFile();
    if (executable.Failed()) return String();
    const std::string folder = ParentOf(executable.mValue.Bytes());
    const char* leaf = kFolders[inWhere];
    // With the executable /opt/app/host, index 2 gives /opt/app/PlugIns. Nothing checks that the
    // folder exists; a missing one shows up when the load fails.
    return FromNative(leaf[0] == '\0' ? folder : folder + "/" + leaf);
}

// Why the calling thread's last load failed; a plain array, so the
// thread-local needs no destructor (one would keep the library from being
// unloaded while the thread lives).
thread_local char tLoadError[1024];

// Cuts the text to 1023 bytes and its terminator. An empty string clears the error, which the load
// functions do on entry so that an old reason does not outlive a new attempt.
void KeepLoadError(const StdString& inWhy) { std::snprintf(tLoadError, sizeof tLoadError, "%s", inWhy.c_str()); }

// Keeps inWhy as the load error and as the thread's last failure, on the
// module's file inFile (the system's reason when that file is missing; no
// item when inFile names none).
Result LoadFailed(const String& inPath, const StdString& inWhy,
                  const Platform::NativePath& inFile = Platform::NativePath()) {
    // Stored first, because the trace line and the recorded reason below read the text back from
    // tLoadError, including the default used when inWhy is empty.
    KeepLoadError(inWhy.empty() ? StdString("no module loads there") : inWhy);
    TraceLine("no module loads at '" + PathUtils::MakeNativePath(inPath) + "': " + tLoadError);
    if (inFile.IsUsable() && !PathUtils::ExistsOnDisk(inFile.ToPath()))
        Platform::Record(Platform::SystemError::Of(Platform::ErrorKind::kNotFound), inFile.Bytes());
    else
        Platform::RecordReason(tLoadError, inFile.Bytes());
    return eUnknown;
}

// Keeps the name given to LoadRelative inside the chosen folder: no slash, no step to a parent and
// no zero character that would end the path early. An empty name passes, so the caller tests for
// that itself.
bool IsOneComponent(const String& inName) {
    const StdString name = MakeStdString(inName);
    return name != "." && name != ".." && name.find('/') == StdString::npos && inName.find(StringChar(0)) == String::npos;
}

} // namespace

// ---------------------------------------------------------------- loading

Result Module::Load(String const& inModulePath, ModulePtr& outModule) {
    TESK_REQUIRE(!inModulePath.empty());
    KeepLoadError(StdString());
    const Platform::NativePath path = Platform::NativePath::FromPath(inModulePath);
    if (!path.IsUsable()) return LoadFailed(inModulePath, "the path cannot name a file", path);
    Platform::NativePath file = path;
    // A directory is taken as a bundle: /opt/A.bundle/ loses its trailing slash and becomes
    // /opt/A.bundle/Contents/Linux/libA.so. With the slash left on, LeafOf would give an empty
    // name. Any other path goes to the loader as it is.
    if (PathUtils::IsDirectory(inModulePath)) {
        // A bundle folder: its code is Contents/Linux/lib<Name>.so.
        std::string bundle = path.Bytes();
        while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
        file = Platform::NativePath::FromNativeBytes(bundle + "/Contents/Linux/lib" + StemOf(LeafOf(bundle), ".bundle") +
                                                     ".so");
    }
    const Platform::Answer<Platform::ModuleHandle> opened = Platform::OpenModule(file);
    if (opened.Failed()) return LoadFailed(inModulePath, Platform::LastModuleError(), file);
    return Create(opened.mValue, outModule);
}

Result Module::LoadRelative(String const& inModuleName, PathType inWhere, ModulePtr& outModule) {
    TESK_REQUIRE(!inModuleName.empty());
    KeepLoadError(StdString());
    const String folder = ApplicationFolder(inWhere);
    if (folder.empty())
        return LoadFailed(inModuleName, "no application folder " + std::to_string(inWhere) + " (1 to 5 name one)");
    // Emptiness needs its own test, since IsOneComponent accepts an empty name and the path would
    // then be the folder itself, which Load would take for a bundle.
    if (inModuleName.empty() || !IsOneComponent(inModuleName))
        return LoadFailed(inModuleName, "the name is not one path component");
    return Load(PathUtils::AddTrailingSlash(folder) + inModuleName, outModule);
}

// Wraps a handle that is already open; Load and both Find functions end here. The new object is
// held in a local first, so outModule keeps its old value when memory runs out. The exception is
// turned into a result, and a null handle is refused.
Result Module::Create(NativeHandle inHandle, ModulePtr& outModule) {
    if (inHandle == nullptr) return eUnknown;
    try {
        ModulePtr made(new Module(inHandle, false));
        outModule = made;
    } catch (const std::bad_alloc&) {
        return eOutOfMemory;
    }
    return kSuccess;
}

Result Module::FindContaining(void const* inAddress, ModulePtr& outModule) {
    const Platform::Answer<Platform::ModuleHandle> found = Platform::ModuleContaining(inAddress);
    // Keeps the loader's reason for GetLastLoadErrorText but does not go through LoadFailed, so
    // this failure writes no trace line from here.
    if (found.Failed()) {
        KeepLoadError(Platform::LastModuleError());
        return eUnknown;
    }
    return Create(found.mValue, outModule);
}

// Searches the objects already in the process and loads nothing new. The first match in the
// loader's list that can also be opened wins. Unlike the load functions, it neither clears nor
// sets the load error text itself.
Result Module::FindLoaded(String const& inName, ModulePtr& outModule) {
    if (inName.empty()) return eUnknown;
    const StdString name = MakeStdString(inName);
    const StdString bundleStem = StemOf(name, ".bundle");
    for (const Platform::NativePath& file : Platform::LoadedModuleFiles()) {
        const std::string& bytes = file.Bytes();
        const std::string leaf = LeafOf(bytes);
        const std::string linuxFolder = ParentOf(bytes);
        const std::string contents = ParentOf(linuxFolder);
        // Matches a bundle by its folder name, with or without the extension: both "A" and
        // "A.bundle" find A.bundle/Contents/Linux/libA.so.
        const bool inBundle = LeafOf(linuxFolder) == "Linux" && LeafOf(contents) == "Contents" &&
                              StemOf(LeafOf(ParentOf(contents)), ".bundle") == bundleStem;
        // For the file libA.so.1, the names "libA.so.1", "libA.so" and "A" all match: the whole
        // leaf, the leaf without its version, and the bare name without "lib".
        const bool byFile = leaf == name || StemOf(leaf, ".so") + ".so" == name || StemOf(leaf, ".so") == "lib" + name;
        if (!inBundle && !byFile) continue;
        const Platform::Answer<Platform::ModuleHandle> opened = Platform::FindLoadedModule(file);
        // A failed lookup does not end the search; a later object may match as well.
        if (!opened.Failed()) return Create(opened.mValue, outModule);
    }
    return eUnknown;
}

// Speaks for the calling thread alone, so it has to be asked on the thread that made the load.
// After a successful Load it is empty.
StdString Module::GetLastLoadErrorText() { return tLoadError; }

Module::Module(NativeHandle inHandle, bool inUnloadOnDestroy) : mHandle(inHandle), mUnloadOnDestroy(inUnloadOnDestroy) {
    // Takes a loader count of its own, on top of the one the caller's lookup or open took.
    // LibraryModule in FrameworkModule.cpp depends on this when it gives back both.
    Platform::RetainModule(mHandle);
}

// Gives no loader count back, so destroying a Module does not by itself unload the object. Code
// that must not keep it loaded has to release the counts itself, as LibraryModule does.
Module::~Module() { mUnloadOnDestroy = false; }

void Module::SetUnloadOnDestroy(bool inUnloadOnDestroy) { mUnloadOnDestroy = inUnloadOnDestroy; }

Module::NativeHandle Module::GetNativeModule() const { return mHandle; }

void Module::GetPath(String& outPath) const { outPath = LayoutOf(mHandle).folder; }

String Module::GetResourcesPath() const { return LayoutOf(mHandle).resources; }

String Module::GetResourceFilePath() const { return LayoutOf(mHandle).ownResourceFile; }

Module::ProcPtr Module::GetProcAddress(StdString const& inProcName) const {
    TESK_REQUIRE(!inProcName.empty());
    // A zero byte inside the name would end it early at c_str(), and a different, shorter symbol
    // would be looked up.
    if (inProcName.empty() || inProcName.find('\0') != StdString::npos) return nullptr;
    nuvacore::threads::ScopedLock lock(ProcAddressMutex(), "MacModule::GetProcAddress");
    void* symbol = Platform::FindModuleSymbol(mHandle, inProcName.c_str());
    ProcPtr function = nullptr;
    static_assert(sizeof function == sizeof symbol, "a function pointer holds a symbol's address");
    // The bytes are copied because standard C++ does not guarantee a cast from an object pointer
    // to a function pointer; the assertion above makes sure the sizes agree.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// ---------------------------------------------------------------- resources

void* Module::FindLocalizedResource(unsigned short const* inName, unsigned short const* inType, int& outSize) const {
    const String resources = GetResourcesPath();
    if (resources.empty()) return nullptr;
    const StdString language = GetLanguageResourceName();
    String file = Join(resources, (language + ".lproj/Localized.rsrc").c_str());
    // The second place is tried when the first file does not exist: for English,
    // English.lproj/Localized.rsrc, then English.res. A resource missing from an existing
    // Localized.rsrc is not looked for in the .res file.
    if (!PathUtils::ExistsOnDisk(file)) file = Join(resources, (language + ".res").c_str());
    return CopyResource(file, inName, inType, outSize);
}

void* Module::FindNonLocalizedResource(unsigned short const* inName, unsigned short const* inType, int& outSize) const {
    return CopyResource(GetResourceFilePath(), inName, inType, outSize);
}

void* Module::LoadResource(short inID, String const& inType, int& outSize) const {
    // The number travels as decimal text, and ResourceNumberOf turns it back: -5 becomes "-5" and
    // then -5 again, so both overloads share one lookup.
    const String name = MakeString(std::to_string(inID));
    return LoadResource(name.c_str(), inType.c_str(), outSize);
}

void* Module::LoadResource(unsigned short const* inName, unsigned short const* inType, int& outSize) const {
    // The language's file goes first, so a translated resource hides the one with the same type
    // and number in the module's own file. The caller owns the block and hands it to
    // UnloadResource.
    void* data = FindLocalizedResource(inName, inType, outSize);
    return data != nullptr ? data : FindNonLocalizedResource(inName, inType, outSize);
}

void* Module::LoadFirstResourceOfType(unsigned short const* inType, int& outSize) const {
    // Set before any check, so the early null returns here report size 0, unlike CopyResource,
    // which leaves the size alone.
    outSize = 0;
    const String resources = GetResourcesPath();
    if (inType == nullptr || inType[0] == 0 || resources.empty() || !Directory::IsDirectory(resources)) return nullptr;
    const String extension = MakeString(".") + MakeString(inType);
    std::vector<String> files;
    try {
        Directory(resources).GetContainedFilePaths(files, false);
    } catch (const Exception&) {
        return nullptr;
    }
    std::vector<String> matching;
    for (const String& path : files) {
        const String leaf = PathUtils::GetFullFilePart(path);
        // The leaf must be longer than the extension, so a file named just ".ext" does not count.
        // The comparison is exact, upper and lower case included.
        if (leaf.size() > extension.size() && leaf.compare(leaf.size() - extension.size(), extension.size(), extension) == 0)
            matching.push_back(path);
    }
    if (matching.empty()) return nullptr;
    // The order in which a directory lists its files is not fixed; sorting makes "first" mean the
    // smallest path, the same on each run.
    std::sort(matching.begin(), matching.end());
    return LoadResourceFromPath(matching.front(), outSize);
}

// Takes the blocks that CopyResource and LoadResourceFromPath make with new char[]. Null is
// allowed, as delete[] ignores it.
void Module::UnloadResource(void const* inData) const { delete[] static_cast<const char*>(inData); }

PlatformMenuPtr Module::LoadMenu(ResourceID inID) const {
    // The menu file comes from the application's Resources folder and not from this module's, for
    // example Resources/MenusEnglish. It is read and parsed anew on each call.
    const String resources = ApplicationFolder(kResourcesFolder);
    const String path = Join(resources, ("Menus" + GetLanguageResourceName()).c_str());
    MenuFile file;
    StdString problem;
    const Result read = resources.empty() ? eFileNotFound : MenuFile::ReadFile(path, file, problem);
    // The check's text is the one callers have always seen for a menu file that cannot be opened.
    const bool status = read != eFileNotFound, noErr = true;
    TESK_REQUIRE(status == noErr);
    // Reached with a parse failure as well, which passes the check above because its result is not
    // eFileNotFound. It is traced with the line number that Parse put into the text.
    if (!ResultSucceeded(read)) {
        TraceLine("menu file '" + PathUtils::MakeNativePath(path) + "' " + problem);
        return nullptr;
    }
    return file.Find(inID);
}

// Neither this nor GetBitmapValue uses anything of the module itself, so modules share one set of
// bitmap numbers.
void Module::RegisterBitmap(short inID, char const* inName) const { BitmapTable::Register(inID, inName); }

StdString Module::GetBitmapValue(short inID) const { return BitmapTable::Value(inID); }

void* Module::LoadResourceFromPath(String const& inPath, int& outSize) {
    StdString bytes;
    const Result read = File::ReadWholeFile(inPath, bytes, kMaxWholeResourceFile);
    if (read == eOutOfMemory) {
        outSize = 0;
        return nullptr;
    }
    // A failure other than eOutOfMemory leaves outSize as the caller set it, so the null pointer
    // is the sign to go by.
    if (!ResultSucceeded(read)) return nullptr;
    // An empty file still gets a block of one byte: the caller sees a non-null pointer with size 0
    // and can tell it from a failed read.
    char* copy = new (std::nothrow) char[bytes.empty() ? 1 : bytes.size()];
    if (copy == nullptr) {
        outSize = 0;
        return nullptr;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    outSize = static_cast<int>(bytes.size());
    return copy;
}

// ---------------------------------------------------------------- the process's modules

void SetModule(ModulePtr const& inModule) { LibraryModuleReference().Set(inModule); }

ModulePtr GetModule() { return LibraryModuleReference().Get(); }

// The temporary ModulePtr ends with the return, so the raw pointer holds no reference. It stays
// valid as long as the module set with SetModule, or another owner, keeps the object alive; a
// later SetModule may end that.
ResourceCollection* GetTeskResourceCollection() { return GetModule().get(); }

void SetResourceModule(ModulePtr const& inModule) { ResourceModuleReference().Set(inModule); }

ModulePtr GetResourceModule() { return ResourceModuleReference().Get(); }

// The same borrowed pointer for the module set with SetResourceModule; code that keeps it longer
// should hold the ModulePtr from GetResourceModule instead.
ResourceCollection* GetResourceCollection() { return GetResourceModule().get(); }

} // namespace Tesk
