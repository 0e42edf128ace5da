/*
 * Feeds audio blocks, play head positions and sample rates to a processor and checks the published
 * transport values, the analysis queue and the kick detector afterwards. Each test that runs audio
 * calls prepareToPlay() first; process() then plays the audio thread's part and drain() the queue
 * reader's. State carries over from block to block within a test, so the order of the steps is
 * part of what is checked. The last test covers teardown, where pool threads must end before the
 * members they use.
 */
#include "PlayHeadFixture.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
// Makes each sample depend on its channel and position, so swapped or shifted audio would show.
// With base 0.1, sample 10 of channel 1 is 0.1 + 0.01 + 0.25 = 0.36.
void fill (juce::AudioBuffer<float>& buffer, float base)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, base + 0.001f * (float) i + 0.25f * (float) c);
}

std::vector<float> drain (KorvanelProcessor& processor)
{
    // Offers room for the whole queue, so one call empties it, then shrinks to the number of
    // samples actually read.
    std::vector<float> samples (KorvanelProcessor::analysisQueueSize);
    samples.resize ((size_t) processor.readAnalysisSamples (samples.data(), (int) samples.size()));
    return samples;
}

void process (KorvanelProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
} // namespace

TEST (KorvanelProcessor, FixedFacts)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getName(), "Korvanel");
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getProgramName (0), "Default");
    EXPECT_EQ (processor->getBusCount (true), 1);
    EXPECT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_TRUE (processor->dataFolder.isDirectory());
    EXPECT_EQ (processor->dataFolder.getFileName(), "Korvanel");

    for (auto* parameter : processor->kickParameters)
        EXPECT_NE (parameter, nullptr);

    // The index order is fixed: callers ask by number, so getKickSetting (2) must remain the
    // setting whose default is 140.
    const float expected[8] = { -44.0f, 0.65f, 140.0f, 35.0f, 160.0f, 6.0f, 250.0f, 0.25f };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (processor->getKickSetting (i), expected[i], 1e-5f) << i;

    // One past the end and one before the start: both must give 0 instead of reading outside the
    // eight settings.
    EXPECT_EQ (processor->getKickSetting (8), 0.0f);
    EXPECT_EQ (processor->getKickSetting (-1), 0.0f);
}

TEST (KorvanelProcessor, BusLayouts)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool supported;
    };

    // Equal input and output are not enough: quadraphonic, 5.1 and disabled pairs match and are
    // still refused. Only mono to mono and stereo to stereo pass.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },         { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },      { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false }, { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    auto processor = makeProcessor();

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (KorvanelProcessor, PluginFollowsTheHostTransportAndPassesAudioThrough)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 256);
    // Belongs to the test and is destroyed before the processor, which holds a plain pointer to
    // it. That is why the pointer is cleared at the end.
    FixedPlayHead playHead;
    processor->setPlayHead (&playHead);

    juce::AudioBuffer<float> buffer (2, 256);

    // No play head position at all: flags false, values keep their defaults.
    process (*processor, buffer);
    EXPECT_FALSE (processor->playing.load());
    EXPECT_FALSE (processor->bpmKnown.load());
    EXPECT_FALSE (processor->ppqKnown.load());
    EXPECT_EQ (processor->bpm.load(), 120.0);
    EXPECT_EQ (processor->ppq.load(), 0.0);
    EXPECT_EQ (processor->seconds.load(), 0.0);

    // The arguments are tempo, beat position, seconds and the playing flag; an empty one means the
    // host did not give that value.
    playHead.position = positionWith (140.0, 8.0, 3.5, true);
    fill (buffer, 0.1f);
    // A copy with its own samples, taken before processing; the memcmp below then demands
    // bit-for-bit equality, not just close values.
    juce::AudioBuffer<float> original (buffer);
    process (*processor, buffer);

    EXPECT_TRUE (processor->playing.load());
    EXPECT_TRUE (processor->bpmKnown.load());
    EXPECT_TRUE (processor->ppqKnown.load());
    EXPECT_EQ (processor->bpm.load(), 140.0);
    EXPECT_EQ (processor->ppq.load(), 8.0);
    EXPECT_EQ (processor->seconds.load(), 3.5);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 256 * sizeof (float)), 0) << "audio untouched";

    // Seconds without a tempo: tempo no longer known but its value is kept.
    playHead.position = positionWith ({}, {}, 4.0, false);
    process (*processor, buffer);
    EXPECT_FALSE (processor->bpmKnown.load());
    EXPECT_FALSE (processor->ppqKnown.load());
    EXPECT_FALSE (processor->playing.load());
    EXPECT_EQ (processor->bpm.load(), 140.0);
    EXPECT_EQ (processor->seconds.load(), 4.0);

    // Values that are not numbers count as not given, so telemetry never carries NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The playing flag is set here, yet each number is judged by itself. The 140, 8 and 4 from the
    // earlier steps must survive, so this step depends on those before it.
    playHead.position = positionWith (nan, std::numeric_limits<double>::infinity(), nan, true);
    process (*processor, buffer);
    EXPECT_FALSE (processor->bpmKnown.load());
    EXPECT_FALSE (processor->ppqKnown.load());
    EXPECT_EQ (processor->bpm.load(), 140.0);
    EXPECT_EQ (processor->ppq.load(), 8.0);
    EXPECT_EQ (processor->seconds.load(), 4.0);

    // A tempo of zero or below is no tempo: the page divides by it.
    for (const double tempo : { 0.0, -120.0 })
    {
        playHead.position = positionWith (tempo, 9.0, 5.0, true);
        process (*processor, buffer);
        EXPECT_FALSE (processor->bpmKnown.load()) << tempo;
        EXPECT_EQ (processor->bpm.load(), 140.0) << tempo;
        // A refused tempo does not take the valid beat position down with it.
        EXPECT_TRUE (processor->ppqKnown.load()) << tempo;
    }

    processor->setPlayHead (nullptr);
}

