/*
 * Plays short generated sine files through the processor's file player and checks the transport,
 * the atomics and the fields of getHostInfo after loading, toggling and seeking. Play starts only
 * while blocks are being processed, so tests that need it run the fixture's idle audio thread or
 * process a block themselves first. The idle blocks hold no samples, which keeps positions still
 * and lets them be compared closely. The last test builds its own processor, since it needs one
 * that is not standalone.
 */
#include "ExportTestSupport.h"
#include "ProcessorFixture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
// Compared character for character with the audioError field, so the processor's wording and this
// text must change together.
const juce::String unreadable = "This file could not be opened (MP3, WAV, FLAC, OGG and M4A are supported).";

// Writes `seconds` of a 220 Hz sine (channel c at amplitude 0.2 * (c + 1)).
bool writeTone (juce::AudioFormat& format, const juce::File& file, int channels, double rate, double seconds)
{
    // The cast drops any fraction of a sample. A length of 0.0 seconds gives 0 samples, which is
    // how the empty file is made further down.
    const int length = (int) (rate * seconds);
    juce::AudioBuffer<float> tone (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            tone.setSample (c, i, (float) (0.2 * (c + 1) * std::sin (i * 220.0 * juce::MathConstants<double>::twoPi / rate)));

    return writeAudioFile (format, file, tone, rate);
}

struct FilePlayerTest : ::testing::Test
{
    // Declared before the processor and so destroyed after it, as the processor may still have one
    // of these files open.
    ExportScratch scratch;
    // The wrapper type decides whether there is a player at all: the processor in the last test,
    // made without this argument, refuses to load.
    std::unique_ptr<KorvanelProcessor> processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    juce::WavAudioFormat wav;

    // Zero-sample blocks from an audio thread: the transport confirms a stop
    // there, without moving its position.
    std::atomic<bool> audioRunning { false };
    std::thread audioThread;

    void SetUp() override { processor->prepareToPlay (48000.0, 512); }

    void TearDown() override
    {
        audioRunning.store (false);

        // Also reached after a failed ASSERT, where destroying a thread that is still joinable
        // would terminate the program. The check covers tests that never started the thread or
        // have joined it already.
        if (audioThread.joinable())
            audioThread.join();
    }

    void runIdleAudioThread()
    {
        // Set before the thread starts, or its loop could see false and end at once.
        audioRunning.store (true);
        audioThread = std::thread ([this]
        {
            juce::AudioBuffer<float> empty (2, 0);
            juce::MidiBuffer midi;

            while (audioRunning.load())
            {
                processor->processBlock (empty, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    juce::File tone (const juce::String& name, int channels = 2, double seconds = 1.0, double rate = 48000.0)
    {
        const auto file = scratch.file (name);
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
        // write the test still goes on with the file.
        EXPECT_TRUE (writeTone (wav, file, channels, rate, seconds));
        return file;
    }

    // A missing field also reads as an empty text, so the plug-in test asks hasProperty instead.
    juce::String playerField (const char* name) { return processor->getHostInfo()[name].toString(); }
};
} // namespace

TEST_F (FilePlayerTest, OpensEveryFormatReadHere)
{
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;

    struct Case { const char* name; juce::AudioFormat* format; int channels; double rate; };
    // Rates and channel counts differ from the prepared 48000 Hz stereo, so they must come from
    // the file. The FLAC has 66150 samples: 1.5 s at its own 44100 Hz, but about 1.38 s if taken
    // at 48000 Hz, far outside the tolerance.
    const Case cases[] = { { "tone.wav", &wav, 2, 48000.0 }, { "mono.flac", &flac, 1, 44100.0 },
                           { "tone.aiff", &aiff, 2, 32000.0 }, { "tone.ogg", &ogg, 2, 48000.0 } };

    for (const auto& c : cases)
    {
        const auto file = scratch.file (c.name);
        ASSERT_TRUE (writeTone (*c.format, file, c.channels, c.rate, 1.5)) << c.name;

        EXPECT_TRUE (processor->loadPlayerFile (file)) << c.name;
        EXPECT_NEAR (processor->audioLength.load(), 1.5, 0.01) << c.name;
        EXPECT_EQ (processor->fileChannels.load(), c.channels) << c.name;
        EXPECT_EQ (playerField ("audioName"), c.name);
        EXPECT_EQ (playerField ("audioError"), "");
        EXPECT_FALSE ((bool) processor->getHostInfo()["audioPlaying"]);
        EXPECT_EQ ((double) processor->getHostInfo()["audioPos"], 0.0);
    }

    // MP3 has a reader only: the file comes from the encoder when it is there.
    const auto mp3 = scratch.file ("tone.mp3");
    juce::ChildProcess encoder;

    if (encoder.start (juce::StringArray { "/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                           "-i", "sine=frequency=220:duration=1.5", "-ac", "2", mp3.getFullPathName() }))
    {
        encoder.waitForProcessToFinish (30000);
        ASSERT_TRUE (mp3.existsAsFile());
        EXPECT_TRUE (processor->loadPlayerFile (mp3));
        // MP3 is coded in frames of 1152 samples, about 26 ms at 44100 Hz, so padding alone can
        // exceed the 0.01 s allowed above.
        EXPECT_NEAR (processor->audioLength.load(), 1.5, 0.1);
        EXPECT_EQ (playerField ("audioName"), "tone.mp3");
    }
}

TEST_F (FilePlayerTest, AnUnreadableFileKeepsThePlayingFile)
{
    runIdleAudioThread();
    ASSERT_TRUE (processor->loadPlayerFile (tone ("good.wav")));
    processor->togglePlayerPlayback();
    ASSERT_TRUE (processor->transport.isPlaying());

    const auto text = scratch.file ("notes.wav");
    text.replaceWithText ("not audio");
    const auto empty = scratch.file ("empty.wav");
    // A proper WAV file without a single sample, which must be refused just like text that merely
    // has the extension.
    ASSERT_TRUE (writeTone (wav, empty, 2, 48000.0, 0.0));

    for (const auto& bad : { text, empty, scratch.file ("missing.flac"), juce::File() })
    {
        EXPECT_FALSE (processor->loadPlayerFile (bad)) << bad.getFullPathName();
        EXPECT_EQ (playerField ("audioError"), unreadable);
        // The error is reported beside the old name, not in its place: a failed load changes
        // nothing else about the player.
        EXPECT_EQ (playerField ("audioName"), "good.wav");
        EXPECT_TRUE (processor->transport.isPlaying());
        EXPECT_NEAR (processor->audioLength.load(), 1.0, 1.0e-9);
    }

    // A new file stops playback, starts at 0 and clears the error.
    ASSERT_TRUE (processor->loadPlayerFile (tone ("next.wav", 1, 2.0)));
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_EQ (processor->transport.getCurrentPosition(), 0.0);
    EXPECT_EQ (playerField ("audioError"), "");
    EXPECT_EQ (playerField ("audioName"), "next.wav");
    EXPECT_EQ (processor->fileChannels.load(), 1);
}

TEST_F (FilePlayerTest, ToggleRestartsOnlyAtTheEnd)
{
    struct Case { double position; double expected; };
    // In the file of 1 s, play from 0.96 s starts over at 0 while play from 0.94 s goes on from
    // there, so the limit lies between 0.06 and 0.04 s before the end.
    const Case cases[] = { { 1.0 - 0.04, 0.0 }, { 1.0 - 0.06, 1.0 - 0.06 }, { 0.5, 0.5 } };

    runIdleAudioThread();
    processor->togglePlayerPlayback(); // no file: nothing happens
    EXPECT_FALSE (processor->transport.isPlaying());
    ASSERT_TRUE (processor->loadPlayerFile (tone ("tone.wav")));

    for (const auto& c : cases)
    {
        processor->transport.setPosition (c.position);
        processor->togglePlayerPlayback();
        EXPECT_TRUE (processor->transport.isPlaying());
        EXPECT_NEAR (processor->transport.getCurrentPosition(), c.expected, 1.0e-3) << c.position;

        // The second toggle stops without rewinding, and leaves the transport stopped for the next
        // case.
        processor->togglePlayerPlayback();
        EXPECT_FALSE (processor->transport.isPlaying());
        EXPECT_NEAR (processor->transport.getCurrentPosition(), c.expected, 1.0e-3) << c.position;
    }
}

TEST_F (FilePlayerTest, SeekIsLimitedToTheFile)
{
    runIdleAudioThread();
    processor->seekPlayer (0.5); // no file: nothing happens
    EXPECT_EQ (processor->transport.getCurrentPosition(), 0.0);
    ASSERT_TRUE (processor->loadPlayerFile (tone ("tone.wav", 2, 2.0)));

    struct Case { double fraction; double seconds; };
    // The fraction is limited to 0 to 1 and multiplied by the 2 s of the file: 0.25 gives 0.5 s,
    // and 1.5 counts as 1 and gives 2 s. NaN needs its own case because it fails every ordered
    // comparison.
    const Case cases[] = { { 0.25, 0.5 }, { 1.5, 2.0 }, { -0.2, 0.0 }, { std::nan (""), 0.0 } };

    for (const auto& c : cases)
    {
        processor->seekPlayer (c.fraction);
        EXPECT_NEAR (processor->transport.getCurrentPosition(), c.seconds, 1.0e-3) << c.fraction;
        EXPECT_FALSE (processor->transport.isPlaying());
    }

    processor->togglePlayerPlayback();
    // Seeking moves a playing transport without stopping it: 0.5 of 2 s is 1 s.
    processor->seekPlayer (0.5);
    EXPECT_TRUE (processor->transport.isPlaying());
    EXPECT_NEAR (processor->transport.getCurrentPosition(), 1.0, 1.0e-3);
}

TEST_F (FilePlayerTest, AMonoFilePlaysOnBothChannels)
{
    ASSERT_TRUE (processor->loadPlayerFile (tone ("mono.wav", 1)));
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi); // the device runs: play can start
    processor->togglePlayerPlayback();
    bool heard = false;

    // The read-ahead thread fills its buffer shortly after the start.
    for (int i = 0; i < 80 && ! heard; ++i)
    {
        block.clear();
        block.setSample (1, 7, 0.9f); // device input, which must never come through
        processor->processBlock (block, midi);
        // Blocks stay silent until data has been read ahead. The threshold is a quarter of the
        // tone's peak of 0.2, so silence does not pass for sound.
        heard = block.getMagnitude (0, 0, 512) > 0.05f;

        if (! heard)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ASSERT_TRUE (heard);

    // Exact equality holds because both channels carry the same samples. The 0.9 put into channel
    // 1 alone would show as a difference at index 7.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (block.getSample (0, i), block.getSample (1, i)) << i;

    // The single channel was written at amplitude 0.2; the small margin still catches a tone that
    // was added twice.
    EXPECT_LE (block.getMagnitude (0, 0, 512), 0.21f);
}

// No device calls block processing (none is chosen, or it cannot be opened):
// play starts nothing, and the player says it has no output instead of
// showing itself as playing. Once blocks arrive, play works; when they stop,
// a playing transport no longer counts as playing.
TEST_F (FilePlayerTest, WithoutAnAudioDevicePlayDoesNotPretendToPlay)
{
    ASSERT_TRUE (processor->loadPlayerFile (tone ("tone.wav", 2, 30.0)));
    // Backdates the last block by a second instead of waiting for one. A running audio thread
    // would overwrite the value with its next block, hence the join before the later call.
    const auto silentSince = [this] { processor->lastBlockMs.store (juce::Time::getMillisecondCounterHiRes() - 1000.0); };
    const auto field = [this] (const char* name) { return (bool) processor->getHostInfo()[name]; };

    silentSince();
    processor->togglePlayerPlayback();
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_FALSE (field ("audioPlaying"));
    EXPECT_FALSE (field ("audioOutput"));

    runIdleAudioThread();
    // The new thread may not have delivered a block yet, and a toggle before the first one would
    // start nothing.
    ASSERT_TRUE (waitUntil ([&] { return field ("audioOutput"); }));
    processor->togglePlayerPlayback();
    EXPECT_TRUE (processor->transport.isPlaying());
    EXPECT_TRUE (field ("audioPlaying"));

    audioRunning.store (false);
    audioThread.join();
    silentSince();
    // The transport keeps its own playing state; the fields below combine it with whether blocks
    // still arrive.
    EXPECT_TRUE (processor->transport.isPlaying());
    EXPECT_FALSE (field ("audioPlaying"));
    EXPECT_FALSE (field ("playing"));
    EXPECT_FALSE (field ("audioOutput"));

    // Pressing the button then stops the transport that plays nothing.
    processor->togglePlayerPlayback();
    EXPECT_FALSE (processor->transport.isPlaying());
}

TEST(FilePlayerPlugInTest, ThePlugInHasNoPlayer)
{
    ExportScratch scratch;
    const auto file = scratch.file ("tone.wav");
    juce::WavAudioFormat wav;
    // The file is valid, so the refusal below comes from the kind of processor and not from the
    // file.
    ASSERT_TRUE (writeTone (wav, file, 2, 48000.0, 1.0));

    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    EXPECT_FALSE (processor->loadPlayerFile (file));
    processor->togglePlayerPlayback();
    processor->seekPlayer (0.5);
    EXPECT_EQ (processor->readerSource, nullptr);
    EXPECT_FALSE (processor->transport.isPlaying());
    // The field is absent here, whereas the standalone player reports an empty text when there is
    // no error.
    EXPECT_FALSE (processor->getHostInfo().hasProperty ("audioError"));
}
