/*
 * Drives VideoExporter through a whole export with small shell scripts in the encoder's place. The
 * order is prepare, captureStarted, captureAudio, stopCapture, then writeVideoChunk and endSegment
 * for one segment after another, and finally finish; encoding goes on in the background, so the
 * tests wait on queuedJobs or busy. The scripts log their arguments, fail, crash or sleep, which
 * makes the outcome of an encoder run predictable. Most checks concern the status text, the flags
 * and which files remain: a cancel or a saved export removes the temporary folder, while transfer
 * and encoder failures keep it.
 */
#include "ExportTestSupport.h"
#include "export/EncoderArguments.h"
#include "export/PrivateFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <regex>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
// The same text covers no audio, a writer buffer overrun and samples missing on disk, so the tests
// tell these apart by the dropout flag and the set-up.
const juce::String discarded = "Recording discarded: audio/write dropout or no DAW audio.";

// Switches the process to a locale whose decimal separator is a comma, built
// with localedef into `folder`, for its lifetime.
struct CommaLocale
{
    explicit CommaLocale (const juce::File& folder)
    {
        // localedef writes the compiled locale into this folder, and LOCPATH below makes the C
        // library look there. If the tool cannot be started, active stays false and the test using
        // it is skipped.
        folder.createDirectory();
        juce::ChildProcess localedef;

        if (! localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8",
                                                   folder.getChildFile ("de_DE.UTF-8").getFullPathName() }))
            return;

        localedef.waitForProcessToFinish (60000);
        ::setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);

        try
        {
            // The std::locale constructor throws runtime_error when the name is unknown, which
            // leaves active false. Both calls have to succeed before the locale counts as
            // switched.
            previous = std::locale::global (std::locale ("de_DE.UTF-8"));
            active = std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr;
        }
        catch (const std::runtime_error&)
        {
        }
    }

    // Runs after an early return as well. That is harmless, because previous starts as a copy of
    // the global locale and then simply sets it again.
    ~CommaLocale()
    {
        std::setlocale (LC_ALL, "C");
        std::locale::global (previous);
        ::unsetenv ("LOCPATH");
    }

    bool active = false;
    std::locale previous;
};

struct ExporterTest : ::testing::Test
{
    // Must stay the first member: encoder and output are built from it, and members are
    // initialised in the order of their declaration.
    ExportScratch scratch;
    juce::File encoder = scratch.fakeEncoder ("ffmpeg", "printf 'h264' > \"$out\"");
    juce::File output = scratch.file ("clip.mp4");

    // A failed export adds its temporary folder to the message. The folder is read from the
    // exporter, so this must be called before another prepare gives it a new one.
    juce::String failedWith (const VideoExporter& exporter, const juce::String& text) const
    {
        return text + " | Temp: " + exporter.getTempFolder().getFullPathName();
    }

    std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file) const
    {
        // The reader takes over the stream, and the true argument deletes the stream if no reader
        // can be made. The result is then null, which the callers check first.
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (file), true));
    }
};
} // namespace

//==============================================================================
TEST_F (ExporterTest, PrepareRefusesWithTheFirstFailingCheck)
{
    // Exists but lacks the execute permission, which is a different case from the missing file and
    // the folder used below.
    const auto notExecutable = scratch.file ("ffmpeg-plain");
    notExecutable.replaceWithText ("#!/bin/sh\n");

    struct Case
    {
        juce::File encoder;
        int width, height, fps;
        double rate;
        const char* text;
    };

    // Rows with two faults fix the order of the checks. Width 15 with a rate of 7999.9 must report
    // the rate, so the rate is looked at before the format. The numbers lie just outside the
    // accepted limits: 8,000 to 384,000 Hz, and 16 to 4,096 pixels.
    const Case cases[] = {
        { scratch.file ("missing"), 1920, 1080, 60, 48000.0, "FFmpeg is missing or an export is already running." },
        { notExecutable, 1920, 1080, 60, 48000.0, "FFmpeg is missing or an export is already running." },
        { scratch.root, 1920, 1080, 60, 48000.0, "FFmpeg is missing or an export is already running." },
        { encoder, 15, 720, 60, 7999.9, "DAW audio is not ready yet." },
        { encoder, 1920, 1080, 60, 384000.1, "DAW audio is not ready yet." },
        { encoder, 1920, 1080, 60, std::nan (""), "DAW audio is not ready yet." },
        { encoder, 15, 720, 60, 48000.0, "Unsupported export format." },
        { encoder, 4097, 1080, 60, 48000.0, "Unsupported export format." },
        { encoder, 1920, 1080, 25, 48000.0, "Unsupported export format." },
    };

    for (const auto& c : cases)
    {
        VideoExporter exporter;
        EXPECT_FALSE (exporter.prepare (output, c.encoder, c.width, c.height, c.fps, c.rate, 0)) << c.text;
        EXPECT_EQ (exporter.getStatusMessage(), c.text);
        EXPECT_FALSE (exporter.busy.load());
        // A refusal is not a failed export: neither flag is set and the exporter can be prepared
        // again.
        EXPECT_FALSE (exporter.failed.load());
    }

    // A refused prepare must not leave a temporary folder behind.
    EXPECT_EQ (scratch.tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ExporterTest, PrepareAcceptsTheLimits)
{
    struct Case { int width, height, fps; double rate; };
    // The smallest and largest accepted sizes and rates, the exact counterparts of the values
    // refused above.
    const Case cases[] = { { 16, 16, 30, 8000.0 }, { 4096, 4096, 30, 384000.0 }, { 1920, 1080, 60, 44100.0 } };

    for (const auto& c : cases)
    {
        VideoExporter exporter;
        EXPECT_TRUE (exporter.prepare (output, encoder, c.width, c.height, c.fps, c.rate, 0));
        EXPECT_EQ (exporter.getStatusMessage(), "Video recording prepared");
        EXPECT_TRUE (exporter.busy.load());
        EXPECT_EQ (exporter.captureRate.load(), c.rate);
    }
}

TEST_F (ExporterTest, PrepareWhileBusyLeavesTheRunningExportAlone)
{
    VideoExporter exporter;
    ASSERT_TRUE (exporter.prepare (output, encoder, 1920, 1080, 60, 48000.0, 0));
    const auto folder = exporter.getTempFolder();

    // Valid arguments, so being busy is the one reason left to refuse. The status text changes,
    // but the folder, the target and the open recording stay those of the first export.
    EXPECT_FALSE (exporter.prepare (scratch.file ("other.mp4"), encoder, 1280, 720, 30, 44100.0, 0));
    EXPECT_EQ (exporter.getStatusMessage(), "FFmpeg is missing or an export is already running.");
    EXPECT_TRUE (exporter.busy.load());
    EXPECT_EQ (exporter.getTempFolder(), folder);
    EXPECT_EQ (exporter.getOutputFile(), output);
    EXPECT_TRUE (folder.getChildFile ("audio.wav").existsAsFile());
}

TEST_F (ExporterTest, SyncOffsetIsClamped)
{
    // Offsets are limited to 2,000 ms either way: 5000 becomes 2000, -2500 becomes -2000, and -250
    // passes unchanged.
    for (auto [given, stored] : { std::pair { 5000, 2000 }, { -2500, -2000 }, { -250, -250 } })
    {
        VideoExporter exporter;
        ASSERT_TRUE (exporter.prepare (output, encoder, 1920, 1080, 60, 48000.0, given));
        EXPECT_EQ (exporter.getSyncMs(), stored);
    }
}

TEST_F (ExporterTest, EveryExportGetsItsOwnPrivateFolder)
{
    VideoExporter exporter;
    juce::StringArray names;

    // cancel ends the first export and removes its folder, which lets the same exporter prepare a
    // second time and shows that the name is new for each export.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (exporter.prepare (output, encoder, 1920, 1080, 60, 48000.0, 0));
        const auto folder = exporter.getTempFolder();
        EXPECT_EQ (folder.getParentDirectory(), scratch.tmp);
        EXPECT_TRUE (std::regex_match (folder.getFileName().toStdString(), std::regex ("Korvanel-[0-9a-f]{32}")));

        struct stat info {};
        ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
        // Mode 0700 leaves access to the owner alone.
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_TRUE (folder.getChildFile ("audio.wav").existsAsFile());

        names.add (folder.getFileName());
        exporter.cancel ({}, false);
        EXPECT_FALSE (folder.exists());
    }

    EXPECT_NE (names[0], names[1]);
}