TEST (KorvanelProcessor, AnalysisQueueTakesChannelMeansUntilFull)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> stereo (2, 100);
    fill (stereo, 0.0f);
    process (*processor, stereo);

    auto samples = drain (*processor);
    ASSERT_EQ (samples.size(), 100u);
    // The queue holds one value per frame: sample 10 is 0.01 on the left and 0.26 on the right, so
    // 0.135 is queued.
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ (samples[(size_t) i], (stereo.getSample (0, i) + stereo.getSample (1, i)) / 2.0f);

    // With nobody reading, the queue fills to 32,767 samples and then drops
    // whatever does not fit, keeping what it already holds.
    juce::AudioBuffer<float> block (1, 1000);
    // Offers 40,000 samples, each holding its own running number. After 32 blocks 32,000 are
    // queued, and of the next block only the first 767 fit, so a block may be taken in part. The
    // last sample kept is therefore number 32766. Floats hold whole numbers of this size exactly,
    // which allows the exact comparison.
    for (int n = 0; n < 40; ++n)
    {
        block.clear();
        for (int i = 0; i < 1000; ++i)
            block.setSample (0, i, (float) (n * 1000 + i));
        process (*processor, block);
    }

    samples = drain (*processor);
    ASSERT_EQ (samples.size(), 32767u);
    EXPECT_EQ (samples.front(), 0.0f);
    EXPECT_EQ (samples.back(), 32766.0f);

    // A block without channels writes nothing.
    juce::AudioBuffer<float> empty (0, 256);
    process (*processor, empty);
    EXPECT_TRUE (drain (*processor).empty());
}

TEST (KorvanelProcessor, PrepareDiscardsUnreadSamplesOnTheReadersSide)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 300);
    fill (block, 0.5f);
    process (*processor, block);

    processor->prepareToPlay (44100.0, 512);
    // Reader and writer each own one end of the queue. If the prepare emptied it, it would move
    // the reader's end while a reader may be using it, so the discard waits for the next read.
    EXPECT_EQ (processor->audioFifo.getNumReady(), 300) << "the writer side leaves the queue alone";
    EXPECT_TRUE (drain (*processor).empty()) << "the reader discards what was queued before the prepare";

    // What is queued after the prepare must come through in full; the discard applies once and to
    // older samples only.
    process (*processor, block);
    EXPECT_EQ (drain (*processor).size(), 300u);
}

