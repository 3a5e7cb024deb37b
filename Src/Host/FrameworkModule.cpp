// The library's module among the loaded ones, by identifier, for start-up.
#include "TeskFrameworkModule.h"

#include "Platform/Module.h"
#include "TeskCheck.h"
#include "TeskStringConversions.h"
#include "nuvacore/debug/Trace.h"

namespace Tesk {

const String kFrameworkId __attribute__((init_priority(200))) = MakeString("TeskFoundation");

namespace {

// The loaded object that holds the library's code: libTeskFoundation.so under
// whatever file name it was loaded, or the program the library is linked into.
// The library's lifetime bounds the handle, and the library must not keep
// itself loaded (a host's dlclose has to unload it), so the loader counts that
// finding the object and making the Module took are given back.
ModulePtr LibraryModule() {
    const Platform::Answer<Platform::ModuleHandle> found =
        Platform::ModuleContaining(reinterpret_cast<const void*>(&LibraryModule));
    if (found.Failed()) return ModulePtr();
    ModulePtr module;
    if (ResultSucceeded(Module::Create(found.mValue, module))) Platform::ReleaseModule(found.mValue);
    Platform::ReleaseModule(found.mValue);
    return module;
}

} // namespace

namespace Mac {

ModulePtr GetFrameworkModule(String const& inFrameworkId) {
    TESK_REQUIRE(!inFrameworkId.empty());
    ModulePtr module;
    if (inFrameworkId == kFrameworkId)
        module = LibraryModule();
    else if (!inFrameworkId.empty())
        (void)Module::FindLoaded(inFrameworkId, module);  // an empty module says it was not found
    if (module) return module;
    if (nuvacore::debug::TraceEnabled("Tesk.Module", 1, false))
        nuvacore::debug::Trace("Tesk.Module: GetFrameworkModule: Could not find the specified module: " +
                               MakeStdString(inFrameworkId) +
                               ". Check the module id. The module must be already loaded in the process.");
    return ModulePtr();
}

bool SetFrameworkModule(String const& inFrameworkId, ModuleSetter inSetter) {
    const ModulePtr module = GetFrameworkModule(inFrameworkId);
    if (!module) return false;
    if (inSetter != nullptr) inSetter(module);
    return true;
}

void SetFrameworkModule(String const& inName, ModuleSetter inSetter, bool& ioDone) {
    if (ioDone) return;
    ModulePtr module;
    if (!ResultSucceeded(Module::LoadRelative(inName, Module::kPrivateFrameworksFolder, module)) || !module) return;
    if (inSetter != nullptr) inSetter(module);
    ioDone = true;
}

} // namespace Mac
} // namespace Tesk