TEST_F (ExporterTest, PrivateFolderIsCreatedEvenUnderARestrictiveUmask)
{
    // This mask strips every permission bit from newly created files and folders, so a mode passed
    // to mkdir alone would end up as 0. The folder can reach 0700 only if its mode is set again
    // afterwards.
    const auto previous = ::umask (0777);
    const auto folder = createPrivateFolder (scratch.tmp, "Korvanel-");
    ::umask (previous);

    // Checked after the mask is restored. The mask applies to the whole process, and a failing
    // ASSERT would otherwise leave it in force for later tests.
    ASSERT_TRUE (folder.isDirectory());
    struct stat info {};
    ::stat (folder.getFullPathName().toRawUTF8(), &info);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

//==============================================================================
TEST_F (ExporterTest, CaptureStartedArmsOnlyAPreparedExport)
{
    // Walks through the states in which captureStarted must do nothing: idle, transferring and
    // failed. The fresh prepare at the end shows that the same exporter still starts once it is
    // ready.
    VideoExporter exporter;
    exporter.captureStarted();
    EXPECT_FALSE (exporter.recording.load());
    EXPECT_EQ (exporter.getStatusMessage(), "");

    ASSERT_TRUE (recordExport (exporter, output, encoder));
    exporter.captureStarted(); // after the recording was stopped: the transfer goes on
    EXPECT_FALSE (exporter.recording.load());
    EXPECT_EQ (exporter.getStatusMessage(), "Recording finished - rendering video ...");

    exporter.writeVideoChunk (3, "AAAA"); // out of order: fails the export
    ASSERT_TRUE (exporter.failed.load());
    const auto failure = exporter.getStatusMessage();
    exporter.captureStarted();
    EXPECT_FALSE (exporter.recording.load());
    EXPECT_EQ (exporter.getStatusMessage(), failure);

    ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
    exporter.captureStarted();
    EXPECT_TRUE (exporter.recording.load());
    EXPECT_EQ (exporter.getStatusMessage(), "Recording - keep the plugin window open and visible");
}

TEST_F (ExporterTest, CaptureWritesTwoChannelsFromMonoOrStereo)
{
    // A mono block is written to both channels. With stereo the second channel carries twice the
    // frequency, so swapped or duplicated channels would fail the sample check.
    for (int channels : { 1, 2 })
    {
        VideoExporter exporter;
        ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
        const auto wavFile = exporter.getTempFolder().getChildFile ("audio.wav");

        // A buffer with samples but no channels, offered once before and once after the start.
        // Together with the empty block it must leave the count at 0.
        juce::AudioBuffer<float> nothing (0, 64);
        exporter.captureAudio (nothing); // not recording yet
        exporter.captureStarted();
        exporter.captureAudio (nothing); // no channel: ignored
        juce::AudioBuffer<float> empty (channels, 0);
        exporter.captureAudio (empty);   // counted as zero samples
        EXPECT_EQ (exporter.capturedSamples.load(), 0);

        captureSine (exporter, channels, 4800, 48000.0, 100);
        EXPECT_EQ (exporter.capturedSamples.load(), 4800);
        // 4,800 samples at 48 kHz are 0.1 seconds. The file is read only after this stop, which
        // completes it.
        EXPECT_DOUBLE_EQ (exporter.stopCapture(), 0.1);

        auto reader = readWav (wavFile);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        ASSERT_EQ (reader->lengthInSamples, 4800);

        juce::AudioBuffer<float> read (2, 4800);
        reader->read (&read, 0, 4800, 0, true, true);
        const int second = channels == 1 ? 1 : 2;

        // A step of 37 compares 130 positions spread over the file. The allowance of 1e-5 is well
        // above the rounding of 24-bit samples, whose step is about 1.2e-7.
        for (int i = 0; i < 4800; i += 37)
        {
            const auto expected0 = 0.25 * std::sin (i * 440.0 * juce::MathConstants<double>::twoPi / 48000.0);
            const auto expected1 = 0.25 * std::sin (i * second * 440.0 * juce::MathConstants<double>::twoPi / 48000.0);
            ASSERT_NEAR (read.getSample (0, i), expected0, 1.0e-5) << i;
            ASSERT_NEAR (read.getSample (1, i), expected1, 1.0e-5) << i;
        }
    }
}

TEST_F (ExporterTest, StopWithoutAudioDiscardsTheRecording)
{
    VideoExporter exporter;
    ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
    const auto folder = exporter.getTempFolder();

    // -1 means that there is no usable recording. Unlike the later failures, this one removes the
    // folder, as nothing in it is worth keeping.
    EXPECT_EQ (exporter.stopCapture(), -1.0);
    EXPECT_EQ (exporter.getStatusMessage(), discarded);
    EXPECT_FALSE (exporter.busy.load());
    EXPECT_TRUE (exporter.failed.load());
    EXPECT_FALSE (folder.exists());

    // Outside an export the stop changes nothing.
    exporter.setStatusMessage ("kept");
    EXPECT_EQ (exporter.stopCapture(), -1.0);
    EXPECT_EQ (exporter.getStatusMessage(), "kept");
}

TEST_F (ExporterTest, StopReportsTheRecordedSecondsAgainAndAgain)
{
    VideoExporter exporter;
    ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
    exporter.captureStarted();
    captureSine (exporter, 2, 96000, 48000.0);

    // 96,000 samples at 48 kHz give 2 seconds.
    EXPECT_DOUBLE_EQ (exporter.stopCapture(), 2.0);
    auto reader = readWav (exporter.getTempFolder().getChildFile ("audio.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 96000);
    reader.reset();

    exporter.setStatusMessage ("Encoding video ... segment 1");
    // A second stop during the transfer returns the same length and sets the status text again,
    // without ending the export.
    EXPECT_DOUBLE_EQ (exporter.stopCapture(), 2.0);
    EXPECT_EQ (exporter.getStatusMessage(), "Recording finished - rendering video ...");
    EXPECT_TRUE (exporter.busy.load());
}

TEST_F (ExporterTest, ABlockLargerThanTheWriterBufferIsADropout)
{
    VideoExporter exporter;
    ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
    exporter.captureStarted();
    captureSine (exporter, 2, 4800, 48000.0);

    // One sample more than the buffer holds cannot fit however fast the writer empties it, so the
    // dropout does not depend on timing.
    juce::AudioBuffer<float> huge (2, VideoExporter::writerBufferSamples + 1);
    huge.clear();
    exporter.captureAudio (huge);
    EXPECT_TRUE (exporter.dropout.load());

    const auto folder = exporter.getTempFolder();
    // The 4,800 good samples before the dropout do not save the recording: it is discarded as a
    // whole.
    EXPECT_EQ (exporter.stopCapture(), -1.0);
    EXPECT_EQ (exporter.getStatusMessage(), discarded);
    EXPECT_FALSE (folder.exists());
}

TEST_F (ExporterTest, AStopRacingTheAudioThreadKeepsAGoodRecording)
{
    VideoExporter exporter;

    // Repeated because the outcome depends on how the two threads interleave. The wait below ends
    // after 4,096 to 28,672 samples depending on the round, so the stop meets the writer at
    // different fill levels.
    for (int round = 0; round < 40; ++round)
    {
        ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
        exporter.captureStarted();
        const auto wavFile = exporter.getTempFolder().getChildFile ("audio.wav");

        std::atomic<bool> running { true };
        // Fast, but paced: an unpaced feed outruns the WAV writer thread on a
        // loaded machine, which is a dropout and not the race looked at here.
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> block (2, 256);
            block.clear();

            while (running.load())
            {
                exporter.captureAudio (block);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        ASSERT_TRUE (waitUntil ([&] { return exporter.capturedSamples.load() >= 4096 * (round % 7 + 1); }));
        // The audio thread is still delivering blocks here and goes on until running is cleared,
        // so stopCapture has to shut out a call that may be in progress.
        const auto seconds = exporter.stopCapture();
        running.store (false);
        audio.join();

        ASSERT_GE (seconds, 0.0) << "round " << round << ": " << exporter.getStatusMessage();
        auto reader = readWav (wavFile);
        ASSERT_NE (reader, nullptr);
        // The counter is read after blocks have arrived past the stop. Equal numbers mean that
        // those blocks were neither counted nor written, and that no counted sample was lost.
        EXPECT_EQ (reader->lengthInSamples, exporter.capturedSamples.load());
        reader.reset();
        exporter.cancel ({}, false);
    }
}

TEST_F (ExporterTest, AudioThatNeverReachedTheDiskIsReported)
{
    VideoExporter exporter;
    ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
    const auto folder = exporter.getTempFolder();
    exporter.captureStarted();

    // Files of this process may grow to 64 KiB only: the writer thread's disk
    // writes fail partway through the recording.
    rlimit previous {};
    ::getrlimit (RLIMIT_FSIZE, &previous);
    // Exceeding the file limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, which is the case wanted here.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, so the process can raise it again afterwards without special
    // rights.
    small.rlim_cur = 65536;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    // 20 x 4,800 stereo samples of 3 bytes come to 576,000 bytes, well above the limit of 65,536.
    // The pauses let the writer thread keep up, so the buffer itself does not overflow.
    for (int i = 0; i < 20; ++i)
    {
        captureSine (exporter, 2, 4800, 48000.0);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    const auto seconds = exporter.stopCapture();
    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    // With no dropout on record, the stop has to notice by itself that the file is short.
    EXPECT_FALSE (exporter.dropout.load());
    EXPECT_EQ (seconds, -1.0);
    EXPECT_EQ (exporter.getStatusMessage(), discarded);
    EXPECT_FALSE (folder.exists());
}

//==============================================================================
TEST_F (ExporterTest, CancelEndsABusyExportAndRemovesItsFolder)
{
    // An empty message gives the default text. The last row cancels after the stop, with a segment
    // already open.
    struct Case { const char* message; const char* shown; bool duringTransfer; };
    const Case cases[] = { { "", "Export cancelled.", false },
                           { "Stopped by the page", "Stopped by the page", false },
                           { "", "Export cancelled.", true } };

    for (const auto& c : cases)
    {
        VideoExporter exporter;
        ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
        exporter.captureStarted();
        captureSine (exporter, 2, 4800, 48000.0);

        if (c.duringTransfer)
        {
            ASSERT_GE (exporter.stopCapture(), 0.0);
            ASSERT_TRUE (exporter.writeVideoChunk (0, "AAAA"));
        }

        const auto folder = exporter.getTempFolder();
        exporter.cancel (c.message, false);
        EXPECT_EQ (exporter.getStatusMessage(), c.shown);
        EXPECT_FALSE (exporter.busy.load());
        EXPECT_FALSE (exporter.recording.load());
        // cancelling stays set after the call has returned.
        EXPECT_TRUE (exporter.cancelling.load());
        EXPECT_FALSE (folder.exists());

        // Audio arriving after the cancel must not be counted or written, so the number stays at
        // 4,800.
        captureSine (exporter, 2, 480, 48000.0);
        EXPECT_EQ (exporter.capturedSamples.load(), 4800);
    }
}

TEST_F (ExporterTest, CancelAfterAFailureKeepsItsTextAndFolder)
{
    VideoExporter exporter;
    ASSERT_TRUE (recordExport (exporter, output, encoder));
    EXPECT_FALSE (exporter.writeVideoChunk (1, "AAAA"));
    const auto failure = exporter.getStatusMessage();
    EXPECT_EQ (failure, failedWith (exporter, "Video transfer out of order (segment 1)."));

    // The export has already failed and is no longer busy, so there is nothing to cancel. The
    // reason and the recorded audio stay available to the user.
    exporter.cancel ({}, false);
    EXPECT_EQ (exporter.getStatusMessage(), failure);
    EXPECT_TRUE (exporter.getTempFolder().getChildFile ("audio.wav").existsAsFile());
}

//==============================================================================
TEST_F (ExporterTest, AClosedSegmentQueuesOneEncodeAndMovesOn)
{
    VideoExporter exporter;
    // The delay of 0.3 seconds keeps the first encode running long enough to see the queued job
    // and the frame file.
    const auto slow = scratch.fakeEncoder ("slow", "sleep 0.3; printf 'h264' > \"$out\"");
    ASSERT_TRUE (recordExport (exporter, output, slow));

    const auto frames = someBytes (3000);
    // 1,000 bytes are 333 groups of three and one byte over, so this chunk ends in padding. That
    // is allowed because each chunk is decoded on its own and its bytes are appended.
    ASSERT_TRUE (exporter.writeVideoChunk (0, toBase64 (juce::MemoryBlock (frames.getData(), 1000))));
    ASSERT_TRUE (exporter.writeVideoChunk (0, toBase64 (juce::MemoryBlock (frames.begin() + 1000, 2000))));
    EXPECT_TRUE (exporter.endSegment (0, 300, 3000));
    EXPECT_EQ (exporter.queuedJobs.load(), 1);

    // The frame file holds the bytes as sent until its encode is done.
    EXPECT_EQ (exporter.getSegmentFile (0, "mjpeg").getFileName(), "seg_00000.mjpeg");
    juce::MemoryBlock written;
    exporter.getSegmentFile (0, "mjpeg").loadFileAsData (written);
    EXPECT_EQ (written, frames);

    // Segment 1 is accepted once segment 0 has been closed, without waiting for its encode.
    EXPECT_TRUE (exporter.writeVideoChunk (1, toBase64 (someBytes (10))));
    EXPECT_TRUE (waitUntil ([&] { return exporter.queuedJobs.load() == 0; }));
    // The status counts segments from 1, while the file names and the transfer messages count from
    // 0: this is seg_00000.
    EXPECT_EQ (exporter.getStatusMessage(), "Encoding video ... segment 1");
    EXPECT_FALSE (exporter.getSegmentFile (0, "mjpeg").exists());
    EXPECT_FALSE (exporter.getSegmentFile (0, "h264").exists());
    // The encoded segment is appended to video.h264 and then deleted, so finished segments take up
    // space only once.
    EXPECT_EQ (exporter.getTempFolder().getChildFile ("video.h264").loadFileAsString(), "h264");
    // Five digits is the minimum width; a larger number is not cut short.
    EXPECT_EQ (exporter.getSegmentFile (123456, "h264").getFileName(), "seg_123456.h264");
}

TEST_F (ExporterTest, ChunkSizeLimit)
{
    VideoExporter exporter;
    ASSERT_TRUE (recordExport (exporter, output, encoder));
    const auto before = exporter.getStatusMessage();

    // A chunk of exactly the permitted length passes. One character more, or a negative segment
    // number, is turned down without failing the export, unlike the errors of the next test.
    EXPECT_TRUE (exporter.writeVideoChunk (0, juce::String::repeatedString ("AAAA", VideoExporter::maxChunkCharacters / 4)));
    EXPECT_FALSE (exporter.writeVideoChunk (0, juce::String::repeatedString ("A", VideoExporter::maxChunkCharacters + 1)));
    EXPECT_FALSE (exporter.writeVideoChunk (-1, "AAAA"));
    EXPECT_EQ (exporter.getStatusMessage(), before);
    EXPECT_FALSE (exporter.failed.load());
}

TEST_F (ExporterTest, TransferErrorsFailTheExportWithTheirText)
{
    struct Case
    {
        const char* name;
        // The steps are joined with &&, so a sequence ends at the first refusal. The expected text
        // shows that it was the intended step that failed.
        std::function<bool (VideoExporter&)> steps;
        juce::String text;
    };

    // Two rows need a closer look. In "QR==" the second character leaves the bits 0001 beyond the
    // single byte, and left-over bits must be 0. With a segment still open the counts agree, 300
    // of 300, yet finish fails, because the data of segment 1 was not closed by endSegment.
    const Case cases[] = {
        { "chunk for segment 1 while 0 is open",
          [] (VideoExporter& e) { return e.writeVideoChunk (0, "AAAA") && e.writeVideoChunk (1, "AAAA"); },
          "Video transfer out of order (segment 1)." },
        { "first chunk not for segment 0",
          [] (VideoExporter& e) { return e.writeVideoChunk (2, "AAAA"); },
          "Video transfer out of order (segment 2)." },
        { "line break", [] (VideoExporter& e) { return e.writeVideoChunk (0, "AAAA\nAAAA"); }, "Corrupt video data received." },
        { "outside the alphabet", [] (VideoExporter& e) { return e.writeVideoChunk (0, "AA*A"); }, "Corrupt video data received." },
        { "url-safe alphabet", [] (VideoExporter& e) { return e.writeVideoChunk (0, "AA-_"); }, "Corrupt video data received." },
        { "padding inside", [] (VideoExporter& e) { return e.writeVideoChunk (0, "AA==AAAA"); }, "Corrupt video data received." },
        { "length not a multiple of four", [] (VideoExporter& e) { return e.writeVideoChunk (0, "AAAAA"); }, "Corrupt video data received." },
        { "bits left over in the padded group", [] (VideoExporter& e) { return e.writeVideoChunk (0, "QR=="); }, "Corrupt video data received." },
        { "one byte missing",
          [] (VideoExporter& e) { return e.writeVideoChunk (0, toBase64 (someBytes (1000))) && e.endSegment (0, 300, 1001); },
          "Video transfer incomplete (segment 0: 1000 of 1001 bytes)." },
        { "end of a segment that is not open",
          [] (VideoExporter& e) { return e.writeVideoChunk (0, toBase64 (someBytes (1000))) && e.endSegment (1, 300, 1000); },
          "Video transfer incomplete (segment 1: 1000 of 1000 bytes)." },
        { "no frames",
          [] (VideoExporter& e) { return e.writeVideoChunk (0, toBase64 (someBytes (1000))) && e.endSegment (0, 0, 1000); },
          "Video transfer incomplete (segment 0: 1000 of 1000 bytes)." },
        { "one frame more than sent",
          [] (VideoExporter& e)
          { return sendSegment (e, 0, someBytes (100), 300) && sendSegment (e, 1, someBytes (100), 300) && e.finish (2, 601); },
          "Frame count mismatch (received 600 of 601 frames)." },
        { "a segment still open",
          [] (VideoExporter& e) { return sendSegment (e, 0, someBytes (100), 300) && e.writeVideoChunk (1, "AAAA") && e.finish (1, 300); },
          "Frame count mismatch (received 300 of 300 frames)." },
    };

    for (const auto& c : cases)
    {
        VideoExporter exporter;
        ASSERT_TRUE (recordExport (exporter, output, encoder)) << c.name;
        const auto folder = exporter.getTempFolder();

        EXPECT_FALSE (c.steps (exporter)) << c.name;
        EXPECT_EQ (exporter.getStatusMessage(), failedWith (exporter, c.text)) << c.name;
        EXPECT_TRUE (exporter.failed.load()) << c.name;
        EXPECT_FALSE (exporter.busy.load()) << c.name;
        // The recording outlives a transfer error, which is why the message names the folder.
        EXPECT_TRUE (folder.getChildFile ("audio.wav").existsAsFile()) << c.name;

        // Later transfer commands are refused without touching the text.
        EXPECT_FALSE (exporter.writeVideoChunk (0, "AAAA"));
        EXPECT_FALSE (exporter.endSegment (0, 1, 3));
        EXPECT_FALSE (exporter.finish (0, 0));
        EXPECT_EQ (exporter.getStatusMessage(), failedWith (exporter, c.text)) << c.name;
    }
}

TEST_F (ExporterTest, FramesAreAcceptedOnlyBetweenStopAndFinish)
{
    VideoExporter exporter;
    ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 48000.0, 0));
    // Before the stop a chunk is turned down without failing the export, so the recording can
    // carry on.
    EXPECT_FALSE (exporter.writeVideoChunk (0, "AAAA")); // prepared, not yet recorded
    exporter.captureStarted();
    captureSine (exporter, 2, 4800, 48000.0);
    EXPECT_FALSE (exporter.writeVideoChunk (0, "AAAA")); // still recording
    EXPECT_EQ (exporter.getStatusMessage(), "Recording - keep the plugin window open and visible");
    ASSERT_GE (exporter.stopCapture(), 0.0);

    ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));
    ASSERT_TRUE (exporter.finish (1, 10));
    // finish works once. After it, chunks and segment ends are refused too, but the export already
    // under way still completes.
    EXPECT_FALSE (exporter.finish (1, 10));
    EXPECT_FALSE (exporter.writeVideoChunk (1, "AAAA"));
    EXPECT_FALSE (exporter.endSegment (1, 1, 3));

    ASSERT_TRUE (waitUntil ([&] { return ! exporter.busy.load(); }));
    EXPECT_EQ (exporter.getStatusMessage(), "Saved: " + output.getFullPathName());
}

//==============================================================================
TEST_F (ExporterTest, EncoderRunsGetTheirExactArgumentLists)
{
    VideoExporter exporter;
    // 60 frames per second and an offset of -250 ms. These two show up below as the frame rate
    // arguments and as "-ss 0.250".
    ASSERT_TRUE (recordExport (exporter, output, encoder, 60, 48000.0, 0.5, -250));
    const auto folder = exporter.getTempFolder();
    ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 4500));
    ASSERT_TRUE (exporter.finish (1, 4500));
    ASSERT_TRUE (waitUntil ([&] { return ! exporter.busy.load(); }));

    const auto path = [&] (const juce::String& name) { return folder.getChildFile (name).getFullPathName(); };
    const auto runs = scratch.loggedRuns();
    ASSERT_EQ (runs.size(), 2);

    // The filter converts the frames to BT.709 with limited range, and the colour options near the
    // end label the stream to match. Changing one without the other would make players show wrong
    // colours.
    const juce::StringArray segmentRun {
        encoder.getFullPathName(),
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "mjpeg", "-framerate", "60", "-i", path ("seg_00000.mjpeg"),
        "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
        "-an",
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "17", "-profile:v", "high", "-level:v", "4.2",
        "-maxrate", "50M", "-bufsize", "100M", "-pix_fmt", "yuv420p", "-bf", "0",
        "-g", "60", "-r", "60",
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
        "-f", "h264", path ("seg_00000.h264") };

    // Options in front of an input apply to that input alone, so "-ss" shifts the audio and not
    // the video. Raw H.264 carries no timestamps, hence the repeated frame rate. apad extends the
    // sound without end, and "-t" stops it at 4500 / 60 = 75 seconds.
    const juce::StringArray finalRun {
        encoder.getFullPathName(),
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "h264", "-framerate", "60", "-i", path ("video.h264"),
        "-ss", "0.250", "-i", path ("audio.wav"),
        "-map", "0:v:0", "-map", "1:a:0",
        "-af", "apad", "-c:a", "aac", "-b:a", "192k",
        "-t", "75.000000",
        "-c:v", "copy", "-movflags", "+faststart", "-f", "mp4", scratch.file ("clip.korvanel-partial.mp4").getFullPathName() };

    // The logged list starts with the script's own path ($0 is not logged), so
    // it is compared from the first argument on.
    auto withoutProgram = [] (juce::StringArray list) { list.remove (0); return list; };
    EXPECT_EQ (runs[0], withoutProgram (segmentRun));
    EXPECT_EQ (runs[1], withoutProgram (finalRun));
    // Checks the program path at position 0, which the logged lists cannot show.
    EXPECT_EQ (makeSegmentArguments (encoder, folder.getChildFile ("seg_00000.mjpeg"), folder.getChildFile ("seg_00000.h264"), 60)[0],
               encoder.getFullPathName());
}

