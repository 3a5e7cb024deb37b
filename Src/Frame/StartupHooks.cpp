// The start-up hooks into families built apart from start-up (see StartupHooks.h).
#include "Frame/StartupHooks.h"

namespace Tesk { namespace Foundation { namespace Hooks {

// INTEGRATION HOOK (language): call Locale::Initialize() here.
void InitializeLanguage() {}

}}} // namespace Tesk::Foundation::Hooks
