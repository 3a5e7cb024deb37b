// The application's registry paths: built once from Kivo, shared, consistent.
#include "TeskRegistryPaths.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Kivo/Application.h"
#include "TeskStringConversions.h"

using namespace Tesk;

TEST(RegistryPaths, BuiltOnceFromTheApplication) {
    Kivo::SetApplicationProperties("Editor", "2.0", 0);
    // The settings key first: it fills the base key as well.
    const String& settings = GetRegistrySettingsKey();
    EXPECT_EQ(MakeStdString(settings), "Software\\Norvane\\Editor\\2.0\\Settings\\");

    // Later changes of the application are not seen.
    Kivo::SetApplicationProperties("Other", "9.9", 0);
    std::vector<const String*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&, index] { seen[index] = &GetRegistryBaseKey(); });
    for (std::thread& thread : threads) thread.join();
    for (const String* key : seen) EXPECT_EQ(key, &GetRegistryBaseKey());
    EXPECT_EQ(MakeStdString(GetRegistryBaseKey()), "Software\\Norvane\\Editor\\2.0\\");
    EXPECT_EQ(settings.compare(0, GetRegistryBaseKey().size(), GetRegistryBaseKey()), 0);

    EXPECT_EQ(MakeStdString(GetRegistryHelpKey()), "Software\\Norvane\\Editor\\2.0\\Help\\");
    // The current-version key is first asked for now, after the change: it takes the new name.
    EXPECT_EQ(MakeStdString(GetRegistryCurrentVersionKey()), "Software\\Norvane\\Other\\CurrentVersion");
    EXPECT_EQ(&GetRegistryCurrentVersionKey(), &GetRegistryCurrentVersionKey());
}