TEST_F (ExporterTest, NumbersOfTheFinalRunIgnoreTheLocale)
{
    CommaLocale comma (scratch.file ("locales"));

    if (! comma.active)
        GTEST_SKIP() << "no de_DE locale sources (Debian package locales)";

    // Proves that the comma locale is in force. Otherwise the points expected below would say
    // nothing about locale handling.
    char probe[16];
    std::snprintf (probe, sizeof (probe), "%.1f", 0.5);
    EXPECT_STREQ (probe, "0,5");

    // A later sound is delayed, an earlier one starts into the recording.
    struct Case { int syncMs, frames, fps; const char* shift; const char* offset; const char* duration; };
    // The duration is frames divided by frame rate with six decimals: 1 / 60 gives 0.016667 and 7
    // / 30 gives 0.233333. An offset of 0 takes the "-itsoffset" form.
    const Case cases[] = { { 0, 300, 30, "-itsoffset", "0.000", "10.000000" },
                           { 250, 1, 60, "-itsoffset", "0.250", "0.016667" },
                           { -1500, 4500, 60, "-ss", "1.500", "75.000000" },
                           { 2000, 7, 30, "-itsoffset", "2.000", "0.233333" } };

    for (const auto& c : cases)
    {
        // The paths are left empty because only the numbers and their places in the list matter
        // here.
        const auto list = makeFinalArguments (encoder, {}, {}, {}, c.fps, c.syncMs, c.frames);
        const auto shift = list.indexOf (c.shift);
        ASSERT_GE (shift, 0) << c.shift;
        EXPECT_EQ (list[shift + 1], c.offset);
        EXPECT_EQ (list[shift + 2], "-i");
        // The two ways of shifting exclude each other, so the other option must be absent.
        EXPECT_EQ (list.indexOf (juce::String (c.shift) == "-ss" ? "-itsoffset" : "-ss"), -1);
        EXPECT_EQ (list[list.indexOf ("-t") + 1], c.duration);
    }
}