TEST (KorvanelProcessor, UnusableSampleRatesNeverReachADivision)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair gives the host's rate and the one the detector must run at instead. Zero, negative
    // and NaN rates fall to the lower limit of 8000, infinity to the upper one of 384000.
    const std::pair<double, double> cases[] = { { 0.0, 8000.0 }, { -48000.0, 8000.0 }, { std::numeric_limits<double>::quiet_NaN(), 8000.0 }, { inf, 384000.0 } };

    for (const auto& [rate, detectorRate] : cases)
    {
        auto processor = makeProcessor();
        processor->prepareToPlay (rate, 512);
        // Zero is the signal for "no usable rate", so code that divides by the rate has to test
        // for it first.
        EXPECT_EQ (processor->getUsableSampleRate(), 0.0) << rate;
        EXPECT_EQ (processor->kickDetector.getSampleRate(), detectorRate) << rate;

        juce::AudioBuffer<float> block (2, 512);
        fill (block, 0.2f);
        process (*processor, block);
        // A block is run because a bad rate would spoil the detector's level only once samples
        // pass through it.
        EXPECT_TRUE (std::isfinite (processor->kickDetector.kickLevelDb.load()));
    }

    auto processor = makeProcessor();
    // A low but valid rate is treated differently: the processor keeps 1000 and reports it as
    // usable, while the detector alone is raised to 8000.
    processor->prepareToPlay (1000.0, 512);
    EXPECT_EQ (processor->sampleRate.load(), 1000.0) << "stored as given";
    EXPECT_EQ (processor->getUsableSampleRate(), 1000.0);
    EXPECT_EQ (processor->kickDetector.getSampleRate(), 8000.0);
}

TEST (KorvanelProcessor, StandaloneDiscardsTheDeviceInput)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // Without standalone mode the checks below would be testing the plugin's pass-through, so the
    // test stops here.
    ASSERT_TRUE (processor->isStandalone());
    processor->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    // The input is not silent, so the silence found below must come from the processor.
    fill (buffer, 0.3f);
    process (*processor, buffer);

    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f) << "with the player stopped the output is silent";
    EXPECT_FALSE (processor->playing.load());
    EXPECT_FALSE (processor->bpmKnown.load());
    EXPECT_EQ (processor->seconds.load(), 0.0);

    const auto samples = drain (*processor);
    // The queue still gets one sample per frame, all of them zero: the device input is dropped
    // before the analysis sees it, not just before the output.
    ASSERT_EQ (samples.size(), 256u);
    for (auto sample : samples)
        EXPECT_EQ (sample, 0.0f);
}

TEST (KorvanelProcessor, PoolsStopBeforeTheMembersTheirJobsUse)
{
    // Members are destroyed in reverse order of declaration (which is also their
    // order in memory): the pools must come later than what their jobs read, so
    // that their threads have stopped before those members go away.
    auto processor = makeProcessor();
    // Takes the member by reference, since the address of a copy would say nothing about the
    // layout. Pointers to char let members of different types be compared.
    const auto address = [] (const auto& member) { return reinterpret_cast<const char*> (&member); };

    for (const auto* pool : { address (processor->mediaPool), address (processor->updatePool) })
    {
        EXPECT_LT (address (processor->shuttingDown), pool);
        EXPECT_LT (address (processor->lastMediaFolder), pool);
        EXPECT_LT (address (processor->mediaSlots), pool);
        EXPECT_LT (address (processor->mediaLock), pool);
        EXPECT_LT (address (processor->uiState), pool);
    }

    // A job still running when the processor goes is asked to stop and waited for.
    std::atomic<bool> jobSawShutdown { false }, jobStarted { false };
    // The job uses a raw pointer because reset() empties the unique_ptr before the destructor
    // runs, while the job still needs the object.
    processor->mediaPool.addJob ([&jobSawShutdown, &jobStarted, p = processor.get()]
    {
        jobStarted = true;

        while (! p->shuttingDown.load())
            juce::Thread::sleep (1);

        // Runs after shutdown has begun and still uses the lock and the string, so both must
        // outlive the pool's thread. No folder was set in this test, so the string is empty and
        // the flag becomes true.
        const juce::ScopedLock lock (p->mediaLock);
        jobSawShutdown = p->lastMediaFolder.isEmpty();
    });

    // A job that is still queued at shutdown might be dropped without running, and the flag would
    // then stay false.
    while (! jobStarted.load())
        juce::Thread::sleep (1);

    // Done by hand because the two flags were declared after the processor and would otherwise be
    // destroyed before it, while the job still writes to them. When reset() returns, the job has
    // ended and its result can be read.
    processor.reset();
    EXPECT_TRUE (jobSawShutdown.load());
}
