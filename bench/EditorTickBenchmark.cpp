// Cost of one tick of the editor's 30 Hz timer on the message thread: draining
// a tick's worth of audio (1,600 samples at 48 kHz), the Hann-windowed
// 8,192-point analysis, and building the full `host` event with all 316
// parameters; optionally turning it into the JSON text the page receives.
// Allocations (malloc, calloc, realloc and everything built on them) are
// counted by replacing the C allocator's entry points.

#include "EditorFixture.h"
#include "parameters/JsonText.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

// Every allocation in the process is counted: JUCE's containers grow through
// malloc and realloc directly, so replacing operator new alone would miss them.
// glibc lets the program provide the malloc family and reach its own through
// the __libc_ entry points.
namespace
{
std::atomic<long long> allocationCount { 0 };
}

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    return __libc_realloc (pointer, size);
}

void free (void* pointer)
{
    __libc_free (pointer);
}
}

namespace
{
using korvanel::testing::HeadlessEditor;

constexpr int samplesPerTick = 1600;

enum class Page
{
    none,       // no page loaded: drain and analysis only
    events,     // the host event is built and handed over as a value
    jsonText    // ... and written as the JSON text the web view carries
};

std::vector<float> tickOfAudio()
{
    std::vector<float> samples (samplesPerTick);

    for (int i = 0; i < samplesPerTick; ++i)
        samples[(size_t) i] = (float) (0.3 * std::sin (0.05 * i) + 0.1 * std::sin (0.9 * i));

    return samples;
}

void prepare (HeadlessEditor& page, Page mode, size_t& textBytes)
{
    page.editor->setClock ([] { return 1.0e6; }); // the handshake sends once, then stays quiet

    if (mode == Page::none)
        page.disconnectPage();
    else if (mode == Page::events)
        page.editor->setEventSink ([] (const juce::String&, const juce::var& value) { benchmark::DoNotOptimize (value); });
    else
        page.editor->setEventSink ([&textBytes] (const juce::String&, const juce::var& value)
                                   { textBytes = (size_t) korvanel::toJsonText (value).getNumBytesAsUTF8(); });

    const auto audio = tickOfAudio();

    for (int i = 0; i < 8; ++i)
    {
        page.pushAnalysisSamples (audio);
        page.editor->timerCallback();
    }
}

void timerTick (benchmark::State& state, Page mode)
{
    HeadlessEditor page;
    size_t textBytes = 0;
    prepare (page, mode, textBytes);
    const auto audio = tickOfAudio();

    for (auto _ : state)
    {
        page.pushAnalysisSamples (audio);
        page.editor->timerCallback();
    }

    // Allocations of one tick, counted outside the timed loop.
    constexpr int countedTicks = 50;
    const auto before = allocationCount.load();

    for (int i = 0; i < countedTicks; ++i)
    {
        page.pushAnalysisSamples (audio);
        page.editor->timerCallback();
    }

    state.counters["allocsPerTick"] = (double) (allocationCount.load() - before) / countedTicks;

    if (mode == Page::jsonText)
        state.counters["hostJsonBytes"] = (double) textBytes;
}
} // namespace

BENCHMARK_CAPTURE (timerTick, drainAndAnalysisWithoutPage, Page::none)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (timerTick, withHostEvent, Page::events)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (timerTick, withHostEventAsJsonText, Page::jsonText)->Unit (benchmark::kMicrosecond);