TEST_F (ExporterTest, EncoderFailuresFailTheExport)
{
    const auto longMessage = juce::String::repeatedString ("0123456789", 100);
    const auto vanishing = scratch.fakeEncoder ("vanishing", "printf 'h264' > \"$out\"");

    struct Case
    {
        const char* name;
        juce::File encoder;
        // Runs after recordExport, because prepare refuses an encoder that is missing. Deleting
        // the script at this point makes the failure occur when the segment run is started.
        std::function<void()> afterPrepare;
        juce::String text;
    };

    // The message of 1,000 characters is cut to 800. The crashing script writes its output first,
    // so the signal has to count even though a file exists, and "silent" shows the reverse: exit
    // code 0 without a file is a failure too.
    const Case cases[] = {
        { "exit code 1 with a long message",
          scratch.fakeEncoder ("fails", "printf '" + longMessage + "' >&2; exit 1"), {},
          "FFmpeg error (segment 1): " + longMessage.substring (0, 800) },
        { "killed by a signal",
          scratch.fakeEncoder ("crashes", "printf 'h264' > \"$out\"; ulimit -c 0; kill -s SEGV $$"), {},
          "FFmpeg error (segment 1): FFmpeg was terminated by signal 11." },
        { "cannot be started",
          vanishing, [&] { vanishing.deleteFile(); },
          "FFmpeg error (segment 1): FFmpeg could not be started." },
        { "no segment output",
          scratch.fakeEncoder ("silent", "exit 0"), {},
          "Could not read the encoded segment." },
    };

    for (const auto& c : cases)
    {
        VideoExporter exporter;
        ASSERT_TRUE (recordExport (exporter, output, c.encoder)) << c.name;

        if (c.afterPrepare)
            c.afterPrepare();

        ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));
        ASSERT_TRUE (waitUntil ([&] { return exporter.queuedJobs.load() == 0; }));

        EXPECT_EQ (exporter.getStatusMessage(), failedWith (exporter, c.text)) << c.name;
        EXPECT_TRUE (exporter.failed.load());
        EXPECT_FALSE (exporter.busy.load());
        // The frames of the failed segment are kept, whereas a successful encode deletes them.
        EXPECT_TRUE (exporter.getSegmentFile (0, "mjpeg").existsAsFile()) << c.name;
        EXPECT_FALSE (output.exists());
    }
}

