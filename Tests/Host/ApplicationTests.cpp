// The application object on real modules: it is the one Instance() while it
// lives, keeps and gives back its two modules, and answers the application's
// folder; a second one is a broken contract.
#include "TeskApplication.h"

#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Fixtures/DebugCapture.h"
#include "Fixtures/FixtureBundle.h"
#include "Fixtures/TextLiterals.h"
#include "TeskException.h"

namespace {

using fixturebundle::LoadBundle;
using Tesk::Application;
using Tesk::Module;
using Tesk::ModulePtr;
using textliterals::S;
using textliterals::U8;

class ClipViewer final : public Application {
public:
    using Application::Application;
    int Run() override { return 0; }
};

TEST(Application, IsTheInstanceWhileItLivesAndHoldsItsModules) {
    ASSERT_EQ(Application::Instance(), nullptr);
    const ModulePtr library = Tesk::GetModule();
    const ModulePtr bundle = LoadBundle();
    ASSERT_TRUE(library && bundle);
    const Tesk::SInt32 libraryUses = library.use_count(), bundleUses = bundle.use_count();
    Tesk::String bundleFolder;
    bundle->GetPath(bundleFolder);

    const std::time_t before = std::time(nullptr);
    auto viewer = std::make_unique<ClipViewer>(library, bundle, S("Clip Viewer"), 7);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(Application::Instance(), viewer.get());
    EXPECT_EQ(viewer->GetApplicationFilePath(), bundleFolder);
    EXPECT_TRUE(U8(bundleFolder).find("/Frameworks/TeskFixtureBundle.bundle") != std::string::npos);
    EXPECT_EQ(viewer->GetFirstModule(), library);
    EXPECT_EQ(viewer->GetApplicationModule(), bundle);
    EXPECT_EQ(viewer->GetText(), S("Clip Viewer"));
    EXPECT_EQ(viewer->GetValue(), 7);
    EXPECT_GE(viewer->GetCreationTime(), before);
    EXPECT_LE(viewer->GetCreationTime(), after);
    EXPECT_EQ(library.use_count(), libraryUses + 1);
    EXPECT_EQ(bundle.use_count(), bundleUses + 1);
    viewer->PumpMessages(nullptr);

    viewer.reset();
    EXPECT_EQ(Application::Instance(), nullptr);
    EXPECT_EQ(library.use_count(), libraryUses) << "the modules are given back";
    EXPECT_EQ(bundle.use_count(), bundleUses);
}

TEST(Application, WithoutAnApplicationModuleThePathIsEmpty) {
    ClipViewer viewer(ModulePtr(), ModulePtr(), Tesk::String(), 0);
    EXPECT_EQ(Application::Instance(), &viewer);
    EXPECT_TRUE(viewer.GetApplicationFilePath().empty());
}

TEST(Application, ASecondOneBreaksTheContract) {
    debugcapture::ScRecordDisplays displays;
    auto first = std::make_unique<ClipViewer>(ModulePtr(), ModulePtr(), S("first"), 1);
    {
        // A raising manager: the second is never made, the first stays.
        Tesk::NuvaErrorManager manager;
        const debugcapture::ScErrorManager installed(manager);
        try {
            ClipViewer second(ModulePtr(), ModulePtr(), S("second"), 2);
            ADD_FAILURE() << "no exception";
        } catch (const Tesk::NuvaException& e) {
            EXPECT_EQ(e.Replacement(0).Text(), "sInstance == NULL");
        }
        EXPECT_EQ(Application::Instance(), first.get());
    }
    // The default manager returns: the second replaces the first, and the
    // first, destroyed later, leaves the second in place.
    auto second = std::make_unique<ClipViewer>(ModulePtr(), ModulePtr(), S("second"), 2);
    EXPECT_EQ(Application::Instance(), second.get());
    first.reset();
    EXPECT_EQ(Application::Instance(), second.get());
    second.reset();
    EXPECT_EQ(Application::Instance(), nullptr);
    EXPECT_EQ(displays.Reports().size(), 2u) << "both broken contracts were shown";
}

} // namespace
