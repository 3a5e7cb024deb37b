// The process-wide application object and where the application lives.
#include "TeskApplication.h"

#include <atomic>

#include "TeskCheck.h"

namespace Tesk {

namespace {

// The current application object. Made and destroyed on the main thread as a
// rule, but read from any: an atomic pointer, so a reader never sees a torn one.
std::atomic<Application*> sInstance{nullptr};

} // namespace

Application::Application(ModulePtr const& inFirstModule, ModulePtr const& inApplicationModule, String const& inText,
                         int inValue)
    : mFirstModule(inFirstModule),
      mApplicationModule(inApplicationModule),
      mText(inText),
      mValue(inValue),
      mCreationTime(std::time(nullptr)) {
    TESK_REQUIRE(sInstance == NULL);
    sInstance.store(this, std::memory_order_release);
}

Application::~Application() {
    // Only the current object clears the slot: one that was replaced leaves its successor in place.
    Application* self = this;
    sInstance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void Application::PumpMessages(PlatformWindow*) {}

Application* Application::Instance() { return sInstance.load(std::memory_order_acquire); }

String Application::GetApplicationFilePath() const {
    String path;
    if (mApplicationModule) mApplicationModule->GetPath(path);
    return path;
}

} // namespace Tesk