TEST_F (ExporterTest, FinalStepFailures)
{
    const auto longMessage = juce::String::repeatedString ("abcdefghij", 90);
    // Segment runs succeed; the final run (the one with "-movflags") does `finalAction`.
    auto finalStep = [&] (const char* name, const juce::String& finalAction)
    {
        return scratch.fakeEncoder (name, "case \"$*\" in *movflags*) " + finalAction + " ;; *) printf 'h264' > \"$out\" ;; esac");
    };

    const auto blocked = scratch.file ("blocked.mp4");
    // create also makes the parent, so blocked.mp4 becomes a folder with a file in it, which a
    // finished video cannot replace.
    blocked.getChildFile ("inside").create();

    struct Case
    {
        const char* name;
        juce::File encoder;
        juce::File target;
        juce::String text;
        bool partialStays;
    };

    // The first two scripts write to the partial file before failing, to show that it is removed.
    // It stays only in the last row, where it is the finished video and the message tells the user
    // where to find it.
    const Case cases[] = {
        { "final run fails", finalStep ("final-fails", "printf 'x' > \"$out\"; printf '" + longMessage + "' >&2; exit 1"),
          output, "FFmpeg error: " + longMessage.substring (0, 800), false },
        { "final run crashes", finalStep ("final-crashes", "printf 'x' > \"$out\"; kill -s KILL $$"),
          output, "FFmpeg error: FFmpeg was terminated by signal 9.", false },
        { "no output file", finalStep ("final-silent", "exit 0"), output, "FFmpeg produced no output file.", false },
        { "target cannot be replaced", finalStep ("final-ok", "printf 'mp4' > \"$out\""), blocked,
          "Could not write " + blocked.getFullPathName() + " (file in use?). The video is "
              + scratch.file ("blocked.korvanel-partial.mp4").getFullPathName(), true },
    };

    for (const auto& c : cases)
    {
        VideoExporter exporter;
        ASSERT_TRUE (recordExport (exporter, c.target, c.encoder)) << c.name;
        ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));
        ASSERT_TRUE (exporter.finish (1, 10));
        ASSERT_TRUE (waitUntil ([&] { return ! exporter.busy.load(); })) << c.name;

        EXPECT_EQ (exporter.getStatusMessage(), failedWith (exporter, c.text)) << c.name;
        const auto partial = c.target.getSiblingFile (c.target.getFileNameWithoutExtension() + ".korvanel-partial.mp4");
        EXPECT_EQ (partial.existsAsFile(), c.partialStays) << c.name;
        EXPECT_TRUE (exporter.getTempFolder().getChildFile ("video.h264").existsAsFile()) << c.name;
        // Three rows share one target and thus one partial name, so anything left over must not
        // reach the next row.
        partial.deleteFile();
    }

    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
}

