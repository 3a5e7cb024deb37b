// Kivo's application properties: set by the host, else from the environment,
// else from the executable.
#include "Kivo/Application.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// Clears the three variables and the cached answers before and after each test, because both
// belong to the process and would leak into the next test.
class KivoApplication : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("TESK_APP_NAME");
        ::unsetenv("TESK_APP_VERSION");
        ::unsetenv("TESK_APP_TYPE");
        Kivo::ResetApplicationProperties();
    }
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(KivoApplication, DefaultsComeFromTheExecutable) {
    // Expects the test binary to carry exactly this file name.
    EXPECT_STREQ(Kivo::GetApplicationName(), "kivo_ApplicationTests");
    EXPECT_STREQ(Kivo::GetApplicationVersion(), "1.0");
    EXPECT_EQ(Kivo::GetApplicationType(), 0);
}

TEST_F(KivoApplication, EnvironmentAnswersUntilTheHostSets) {
    ::setenv("TESK_APP_NAME", "Editor", 1);
    ::setenv("TESK_APP_VERSION", "2.0", 1);
    ::setenv("TESK_APP_TYPE", "1", 1);
    EXPECT_STREQ(Kivo::GetApplicationName(), "Editor");
    EXPECT_STREQ(Kivo::GetApplicationVersion(), "2.0");
    EXPECT_EQ(Kivo::GetApplicationType(), 1);

    const char* before = Kivo::GetApplicationName();
    // The null version keeps the "2.0" already cached, while the explicit 0 replaces the
    // environment's type 1.
    Kivo::SetApplicationProperties("Cutter", nullptr, 0);
    EXPECT_STREQ(Kivo::GetApplicationName(), "Cutter");
    EXPECT_STREQ(Kivo::GetApplicationVersion(), "2.0");
    EXPECT_EQ(Kivo::GetApplicationType(), 0);
    // A text handed out earlier stays valid.
    EXPECT_STREQ(before, "Editor");
}

TEST_F(KivoApplication, MalformedTypeIsZero) {
    // Covers no digits, trailing text, overflow and an empty value.
    for (const char* text : {"x", "1x", "99999999999999999999", ""}) {
        ::setenv("TESK_APP_TYPE", text, 1);
        // Without this reset the 0 cached in the first round would answer the later rounds, and
        // their texts would never be parsed.
        Kivo::ResetApplicationProperties();
        EXPECT_EQ(Kivo::GetApplicationType(), 0) << text;
    }
}
