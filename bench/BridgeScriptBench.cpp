// Message-thread cost of the bridge: building the script for one `host`-sized
// event (thirty times a second) and answering a request for a 160 MiB slot.

#include "HostSizedPayload.h"
#include "editor/BridgeScript.h"
#include "editor/ResourceProvider.h"
#include "processor/KorvanelProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{

void hostEventScript (benchmark::State& state)
{
    // Built once before the loop, so the timing covers turning the value into script text and
    // freeing that text, not assembling the payload.
    const auto payload = hostSizedPayload();
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto script = korvanel::bridge::makeEventScript ("host", payload);
        bytes = script.size();
        benchmark::DoNotOptimize (script);
    }
    state.counters["script bytes"] = (double) bytes;
}
BENCHMARK (hostEventScript);

void serveLargeSlot (benchmark::State& state)
{
    // BENCHMARK_MAIN supplies a main without JUCE set-up, so the message manager is started here,
    // before the processor, and outlives it.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    korvanel::KorvanelProcessor processor;
    {
        // The inner scope releases the lock before the timed loop starts.
        const juce::ScopedLock lock (processor.mediaLock);
        processor.mediaSlots[0].data = juce::MemoryBlock (160u * 1024u * 1024u, true);
        processor.mediaSlots[0].mime = "video/mp4";
    }

    for (auto _ : state)
        benchmark::DoNotOptimize (korvanel::provideResource (processor, "/userbg/1"));

    // The cast comes first to keep the product in 64 bits: at 167,772,160 bytes per request, a
    // 32-bit int would overflow from 13 iterations.
    state.SetBytesProcessed ((int64_t) state.iterations() * 160 * 1024 * 1024);
}
BENCHMARK (serveLargeSlot)->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace

BENCHMARK_MAIN();
