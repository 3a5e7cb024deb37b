// The places where start-up calls into families that are built apart from it.
// Each hook is one call site; until its family is part of the library it does
// nothing, and the hook's comment says what it is to call.
#pragma once

namespace Tesk { namespace Foundation { namespace Hooks {

// INTEGRATION HOOK (language): the second start-up step, Locale::Initialize().
void InitializeLanguage();

// INTEGRATION HOOK (modules): the load-time registration of the library's own
// module, Mac::SetFrameworkModule(kFrameworkId, SetModule), so that GetModule
// answers it before Initialize. Runs once, when the library is loaded, from a
// static object's constructor: what it reaches must be built on first use
// (function-local statics), since the order of static objects across files is open.
void RegisterOwnModule();

}}} // namespace Tesk::Foundation::Hooks
