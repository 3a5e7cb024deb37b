// The library's module among the loaded ones, by identifier, for start-up.
#include "TeskFrameworkModule.h"

#include "TeskCheck.h"
#include "TeskStringConversions.h"
#include "nuvacore/debug/Trace.h"

namespace Tesk {

const String kFrameworkId __attribute__((init_priority(200))) = MakeString("TeskFoundation");

namespace Mac {

ModulePtr GetFrameworkModule(String const& inFrameworkId) {
    TESK_REQUIRE(!inFrameworkId.empty());
    ModulePtr module;
    if (!inFrameworkId.empty() && ResultSucceeded(Module::FindLoaded(inFrameworkId, module))) return module;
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
