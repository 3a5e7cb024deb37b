// The start-up hooks into families built apart from start-up (see StartupHooks.h).
#include "Frame/StartupHooks.h"

namespace Tesk { namespace Foundation { namespace Hooks {

// INTEGRATION HOOK (language): call Locale::Initialize() here.
void InitializeLanguage() {}

// INTEGRATION HOOK (modules): call Mac::SetFrameworkModule(kFrameworkId, SetModule) here.
void RegisterOwnModule() {}

}}} // namespace Tesk::Foundation::Hooks
