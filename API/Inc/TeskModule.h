// Loadable modules and their resources.
//
// A module is a bundle folder "Name.bundle" holding Contents/Linux/libName.so
// and Contents/Resources/, or a plain shared object (its folder then stands for
// both). Through a Module callers resolve exported functions, find the
// module's folder and read resources: blobs named by a four-character type and
// a 16-bit number, looked up first in the current language's file and then in
// the module's own resource file (layout and file format: Src/Host/README.md).
//
// The process keeps two module references, each guarded by a lock: the
// library's own module (found when the library is loaded, so GetModule answers
// before Foundation::Initialize) and the application's resource module.
//
// Usage:
//   #include "TeskStringConversions.h"
//   ModulePtr plugIn;
//   if (ResultSucceeded(Module::LoadRelative(MakeString("Effects.bundle"), Module::kPlugInsFolder, plugIn))) {
//       using Entry = int (*)(int);
//       if (Module::ProcPtr entry = plugIn->GetProcAddress("EffectsEntry"))
//           reinterpret_cast<Entry>(entry)(1);
//   } else {
//       std::printf("no plug-in: %s\n", Module::GetLastLoadErrorText().c_str());
//   }
#pragma once

#include <cstddef>
#include <memory>

#include "TeskAtomic.h"
#include "TeskConfig.h"
#include "TeskMenu.h"
#include "TeskObjectPtr.h"
#include "TeskResult.h"
#include "TeskTypes.h"

namespace Tesk {

// A signed 16-bit resource number.
using ResourceID = short;

// The type names of the library's table resources ("TESKCOLORTABLE", ...).
// In a resource file each stands for a four-character code of its own (see
// ResourceFile::TypeCodeFromName).
TESK_API extern const String kResType_ColorTable;      // "TESKCOLORTABLE"
TESK_API extern const String kResType_FontTable;       // "TESKFONTTABLE"
TESK_API extern const String kResType_BrushTable;      // "TESKBRUSHTABLE"
TESK_API extern const String kResType_PenTable;        // "TESKPENTABLE"
TESK_API extern const String kResType_DirectoryTable;  // "TESKDIRECTORYTABLE"

// Where resources come from. Names and types are UTF-16 texts ending at a zero
// unit. Every returned block is a copy, allocated as an array of bytes, that
// the caller gives back with UnloadResource; a missing or empty resource is
// null with size unchanged.
class TESK_API ResourceCollection {
public:
    virtual ~ResourceCollection();
    // The named resource of that type from the current language's file; null when none.
    virtual void* FindLocalizedResource(unsigned short const* inName, unsigned short const* inType,
                                        int& outSize) const = 0;
    // The named resource of that type from the module's own resource file; null when none.
    virtual void* FindNonLocalizedResource(unsigned short const* inName, unsigned short const* inType,
                                           int& outSize) const = 0;
    // The resource named by inID's decimal text, as the form by name finds it.
    virtual void* LoadResource(short inID, String const& inType, int& outSize) const = 0;
    // The named resource of that type, from the language's file first; null when none.
    virtual void* LoadResource(unsigned short const* inName, unsigned short const* inType, int& outSize) const = 0;
    // The first resource of that type in the module's resources; null when none.
    virtual void* LoadFirstResourceOfType(unsigned short const* inType, int& outSize) const = 0;
    // Gives back a block that one of the calls above returned; null is ignored.
    virtual void UnloadResource(void const* inData) const = 0;
    // The menu of that number from the language's menu description file; null when none.
    virtual PlatformMenuPtr LoadMenu(ResourceID inID) const = 0;
    // Records inName as the bitmap of number inID, for the whole process.
    virtual void RegisterBitmap(short inID, char const* inName) const = 0;
};

class Module;
// A shared reference to a Module.
using ModulePtr = ObjectPtr<Module, AtomicValue>;

// One loaded module; see TeskModule.h.
class TESK_API Module : public ResourceCollection {
public:
    // An exported function, to be cast to its real type.
    using ProcPtr = void (*)();
    // The dynamic loader's handle (what dlopen answers).
    using NativeHandle = void*;

    // Where LoadRelative looks, as the integers 1-5 (the application's
    // folders, Src/Host/README.md); start-up loads the library with 4.
    using PathType = int;
    static constexpr PathType kApplicationFolder = 1;        // the executable's folder
    static constexpr PathType kPlugInsFolder = 2;            // <executable's folder>/PlugIns
    static constexpr PathType kResourcesFolder = 3;          // <executable's folder>/Resources
    static constexpr PathType kPrivateFrameworksFolder = 4;  // <executable's folder>/Frameworks
    static constexpr PathType kSharedFrameworksFolder = 5;   // <executable's folder>/SharedFrameworks

