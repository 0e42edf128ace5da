// Cost of block processing (transport, kick detector, analysis queue) per stereo
// frame at 48 kHz with the transport playing.
//
// Run: build/bench/bench_process_block

#include "PlayHeadFixture.h"
#include "ProcessorFixture.h"

#include <benchmark/benchmark.h>

namespace
{
void processBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto processor = korvanel::testing::makeProcessor();
    processor->prepareToPlay (48000.0, blockSize);
    korvanel::testing::PlayingTransport playHead;
    processor->setPlayHead (&playHead);

    // One second of kick-like material, played in a loop.
    juce::AudioBuffer<float> material (2, 48000);
    korvanel::testing::renderKicks (material, 0);

    // Blocks of the material, prepared up front; the plug-in only reads them.
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int offset = 0; offset + blockSize <= 48000; offset += blockSize)
    {
        blocks.emplace_back (2, blockSize);
        for (int c = 0; c < 2; ++c)
            blocks.back().copyFrom (c, 0, material, c, offset, blockSize);
    }

    juce::MidiBuffer midi;
    std::vector<float> drained (32768);
    size_t next = 0;

    for (auto _ : state)
    {
        processor->processBlock (blocks[next], midi);
        next = (next + 1) % blocks.size();
        playHead.samplePosition += blockSize;

        // Keep the queue draining, as the editor's timer does; the cost of the
        // copy is included, which only makes the figure more conservative.
        if (processor->audioFifo.getFreeSpace() < blockSize)
            processor->readAnalysisSamples (drained.data(), (int) drained.size());
    }

    state.counters["time_per_frame"] = benchmark::Counter ((double) blockSize,
                                                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    processor->setPlayHead (nullptr);
}
} // namespace

BENCHMARK (processBlock)->Arg (32)->Arg (512)->Arg (4096);
