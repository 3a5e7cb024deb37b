// The places where start-up calls into families that are built apart from it.
// Each hook is one call site; until its family is part of the library it does
// nothing, and the hook's comment says what it is to call.
#pragma once

namespace Tesk { namespace Foundation { namespace Hooks {

// INTEGRATION HOOK (language): the second start-up step, Locale::Initialize().
void InitializeLanguage();

}}} // namespace Tesk::Foundation::Hooks
