// The user-interface language as the module family sees it: the name of the
// language's resource folder and files ("English", "German", ...).
//
// FOR THE INTEGRATOR: this is a stand-in until the language family lands. Once
// Tesk::GetLanguageID / GetLanguageResourceName exist, make
// LanguageResourceName() answer GetLanguageResourceName() and drop the
// identifier kept here (SetLanguageIDForModules then becomes SetLanguageID).
#pragma once

#include "TeskTypes.h"

namespace Tesk { namespace Host {

// The resource folder name of the current language identifier; "English"
// until an identifier is set.
StdString LanguageResourceName();
// The resource folder name of a language identifier (sub-language << 10 |
// primary language): 0x0409 "English", 0x0407 "German", ...; every identifier
// without a folder of its own gives "English".
StdString LanguageResourceNameOf(UInt16 inLanguageID);
// Sets the identifier the lookups use (0x0409 until set). Safe on any thread.
void SetLanguageIDForModules(UInt16 inLanguageID);

}} // namespace Tesk::Host
