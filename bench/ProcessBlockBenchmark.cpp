// Cost of block processing (transport, kick detector, analysis queue) per stereo
// frame at 48 kHz with the transport playing.
//
// Run: build/bench/bench_process_block

#include "ProcessorFixture.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct PlayingHead : juce::AudioPlayHead
{
    juce::int64 position = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (124.0);
        info.setTimeInSeconds ((double) position / 48000.0);
        info.setPpqPosition ((double) position / 48000.0 * 124.0 / 60.0);
        info.setIsPlaying (true);
        return info;
    }
};

void processBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto processor = korvanel::testing::makeProcessor();
    processor->prepareToPlay (48000.0, blockSize);
    PlayingHead playHead;
    processor->setPlayHead (&playHead);

    // One second of kick-like material, played in a loop.
    juce::AudioBuffer<float> material (2, 48000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
        {
            const double t = (double) (i % 24000) / 48000.0;
            material.setSample (c, i, (float) (0.8 * std::exp (-t / 0.05) * std::sin (6.283185307179586 * 55.0 * t)));
        }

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
        playHead.position += blockSize;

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

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
