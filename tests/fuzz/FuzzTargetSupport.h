#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The entry points libFuzzer calls.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

// Shared by the libFuzzer targets: JUCE started once for the whole run, and
// the way a target reports a broken property (libFuzzer saves the input).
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
