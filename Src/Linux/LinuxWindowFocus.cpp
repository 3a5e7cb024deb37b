// Bringing a process to the front on an X11 desktop. libX11 is loaded when
// first needed, so the library runs where it is not installed; without it, or
// without a display, nothing is brought to the front.
//
// A window belongs to a process by its _NET_WM_PID property. Where the window
// manager supports _NET_ACTIVE_WINDOW it gets that request (as a pager would
// send it); a display without such a window manager has nobody to act on it,
// and there the window is raised and given the input focus directly.
#include "Platform/Process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace Tesk { namespace Platform {

namespace {

// The functions of libX11 that are used, looked up once.
struct X11 {
    decltype(&::XOpenDisplay) OpenDisplay = nullptr;
    decltype(&::XCloseDisplay) CloseDisplay = nullptr;
    decltype(&::XDefaultRootWindow) RootWindowOf = nullptr;
    decltype(&::XInternAtom) InternAtom = nullptr;
    decltype(&::XGetWindowProperty) GetWindowProperty = nullptr;
    decltype(&::XQueryTree) QueryTree = nullptr;
    decltype(&::XGetWindowAttributes) GetWindowAttributes = nullptr;
    decltype(&::XSendEvent) SendEvent = nullptr;
    decltype(&::XRaiseWindow) RaiseWindow = nullptr;
    decltype(&::XSetInputFocus) SetInputFocus = nullptr;
    decltype(&::XSetErrorHandler) SetErrorHandler = nullptr;
    decltype(&::XSync) Sync = nullptr;
    decltype(&::XFree) Free = nullptr;

    // Null when libX11 cannot be loaded or lacks a function.
    static const X11* Get() {
        static const X11* const sLoaded = Load();
        return sLoaded;
    }

private:
    static const X11* Load() {
        // Kept loaded for the life of the process: Xlib cannot be unloaded safely.
        void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) return nullptr;
        static X11 sX11;
        bool complete = true;
        auto bind = [&](auto& outFunction, const char* inName) {
            outFunction = reinterpret_cast<std::remove_reference_t<decltype(outFunction)>>(::dlsym(library, inName));
            complete = complete && outFunction != nullptr;
        };
        bind(sX11.OpenDisplay, "XOpenDisplay");
        bind(sX11.CloseDisplay, "XCloseDisplay");
        bind(sX11.RootWindowOf, "XDefaultRootWindow");
        bind(sX11.InternAtom, "XInternAtom");
        bind(sX11.GetWindowProperty, "XGetWindowProperty");
        bind(sX11.QueryTree, "XQueryTree");
        bind(sX11.GetWindowAttributes, "XGetWindowAttributes");
        bind(sX11.SendEvent, "XSendEvent");
        bind(sX11.RaiseWindow, "XRaiseWindow");
        bind(sX11.SetInputFocus, "XSetInputFocus");
        bind(sX11.SetErrorHandler, "XSetErrorHandler");
        bind(sX11.Sync, "XSync");
        bind(sX11.Free, "XFree");
        return complete ? &sX11 : nullptr;
    }
};

// The error handler is process-wide in Xlib: one request at a time installs
// its own, which counts errors instead of ending the process (a window may
// vanish at any moment), and puts the host's back.
std::mutex sXRequestLock;
int sXErrors = 0;
int CountError(Display*, XErrorEvent*) {
    ++sXErrors;
    return 0;
}

// The 32-bit items of a property (Xlib hands them over as longs).
std::vector<unsigned long> Property(const X11& inX, Display* inDisplay, Window inWindow, Atom inName, Atom inType) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (inX.GetWindowProperty(inDisplay, inWindow, inName, 0, 1 << 16, False, inType, &type, &format, &count,
                              &remaining, &data) == Success &&
        data != nullptr && format == 32) {
        const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr) inX.Free(data);
    return items;
}

// The windows the window manager manages, or without one the top-level windows.
std::vector<unsigned long> CandidateWindows(const X11& inX, Display* inDisplay, Window inRoot) {
    std::vector<unsigned long> windows =
        Property(inX, inDisplay, inRoot, inX.InternAtom(inDisplay, "_NET_CLIENT_LIST", False), XA_WINDOW);
    if (!windows.empty()) return windows;
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (inX.QueryTree(inDisplay, inRoot, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
        windows.assign(children, children + count);
        inX.Free(children);
    }
    return windows;
}

bool SupportsActiveWindowRequest(const X11& inX, Display* inDisplay, Window inRoot, Atom inActiveWindow) {
    for (unsigned long atom :
         Property(inX, inDisplay, inRoot, inX.InternAtom(inDisplay, "_NET_SUPPORTED", False), XA_ATOM))
        if (atom == inActiveWindow) return true;
    return false;
}

bool Activate(const X11& inX, Display* inDisplay, Window inRoot, Window inWindow) {
    const Atom activeWindow = inX.InternAtom(inDisplay, "_NET_ACTIVE_WINDOW", False);
    if (SupportsActiveWindowRequest(inX, inDisplay, inRoot, activeWindow)) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = inWindow;
        event.xclient.message_type = activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // the request comes from a pager: the user asked for it
        event.xclient.data.l[1] = CurrentTime;
        return inX.SendEvent(inDisplay, inRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
    }
    XWindowAttributes attributes = {};
    if (inX.GetWindowAttributes(inDisplay, inWindow, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    inX.RaiseWindow(inDisplay, inWindow);
    inX.SetInputFocus(inDisplay, inWindow, RevertToParent, CurrentTime);
    return true;
}

} // namespace

bool BringProcessToFront(SInt64 inID) {
    const X11* x = X11::Get();
    if (x == nullptr) return false;
    std::lock_guard<std::mutex> lock(sXRequestLock);
    Display* display = x->OpenDisplay(nullptr);
    if (display == nullptr) return false;
    const auto previousHandler = x->SetErrorHandler(&CountError);
    sXErrors = 0;

    bool brought = false;
    const Window root = x->RootWindowOf(display);
    const Atom pidAtom = x->InternAtom(display, "_NET_WM_PID", False);
    for (unsigned long window : CandidateWindows(*x, display, root)) {
        const std::vector<unsigned long> pid = Property(*x, display, window, pidAtom, XA_CARDINAL);
        if (pid.empty() || static_cast<SInt64>(pid.front()) != inID) continue;
        brought = Activate(*x, display, root, window);
        break;
    }
    // Every request reaches the server, and its errors are counted, before the host's handler returns.
    x->Sync(display, False);
    brought = brought && sXErrors == 0;
    x->SetErrorHandler(previousHandler);
    x->CloseDisplay(display);
    return brought;
}

}} // namespace Tesk::Platform
