// The fixture bundle (Tests/Fixtures/Modules) for the tests of modules: built
// into the test programs' private frameworks folder.
#pragma once

#include <gtest/gtest.h>

#include "Fixtures/TextLiterals.h"
#include "TeskModule.h"

namespace fixturebundle {

// TeskFixtureBundle.bundle loaded from the private frameworks folder; a
// failed load fails the test (with the loader's reason) and answers null.
inline Tesk::ModulePtr LoadBundle() {
    Tesk::ModulePtr bundle;
    EXPECT_EQ(Tesk::Module::LoadRelative(textliterals::S("TeskFixtureBundle.bundle"),
                                         Tesk::Module::kPrivateFrameworksFolder, bundle),
              Tesk::kSuccess)
        << Tesk::Module::GetLastLoadErrorText();
    return bundle;
}

} // namespace fixturebundle
