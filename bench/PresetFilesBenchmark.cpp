// Saving and loading a preset file of all 316 parameters through the page's
// command handler: the savePreset command with its dialog answered (build the
// document, write it), and the loadPreset command with its dialog answered
// (read, check, apply every parameter with host notification, send the
// snapshot). Media paths are listed but their files are not read.
// Run by hand from the build folder with HOME pointing into it:
//   HOME=$PWD/test-home ./bench/bench_preset_files

#include "EditorTestHarness.h"

#include <benchmark/benchmark.h>

namespace
{
using korvanel::testing::EditorHarness;

// The preset file, in the system's temporary folder.
juce::File presetFile()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvanel-bench.korvanelpreset");
}

void answerDialog (EditorHarness& harness, const char* command)
{
    harness.editor->handleCommand (EditorHarness::command (command));
    harness.deliveries.back() (presetFile());
    harness.dialogs.clear();
    harness.deliveries.clear();
    harness.events.clear();
}

void setUpSlots (EditorHarness& harness)
{
    const juce::ScopedLock lock (harness.processor->mediaLock);
    harness.processor->mediaSlots[0].path = "/nowhere/background.mp4";
    harness.processor->mediaSlots[1].path = "/nowhere/logo.png";
}

void BM_SavePreset (benchmark::State& state)
{
    EditorHarness harness;
    setUpSlots (harness);

    for (auto _ : state)
        answerDialog (harness, "savePreset");

    state.counters["fileBytes"] = (double) presetFile().getSize();
}

void BM_LoadPreset (benchmark::State& state)
{
    EditorHarness harness;
    setUpSlots (harness);
    answerDialog (harness, "savePreset");

    for (auto _ : state)
        answerDialog (harness, "loadPreset");
}
} // namespace

BENCHMARK (BM_SavePreset)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPreset)->Unit (benchmark::kMillisecond);
