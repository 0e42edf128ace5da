// Reading outside JSON: the saved state's JSON text of a 16 MiB bare-JSON
// state and of a state carrying 40 MiB of media, and a page command carrying a
// 512 KiB media chunk, each read by JUCE's parser behind the checks the state
// reader made before it (UTF-8, NUL, nesting; "juce") and by the program's
// reader ("reader"); then the whole restore of both states.
// Run by hand from the build folder with HOME pointing into it:
//   HOME=$PWD/test-home ./bench/bench_json_read

#include "MediaStateFixture.h"
#include "parameters/JsonReader.h"
#include "parameters/JsonText.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
using korvanel::benchmarks::mib;
using korvanel::benchmarks::touchedBytes;

// The reading path of the state reader before it used the program's reader:
// whole-text checks (still the program's own), then JUCE's parser.
juce::var readWithJuce (const juce::MemoryBlock& text)
{
    if (! korvanel::isCleanUtf8 (text.getData(), text.getSize())
        || korvanel::jsonNestingDepth (static_cast<const char*> (text.getData()), text.getSize()) > 256)
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getSize()));
}

juce::var readWithReader (const juce::MemoryBlock& text)
{
    juce::var result;
    korvanel::readJson (text.getData(), text.getSize(), result);
    return result;
}

// A bare-JSON state just under 16 MiB: page settings with an embedded
// picture, as a page that keeps its background in its settings stores it.
juce::MemoryBlock stateOf16MiBLayoutA()
{
    const auto picture = juce::Base64::toBase64 (touchedBytes (11 * mib + 900 * 1024, 5).getData(), 11 * mib + 900 * 1024);
    auto processor = korvanel::testing::makeProcessor();
    processor->replaceUiState (korvanel::readJson (R"({"settings": {"drift": "1.2", "txtText": "KORVANEL \u00e9\ud83c\udfb5"},
                                                      "planSeed": 12, "imageData": "data:image/png;base64,)" + picture + "\"}"));
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}

juce::MemoryBlock stateWith40MiB()
{
    juce::MemoryBlock block;
    korvanel::benchmarks::processorWith40MiB()->getStateInformation (block);
    return block;
}

juce::MemoryBlock jsonPartOf (const juce::MemoryBlock& block)
{
    if (block.getSize() > 8 && std::memcmp (block.getData(), "KVS2", 4) == 0)
        return { static_cast<const char*> (block.getData()) + 8, (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4) };

    return block;
}

juce::MemoryBlock mediaChunkCommand()
{
    const auto chunk = touchedBytes (512 * 1024, 4);
    const auto text = R"({"eventId":"command","payload":{"type":"mediaChunk","seq":17,"slot":"bg","data":")"
                      + juce::Base64::toBase64 (chunk.getData(), chunk.getSize()) + "\"}}";
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

const juce::MemoryBlock& input (int which)
{
    static const juce::MemoryBlock layoutA = stateOf16MiBLayoutA();
    static const juce::MemoryBlock layoutB = stateWith40MiB();
    static const juce::MemoryBlock layoutAJson = jsonPartOf (layoutA), layoutBJson = jsonPartOf (layoutB);
    static const juce::MemoryBlock chunk = mediaChunkCommand();
    const juce::MemoryBlock* inputs[] = { &layoutAJson, &layoutBJson, &chunk, &layoutA, &layoutB };
    return *inputs[which];
}

// A host loads a project once: the memory a read takes is fresh from the
// system, not what the previous read just freed. Every free page goes back
// before each timed read, so both readers pay for the memory they touch.
void startFromColdMemory()
{
    malloc_trim (0);
}

const char* const inputNames[] = { "state16MiBLayoutA", "state40MiBLayoutB", "mediaChunk512KiB" };

template <juce::var (*read) (const juce::MemoryBlock&)>
void readJsonText (benchmark::State& state)
{
    const auto& text = input ((int) state.range (0));
    state.SetLabel (juce::String (inputNames[state.range (0)]).toStdString() + ", " + std::to_string (text.getSize()) + " bytes");

    for (auto _ : state)
    {
        state.PauseTiming();
        startFromColdMemory();
        state.ResumeTiming();

        auto value = read (text);

        if (! value.isObject())
            state.SkipWithError ("not read");

        benchmark::DoNotOptimize (value);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getSize());
}

void restoreState (benchmark::State& state)
{
    const auto& block = input (3 + (int) state.range (0));
    state.SetLabel (juce::String (inputNames[state.range (0)]).toStdString());
    auto processor = korvanel::testing::makeProcessor();

    for (auto _ : state)
    {
        state.PauseTiming();
        startFromColdMemory();
        state.ResumeTiming();

        const auto generation = processor->stateGeneration.load();
        processor->setStateInformation (block.getData(), (int) block.getSize());

        if (processor->stateGeneration.load() != generation + 1)
            state.SkipWithError ("state refused");
    }
}
} // namespace

BENCHMARK_TEMPLATE (readJsonText, readWithJuce)->Name ("readJsonText/juce")->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_TEMPLATE (readJsonText, readWithReader)->Name ("readJsonText/reader")->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (restoreState)->DenseRange (0, 1)->Unit (benchmark::kMillisecond)->Iterations (10);
