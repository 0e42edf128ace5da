#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Without a display JUCE falls back to ":0", which may be another test's
    // short-lived Xvfb; a test that was given no display gets one that cannot
    // exist, so it runs headless instead of dying with that server.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        setenv ("DISPLAY", ":65500", 1);

    // Parameter state and timers need JUCE's message manager to exist.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
