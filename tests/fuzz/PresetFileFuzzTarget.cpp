// libFuzzer target: any bytes as a preset file the user picks in the load
// dialog, read through the editor's own load path (command, dialog answer,
// file). Every file ends in exactly one of the three notices, and a file that
// loads leaves the strobe off.

#include "EditorTestHarness.h"
#include "FuzzTargetSupport.h"
#include "parameters/ParameterConversions.h"

#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    korvanel::fuzzing::startJuceOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using korvanel::testing::EditorHarness;
    static auto* const page = new EditorHarness();
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("korvanel-fuzz-preset-" + juce::String (juce::Time::currentTimeMillis()) + ".korvanelpreset");

    // Not File::replaceWithData, which deletes the file for an empty input
    // (an empty preset must be refused like any other), nor a JUCE stream,
    // whose flush syncs to disk on every input.
    {
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (data), static_cast<std::streamsize> (size));

        if (! out.flush())
            korvanel::fuzzing::propertyBroken ("the preset file could not be written");
    }

    korvanel::setParameterFromVar (page->processor->parameterState, "strobe", true, false, false);
    page->editor->handleCommand (EditorHarness::command ("loadPreset"));

    if (page->deliveries.size() != 1)
        korvanel::fuzzing::propertyBroken ("loadPreset opened no dialog");

    page->deliveries.back() (file);

    int notices = 0;
    juce::String notice;

    for (const auto& event : page->events)
    {
        if (event.name == "notice")
        {
            ++notices;
            notice = event.value.toString();
        }
    }

    if (notices != 1 || ! (notice == "Preset loaded" || notice == "Invalid Korvanel preset" || notice == "Preset file is too large"))
        korvanel::fuzzing::propertyBroken ("a preset file did not end in exactly one of its notices");

    if (notice == "Preset loaded" && korvanel::testing::plainValue (*page->processor, "strobe") != 0.0f)
        korvanel::fuzzing::propertyBroken ("a loaded preset left the strobe on");

    page->events.clear();
    page->dialogs.clear();
    page->deliveries.clear();
    return 0;
}