TEST_F (ExporterTest, ASavedExportLeavesOnlyTheChosenFile)
{
    output.replaceWithText ("old video");
    const auto partial = scratch.file ("clip.korvanel-partial.mp4");
    const auto victim = scratch.file ("victim.txt");
    victim.replaceWithText ("not to be overwritten");
    // Writing through this link would overwrite the victim file. The exporter therefore has to
    // remove whatever occupies the name before the encoder opens it.
    ASSERT_TRUE (victim.createSymbolicLink (partial, true)); // planted where the partial file goes

    VideoExporter exporter;
    const auto encoderWithData = scratch.fakeEncoder ("writes", "printf 'data' > \"$out\"");
    ASSERT_TRUE (recordExport (exporter, output, encoderWithData));
    const auto folder = exporter.getTempFolder();
    ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));
    ASSERT_TRUE (sendSegment (exporter, 1, someBytes (30), 5));
    ASSERT_TRUE (exporter.finish (2, 15));
    // finishing is set by the time finish returns, although the final run is still to come.
    EXPECT_TRUE (exporter.finishing.load());
    ASSERT_TRUE (waitUntil ([&] { return ! exporter.busy.load(); }));

    EXPECT_EQ (exporter.getStatusMessage(), "Saved: " + output.getFullPathName());
    EXPECT_EQ (output.loadFileAsString(), "data");
    EXPECT_FALSE (partial.exists());
    EXPECT_FALSE (partial.isSymbolicLink());
    EXPECT_EQ (victim.loadFileAsString(), "not to be overwritten");
    EXPECT_FALSE (folder.exists());

    // Once the video is saved there is nothing left to cancel, so neither form of the call may
    // change the text.
    exporter.cancel ("late", false);
    exporter.cancel ("late", true);
    EXPECT_EQ (exporter.getStatusMessage(), "Saved: " + output.getFullPathName());
}