    // Loads the bundle folder or shared object at inPath (relative paths count
    // from the current directory; the loader's search path is never used).
    // kSuccess with outModule set; eUnknown, outModule unchanged, when no module
    // loads there (the path and the loader's reason go to the trace under
    // "Tesk.Module", and to GetLastLoadErrorText). An empty path is an input
    // contract violation.
    [[nodiscard]] static Result Load(String const& inPath, ModulePtr& outModule);
    // Loads inName (one path component: no "/", not "." or "..") from the
    // application folder inWhere names; answers as Load. A where outside 1-5,
    // or a name that is not one component, gives eUnknown. An empty name is an
    // input contract violation.
    [[nodiscard]] static Result LoadRelative(String const& inName, PathType inWhere, ModulePtr& outModule);
    // Wraps an open loader handle (retaining it) in a new ModulePtr in outModule.
    // kSuccess; eOutOfMemory, outModule unchanged, when memory runs out; eUnknown
    // for a null handle.
    [[nodiscard]] static Result Create(NativeHandle inHandle, ModulePtr& outModule);
    // The loaded module whose code or data holds inAddress. eUnknown, outModule
    // unchanged, when no loaded module holds it.
    [[nodiscard]] static Result FindContaining(void const* inAddress, ModulePtr& outModule);
    // The already loaded module named inName: a module name ("Name", for
    // Name.bundle or libName.so), a bundle name ("Name.bundle") or a shared
    // object's file name ("libName.so", "libName.so.1").
    // Never loads anything; eUnknown, outModule unchanged, when none is loaded.
    [[nodiscard]] static Result FindLoaded(String const& inName, ModulePtr& outModule);
    // The loader's words for the calling thread's last failed Load, LoadRelative
    // or FindContaining; empty when none failed.
    static StdString GetLastLoadErrorText();

    // A module over a handle of the dynamic loader; inUnloadOnDestroy is stored only.
    Module(NativeHandle inHandle, bool inUnloadOnDestroy);
    // The module stays loaded: the handle is not released.
    ~Module() override;
    //@{
    // Not copyable.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    //@}

    // Stored only; the destructor does not act on it.
    void SetUnloadOnDestroy(bool inUnloadOnDestroy);
    // The loader's handle given at construction.
    NativeHandle GetNativeModule() const;
    // The module's folder: the bundle folder, or the folder of a plain shared
    // object (no trailing separator). Empty when the loader cannot say.
    void GetPath(String& outPath) const;
    // The module's resources folder: Contents/Resources of a bundle, the
    // folder itself for a plain shared object. Empty when unknown.
    String GetResourcesPath() const;
    // The path of the module's own resource file (which need not exist):
    // Contents/Resources/Name.rsrc of a bundle, <folder>/<file stem>.rsrc beside
    // a plain shared object ("libName.so" gives "libName.rsrc").
    String GetResourceFilePath() const;
    // The exported function inName, null when there is none. Serialised by a
    // process-wide lock. An empty name is an input contract violation.
    ProcPtr GetProcAddress(StdString const& inName) const;

    // The resource number is the name's decimal text (see README); "abc" is 0.
    // Looks in the language's file (<Language>.lproj/Localized.rsrc in the
    // resources folder, otherwise <Language>.res there).
    void* FindLocalizedResource(unsigned short const* inName, unsigned short const* inType,
                                int& outSize) const override;
    // Looks in the module's own resource file (GetResourceFilePath).
    void* FindNonLocalizedResource(unsigned short const* inName, unsigned short const* inType,
                                   int& outSize) const override;
    // The name form with inID as signed decimal text.
    void* LoadResource(short inID, String const& inType, int& outSize) const override;
    // The localized resource, or when there is none the module's own.
    void* LoadResource(unsigned short const* inName, unsigned short const* inType, int& outSize) const override;
    // The whole first file (by name order) in the resources folder, no
    // subfolder, whose extension is inType. outSize is set to 0 first; null when
    // there is none.
    void* LoadFirstResourceOfType(unsigned short const* inType, int& outSize) const override;
    // Gives a returned block back; null is ignored.
    void UnloadResource(void const* inData) const override;
    // Menu inID of the application's menu file Menus<Language> (in the
    // application's resources folder). A file that cannot be opened is an
    // input contract violation "status == noErr"; null when the file does not
    // parse or has no menu inID.
    PlatformMenuPtr LoadMenu(ResourceID inID) const override;
    // Stores inName (the pointer, not the text) for inID in the process-wide
    // bitmap table, replacing an earlier entry.
    void RegisterBitmap(short inID, char const* inName) const override;
    // The name stored for inID, or an empty text.
    StdString GetBitmapValue(short inID) const;

    // The whole file at inPath in a new byte array, outSize its length. Null with
    // outSize untouched when the file cannot be opened or sized; null with
    // outSize 0 when the array cannot be allocated.
    static void* LoadResourceFromPath(String const& inPath, int& outSize);

private:
    NativeHandle mHandle;
    bool mUnloadOnDestroy;
    String mUnused;
};

//@{
// The library's own module (set when the library is loaded), and the module as
// a resource collection (null when none).
TESK_API void SetModule(ModulePtr const& inModule);
TESK_API ModulePtr GetModule();
TESK_API ResourceCollection* GetTeskResourceCollection();
//@}

//@{
// The application's resource module, empty until the application sets it.
TESK_API void SetResourceModule(ModulePtr const& inModule);
TESK_API ModulePtr GetResourceModule();
TESK_API ResourceCollection* GetResourceCollection();
//@}

} // namespace Tesk
