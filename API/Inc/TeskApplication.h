// The application object: the base class of the one process-wide object that
// the application hosting the library makes, usually at start, and destroys at
// its end. It keeps two modules and two values given at construction and says
// where the application lives.
#pragma once

#include <ctime>

#include "TeskConfig.h"
#include "TeskModule.h"
#include "TeskTypes.h"

namespace Tesk {

// A window of the application's own toolkit (opaque to the library).
struct PlatformWindow;

// The base class of the application object; see TeskApplication.h.
class TESK_API Application {
public:
    // Keeps the four arguments, takes the creation time (the system clock, in
    // seconds) and becomes Instance(). Making one while another exists is an
    // input contract violation "sInstance == NULL"; if that report returns, the
    // new object replaces the old one as Instance().
    Application(ModulePtr const& inFirstModule, ModulePtr const& inApplicationModule, String const& inText,
                int inValue);
    // Stops being Instance() (an object that another one replaced leaves that
    // one in place), then releases its modules.
    virtual ~Application();
    //@{
    // Not copyable.
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    //@}

    // The application's own work, supplied by the concrete class; the library
    // never calls it.
    virtual int Run() = 0;
    // Hands pending events of the application's toolkit to inWindow; does
    // nothing in this class (the library needs no event loop).
    virtual void PumpMessages(PlatformWindow* inWindow);

    // The current application object; null before the first is made and after
    // it is destroyed. Safe on any thread.
    static Application* Instance();

    // The application module's folder (Module::GetPath); empty when that module is empty.
    String GetApplicationFilePath() const;

    //@{
    // The two modules given at construction (either may be empty).
    ModulePtr const& GetFirstModule() const { return mFirstModule; }
    ModulePtr const& GetApplicationModule() const { return mApplicationModule; }
    //@}
    //@{
    // The text and the value given at construction.
    String const& GetText() const { return mText; }
    int GetValue() const { return mValue; }
    //@}
    // When the object was made, in seconds since 1970 (time_t).
    std::time_t GetCreationTime() const { return mCreationTime; }

private:
    ModulePtr mFirstModule;
    ModulePtr mApplicationModule;
    String mText;
    int mValue;
    std::time_t mCreationTime;
};

} // namespace Tesk