//==============================================================================
TEST_F (ExporterTest, CancelKillsARunningEncoder)
{
    const auto pidFile = scratch.file ("pid");
    // exec replaces the shell with sleep, so the number written to the file is that of the process
    // the exporter has to end. The 30 seconds far exceed the 3 allowed below.
    const auto slow = scratch.fakeEncoder ("slow", "echo $$ > '" + pidFile.getFullPathName() + "'; exec sleep 30");

    for (bool finalStep : { false, true })
    {
        pidFile.deleteFile();
        VideoExporter exporter;
        const auto encoderToUse = finalStep ? scratch.fakeEncoder ("slow-final",
                                                                  "case \"$*\" in *movflags*) printf 'x' > \"$out\"; echo $$ > '"
                                                                      + pidFile.getFullPathName() + "'; exec sleep 30 ;; *) printf 'h264' > \"$out\" ;; esac")
                                            : slow;
        ASSERT_TRUE (recordExport (exporter, output, encoderToUse));
        const auto folder = exporter.getTempFolder();
        ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));

        if (finalStep)
        {
            ASSERT_TRUE (exporter.finish (1, 10));
        }

        // The shell creates the file before it writes the number, so the wait is for text and not
        // for the file.
        ASSERT_TRUE (waitUntil ([&] { return pidFile.loadFileAsString().trim().isNotEmpty(); }));
        const int pid = pidFile.loadFileAsString().trim().getIntValue();
        ASSERT_TRUE (processIsAlive (pid));

        if (finalStep)
        {
            // Once finish has been called, a cancel with false leaves the final run going. Passing
            // true below is what stops it.
            exporter.cancel ({}, false); // the final step goes on
            EXPECT_TRUE (exporter.busy.load());
            EXPECT_TRUE (processIsAlive (pid));
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        exporter.cancel ("Stopped", finalStep);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
        // Checked without waiting: by the time cancel returns, the process must be gone.
        EXPECT_FALSE (processIsAlive (pid));
        EXPECT_EQ (exporter.getStatusMessage(), "Stopped");
        EXPECT_FALSE (folder.exists());
        EXPECT_FALSE (scratch.file ("clip.korvanel-partial.mp4").exists());
        EXPECT_FALSE (output.exists());
    }
}

