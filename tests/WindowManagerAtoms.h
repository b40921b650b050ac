// A window manager's atoms on a display that has none, for tests that open a real window.
#pragma once

#include <dlfcn.h>

namespace vktest
{

// The atoms a window manager puts on a display. JUCE asks for some of them only if they exist and then
// names them in its requests anyway (WM_PROTOCOLS when it makes a window, WM_STATE when it asks whether the
// window is minimised); without a window manager those requests name atom 0, and outside a standalone
// application JUCE sets no X error handler, so Xlib's own ends the process. Made through Xlib, loaded the way
// JUCE loads it, on a connection kept open so that the display does not reset and forget them.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        using Open = void* (*) (const char*);
        using Intern = unsigned long (*) (void*, const char*, int);
        auto open = reinterpret_cast<Open> (dlsym (library, "XOpenDisplay"));
        auto intern = reinterpret_cast<Intern> (dlsym (library, "XInternAtom"));
        close = reinterpret_cast<Close> (dlsym (library, "XCloseDisplay"));
        if (open == nullptr || intern == nullptr || close == nullptr || (display = open (nullptr)) == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS" })
            intern (display, name, 0);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            close (display);
        if (library != nullptr)
            dlclose (library);
    }

    bool made() const { return display != nullptr; }

private:
    using Close = int (*) (void*);
    void* library = nullptr;
    void* display = nullptr;
    Close close = nullptr;
};

} // namespace vktest
