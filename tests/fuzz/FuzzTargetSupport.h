#pragma once

// Shared by the libFuzzer targets: the entry points libFuzzer calls, the
// sanitizer options they run with, JUCE started once for the whole run, and
// the way a target reports a broken property (libFuzzer saves the input).

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" const char* __asan_default_options();

// Fuzzing frees and allocates at a high rate; a small quarantine of freed
// memory keeps reusing pages that are already mapped (fresh ones are costly)
// and still catches a use of what the last few inputs freed. ASAN_OPTIONS
// overrides these.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}

namespace korvanel::fuzzing
{

inline void startJuceOnce()
{
    // Headless, as in the unit tests: a display that cannot exist.
    setenv ("DISPLAY", ":65500", 1);
    static juce::ScopedJuceInitialiser_GUI* const juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}

[[noreturn]] inline void propertyBroken (const char* what)
{
    std::fprintf (stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

} // namespace korvanel::fuzzing
