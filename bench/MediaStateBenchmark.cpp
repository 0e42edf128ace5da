// Saving and restoring a state that carries 40 MiB of media, and a 160 MiB
// upload in 512 KiB chunks: time per operation and the peak resident memory the
// operation adds on top of what the process held before it (counter
// "peakExtraMiB": for a save that includes the block it returns, for a restore
// the slots' new copy held until the old one is freed, for an upload the
// staged bytes).
// Run by hand from the build folder with HOME pointing into it:
//   HOME=$PWD/test-home ./bench/bench_media_state

#include "MediaStateFixture.h"
#include "ProcessStatus.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace
{
using korvanel::benchmarks::mib;
using korvanel::benchmarks::processorWith40MiB;
using korvanel::benchmarks::touchedBytes;

// Resident memory and its high-water mark from /proc, in bytes.
size_t procStatusBytes (const char* key)
{
    return (size_t) std::max (processStatusKiB (key), 0L) * 1024;
}

// Measures the resident memory one call adds at its peak.
class PeakMemory
{
public:
    void begin()
    {
        std::ofstream ("/proc/self/clear_refs") << "5"; // resets the high-water mark
        baseline = procStatusBytes ("VmRSS:");
    }

    void end()
    {
        const auto peak = procStatusBytes ("VmHWM:");
        worst = std::max (worst, peak > baseline ? peak - baseline : 0);
    }

    double worstMiB() const { return (double) worst / (double) mib; }

private:
    size_t baseline = 0, worst = 0;
};

void saveStateWith40MiB (benchmark::State& state)
{
    auto processor = processorWith40MiB();
    PeakMemory memory;

    for (auto _ : state)
    {
        memory.begin();
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        memory.end();
        benchmark::DoNotOptimize (block.getData());
    }

    state.counters["peakExtraMiB"] = memory.worstMiB();
}

void restoreStateWith40MiB (benchmark::State& state)
{
    juce::MemoryBlock block;
    processorWith40MiB()->getStateInformation (block);

    // The target already holds media of the same size, as a host reloading a
    // project into a running instance would find it.
    auto processor = processorWith40MiB();
    PeakMemory memory;

    for (auto _ : state)
    {
        memory.begin();
        processor->setStateInformation (block.getData(), (int) block.getSize());
        memory.end();
    }

    state.counters["peakExtraMiB"] = memory.worstMiB();
    state.counters["blockMiB"] = (double) block.getSize() / (double) mib;
}

void upload160MiBIn512KiBChunks (benchmark::State& state)
{
    auto processor = korvanel::testing::makeProcessor();
    const auto chunk = touchedBytes (512 * 1024, 4);
    const auto chunkText = juce::Base64::toBase64 (chunk.getData(), chunk.getSize());
    PeakMemory memory;

    for (auto _ : state)
    {
        state.PauseTiming();
        processor->clearMediaSlot ("bg");
        state.ResumeTiming();

        memory.begin();
        processor->beginMediaUpload ("bg", "video/mp4", "clip.mp4", 160 * (juce::int64) mib);

        for (int i = 0; i < 320; ++i)
            if (! processor->appendMediaChunk ("bg", chunkText))
                state.SkipWithError ("chunk refused");

        if (! processor->finishMediaUpload ("bg"))
            state.SkipWithError ("upload refused");

        memory.end();
    }

    state.counters["peakExtraMiB"] = memory.worstMiB();
}
} // namespace

BENCHMARK (saveStateWith40MiB)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (restoreStateWith40MiB)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (upload160MiBIn512KiBChunks)->Unit (benchmark::kMillisecond)->Iterations (5);
