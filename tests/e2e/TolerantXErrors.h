#pragma once

#include <dlfcn.h>

namespace korvanel::testing
{

// Without a window manager some of the atoms JUCE asks for do not exist, and
// Xlib's default error handler ends the program. JUCE installs a tolerant one
// only for its own applications; a plain program installs it here. The
// handler is global to the one Xlib that JUCE loads as well, so the library
// stays loaded.
inline void installTolerantXErrorHandler()
{
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_NOW))
    {
        using Handler = int (*) (void*, void*);
        if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (xlib, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
    }
}

} // namespace korvanel::testing