TEST_F (ExporterTest, ACancelJustAfterTheEncoderStartsStillEndsIt)
{
    const auto pids = scratch.file ("pids");
    // Appends, because all rounds share one file. A round cancelled before the script got that far
    // leaves no line.
    const auto slow = scratch.fakeEncoder ("slow", "echo $$ >> '" + pids.getFullPathName() + "'; exec sleep 30");

    for (int round = 0; round < 12; ++round)
    {
        VideoExporter exporter;
        ASSERT_TRUE (recordExport (exporter, output, slow));
        ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));
        // Moves the cancel in steps of 0.4 ms, from 0 to 4.4 ms after the segment was sent, to
        // catch the encoder before, during and after its start.
        std::this_thread::sleep_for (std::chrono::microseconds (round * 400));
        const auto started = juce::Time::getMillisecondCounterHiRes();
        exporter.cancel ({}, false);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0) << "round " << round;
    }

    for (const auto& line : juce::StringArray::fromLines (pids.loadFileAsString()))
        if (line.isNotEmpty())
        {
            EXPECT_TRUE (waitUntil ([&] { return ! processIsAlive (line.getIntValue()); }, 2000)) << line;
        }
}

TEST_F (ExporterTest, AFailureDuringAnEncodeStopsItAndANewExportStartsClean)
{
    const auto pidFile = scratch.file ("pid");
    const auto slow = scratch.fakeEncoder ("slow", "echo $$ > '" + pidFile.getFullPathName() + "'; exec sleep 30");

    VideoExporter exporter;
    ASSERT_TRUE (recordExport (exporter, output, slow));
    const auto oldFolder = exporter.getTempFolder();
    ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));
    ASSERT_TRUE (waitUntil ([&] { return pidFile.loadFileAsString().trim().isNotEmpty(); }));
    const int pid = pidFile.loadFileAsString().trim().getIntValue();

    // The error comes from the transfer while segment 0 is still being encoded. The encoder is
    // stopped, but its forced end must not replace the transfer error in the status text.
    EXPECT_FALSE (exporter.writeVideoChunk (5, "AAAA"));
    const auto failure = failedWith (exporter, "Video transfer out of order (segment 5).");
    EXPECT_TRUE (waitUntil ([&] { return ! processIsAlive (pid) && exporter.queuedJobs.load() == 0; }));
    EXPECT_EQ (exporter.getStatusMessage(), failure);

    ASSERT_TRUE (recordExport (exporter, output, encoder));
    EXPECT_NE (exporter.getTempFolder(), oldFolder);
    // The failed export's folder stays as it was, and the new one starts in its own folder without
    // the old video data.
    EXPECT_TRUE (oldFolder.getChildFile ("seg_00000.mjpeg").existsAsFile());
    EXPECT_FALSE (exporter.getTempFolder().getChildFile ("video.h264").exists());
}

TEST_F (ExporterTest, DestroyingTheExporterEndsARunningEncoder)
{
    const auto pidFile = scratch.file ("pid");
    const auto slow = scratch.fakeEncoder ("slow", "echo $$ > '" + pidFile.getFullPathName() + "'; exec sleep 30");
    auto exporter = std::make_unique<VideoExporter>();
    ASSERT_TRUE (recordExport (*exporter, output, slow));
    const auto folder = exporter->getTempFolder();
    ASSERT_TRUE (sendSegment (*exporter, 0, someBytes (30), 10));
    // Called while segment 0 is still encoding. Destruction has to end the export even after
    // finish, the point from which a cancel with false no longer does.
    ASSERT_TRUE (exporter->finish (1, 10));
    ASSERT_TRUE (waitUntil ([&] { return pidFile.loadFileAsString().trim().isNotEmpty(); }));
    const int pid = pidFile.loadFileAsString().trim().getIntValue();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    exporter.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
    // The destructor must not return before the encoder has ended, since the folder it writes to
    // is removed as well.
    EXPECT_FALSE (processIsAlive (pid));
    EXPECT_FALSE (folder.exists());
}

TEST_F (ExporterTest, StatusFieldsOfTheHostEvent)
{
    VideoExporter exporter;
    ASSERT_TRUE (exporter.prepare (output, encoder, 64, 48, 30, 44100.0, 0));
    exporter.captureStarted();
    captureSine (exporter, 2, 1000, 44100.0);

    juce::DynamicObject host;
    // A property that is already there must stay in front, as the exporter's fields are appended
    // to an event others have begun.
    host.setProperty ("first", 1);
    exporter.addStatusTo (host);
    const auto& properties = host.getProperties();

    ASSERT_EQ (properties.size(), 6);
    const char* names[] = { "first", "exportBusy", "exportMessage", "captureSamples", "captureRate", "exportQueued" };

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (properties.getName (i).toString(), names[i]);

    EXPECT_TRUE ((bool) host.getProperty ("exportBusy"));
    EXPECT_EQ (host.getProperty ("exportMessage").toString(), "Recording - keep the plugin window open and visible");
    // The count is sent as a double although it is a whole number, while exportQueued below is
    // read as an int.
    EXPECT_TRUE (host.getProperty ("captureSamples").isDouble());
    EXPECT_EQ ((double) host.getProperty ("captureSamples"), 1000.0);
    EXPECT_EQ ((double) host.getProperty ("captureRate"), 44100.0);
    EXPECT_EQ ((int) host.getProperty ("exportQueued"), 0);
}
