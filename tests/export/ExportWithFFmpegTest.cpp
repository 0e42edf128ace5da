/*
 * The first test plays the page's part against a real editor and processor: it prepares the
 * exporter, records a tone with a pause, sends JPEG segments as commands and finishes the export,
 * in that order. It then examines the MP4 through ffprobe's JSON, through the sound decoded back
 * to a WAV file, and through the order of the boxes in the raw bytes. The pause in the tone is
 * what ties the decoded sound to recording time, so a wrong sync offset shows up as sound or
 * silence in the wrong place. The second test drives a VideoExporter directly with bytes that are
 * no images and checks how the failure is reported.
 */
#include "EditorTestHarness.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
// Both paths are set at build time and may name nothing on the machine that runs the tests; SetUp
// checks for that.
const juce::File ffmpeg (KORVANEL_FFMPEG);
const juce::File ffprobe (KORVANEL_FFPROBE);

// Gives a void var if ffprobe can't start or prints no valid JSON. Indexing a void var gives
// another void var, so the caller's isObject checks fail cleanly.
juce::var probe (const juce::File& file)
{
    juce::ChildProcess process;

    // `-count_frames` makes ffprobe decode the streams and fill in nb_read_frames, which the test
    // compares with the frames sent. ChildProcess collects stderr along with stdout by default, so
    // `-v error` keeps log lines out of the JSON.
    if (! process.start (juce::StringArray { ffprobe.getFullPathName(), "-v", "error", "-count_frames",
                                             "-show_streams", "-show_format", "-of", "json", file.getFullPathName() }))
        return {};

    // Read before waiting: a child blocks once its output pipe is full, so waiting first could run
    // into the timeout.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return juce::JSON::parse (output);
}

// The first stream of that type, or a void var if there is none or the probe failed.
juce::var streamOfType (const juce::var& probed, const juce::String& type)
{
    if (auto* streams = probed["streams"].getArray())
        for (const auto& stream : *streams)
            if (stream["codec_type"].toString() == type)
                return stream;

    return {};
}

// Names of the file's top-level boxes in order.
juce::StringArray topLevelBoxes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    juce::StringArray names;
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    size_t position = 0;

    // A box starts with 8 bytes, a size and a four-character type. Fewer bytes than that at the
    // end are ignored, and an unreadable file gives an empty list.
    while (position + 8 <= bytes.getSize())
    {
        // The size is big-endian and counts the header too: bytes 00 00 00 20 mean 32, so the next
        // box starts 32 bytes after this one. Widening before the shift keeps a high first byte
        // from overflowing an int.
        uint64_t size = ((uint64_t) data[position] << 24) | ((uint64_t) data[position + 1] << 16)
                      | ((uint64_t) data[position + 2] << 8) | data[position + 3];
        names.add (juce::String ((const char*) data + position + 4, 4));

        // A size of 1 means that the real size is in the 8 bytes after the type, as used for boxes
        // too large for 32 bits.
        if (size == 1 && position + 16 <= bytes.getSize())
        {
            size = 0;

            for (int i = 0; i < 8; ++i)
                size = (size << 8) | data[position + 8 + (size_t) i];
        }

        // A size below the header's own 8 bytes can't lead to a next box, and 0, which means "up
        // to the end of the file", would loop here forever. The box's name is already in the list
        // by then.
        if (size < 8)
            break;

        position += size;
    }

    return names;
}

// The file's sound, decoded with silence before a delayed start, so that
// sample 0 is the file's time 0.
juce::AudioBuffer<float> decodeSound (const juce::File& mp4, const juce::File& scratchWav, double& rate)
{
    juce::ChildProcess decoder;

    // `-y` lets each case overwrite the WAV file of the case before. Float samples keep the levels
    // free of integer rounding.
    if (! decoder.start (juce::StringArray { ffmpeg.getFullPathName(), "-v", "error", "-y", "-i", mp4.getFullPathName(),
                                             "-vn", "-af", "aresample=async=1:first_pts=0", "-c:a", "pcm_f32le",
                                             scratchWav.getFullPathName() }))
        return {};

    // Nobody reads the decoder's output, which `-v error` keeps short enough not to fill the pipe.
    decoder.waitForProcessToFinish (60000);
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and `true` has the stream deleted if no reader can be
    // made, for instance because the decoder wrote no file. `rate` is left unchanged in that case.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (scratchWav), true));

    if (reader == nullptr)
        return {};

    rate = reader->sampleRate;
    juce::AudioBuffer<float> sound ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&sound, 0, sound.getNumSamples(), 0, true, true);
    return sound;
}

// RMS over both channels between two times.
double soundLevel (const juce::AudioBuffer<float>& sound, double rate, double from, double to)
{
    // `from` must not be negative, since it becomes an index into the buffer. The length is cut to
    // what the buffer holds.
    const int start = (int) (from * rate);
    const int count = juce::jmin ((int) ((to - from) * rate), sound.getNumSamples() - start);

    // A real RMS is never negative, so -1.0 can't be mistaken for a measured level.
    if (sound.getNumChannels() < 2 || count <= 0)
        return -1.0;

    // The squares are averaged, not the levels: channels at 0.3 and 0.4 give sqrt ((0.09 + 0.16) /
    // 2), about 0.354.
    return std::sqrt ((std::pow (sound.getRMSLevel (0, start, count), 2.0) + std::pow (sound.getRMSLevel (1, start, count), 2.0)) / 2.0);
}

struct ExportWithFFmpegTest : ::testing::Test
{
    // A skip in SetUp keeps the test body from running, so machines without the tools report a
    // skip and not a failure.
    void SetUp() override
    {
        if (! ffmpeg.existsAsFile() || ! ffprobe.existsAsFile())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    ExportScratch scratch;
};
} // namespace

TEST_F (ExportWithFFmpegTest, ACompleteExportGivesAStandardMp4)
{
    // The three cases cover no offset, sound delayed by 250 ms and sound moved 250 ms earlier. The
    // delayed one also uses mono input, 44.1 kHz and 60 fps.
    struct Case
    {
        int fps;
        double rate;
        int inputChannels;
        int syncMs;
        // One entry per segment. The sum sets the length of the export: 30 + 15 frames at 30 fps
        // are 1.5 s, 40 + 40 at 60 fps about 1.33 s.
        std::vector<int> segmentFrames;
        int width, height;
    };

    // The page sends at most 300 frames a segment; small segments keep this quick.
    const Case cases[] = { { 30, 48000.0, 2, 0, { 30, 15 }, 128, 72 },
                           { 60, 44100.0, 1, 250, { 40, 40 }, 96, 64 },
                           { 30, 48000.0, 2, -250, { 30, 15 }, 128, 72 } };

    // The recorded tone pauses between these two recording times, which marks
    // where the recording sits in the MP4.
    constexpr double gapStart = 0.6, gapEnd = 0.8;

    for (const auto& c : cases)
    {
        // A new harness for each case, so events and exporter state don't carry over.
        EditorHarness harness;
        auto& editor = *harness.editor;
        auto& processor = *harness.processor;
        harness.rememberEncoder (ffmpeg);
        processor.prepareToPlay (c.rate, 512);

        int totalFrames = 0;

        for (int frames : c.segmentFrames)
            totalFrames += frames;

        const double seconds = totalFrames / (double) c.fps;
        // The name depends on the frame rate alone, so the first and third cases ask for the same
        // one; the count of files further down must still be 1.
        const auto folder = scratch.file ("export-" + juce::String (c.fps));
        folder.createDirectory();
        const auto output = folder.getChildFile ("Korvanel.mp4");

        // Only the offered sizes pass beginExport; the small sizes that keep
        // this quick are prepared on the exporter itself.
        ASSERT_TRUE (processor.exporter.prepare (output, ffmpeg, c.width, c.height, c.fps, c.rate, c.syncMs));
        // Capture has to start before the first block, so that sample 0 of the tone is time 0 of
        // the recording and the pause falls where gapStart and gapEnd say.
        editor.captureStarted (EditorHarness::command ("captureStarted"));

        // The processor records every block it processes.
        juce::AudioBuffer<float> block (c.inputChannels, 512);
        juce::MidiBuffer midi;
        const int totalSamples = (int) std::ceil (seconds * c.rate);

        // Only whole blocks are sent, so the recording runs slightly past the picture: 72000
        // samples at 48 kHz take 141 blocks, which are 72192 samples. The length checks below
        // therefore also show that the surplus is cut.
        for (int done = 0; done < totalSamples; done += 512)
        {
            for (int channel = 0; channel < c.inputChannels; ++channel)
                for (int i = 0; i < 512; ++i)
                {
                    // Time runs on across blocks, which keeps the sine free of jumps at their
                    // borders. The block is refilled completely each time because processBlock
                    // works in place.
                    const double time = (done + i) / c.rate;
                    const bool paused = time >= gapStart && time < gapEnd;
                    block.setSample (channel, i, paused ? 0.0f : (float) (0.3 * std::sin (time * 330.0 * juce::MathConstants<double>::twoPi)));
                }

            processor.processBlock (block, midi);
        }

        editor.stopCapture (EditorHarness::command ("stopCapture"));
        // The latest event is the answer to stopCapture. Without a good recording the rest of the
        // test would mean nothing, so it ends here.
        ASSERT_TRUE ((bool) harness.events.back().value["ok"]) << harness.events.back().value["message"].toString();

        // The frames, each segment in two chunks, each command acknowledged.
        int firstFrame = 0;

        for (int segment = 0; segment < (int) c.segmentFrames.size(); ++segment)
        {
            // firstFrame continues the numbering from the segment before.
            const auto frames = jpegFrames (c.segmentFrames[(size_t) segment], c.width, c.height, firstFrame);
            firstFrame += c.segmentFrames[(size_t) segment];
            // The cut falls at a byte count, not at an image border, so a JPEG may be split
            // between the chunks. With an odd size the second chunk gets the extra byte.
            const auto half = frames.getSize() / 2;

            for (const auto& part : { juce::MemoryBlock (frames.getData(), half),
                                      juce::MemoryBlock (static_cast<const char*> (frames.getData()) + half, frames.getSize() - half) })
                editor.videoChunk (EditorHarness::command ("videoChunk", { { "seq", segment }, { "seg", segment }, { "data", toBase64 (part) } }));

            // The totals describe the whole segment: `bytes` is the size before base64, both
            // chunks together.
            editor.segmentEnd (EditorHarness::command ("segmentEnd", { { "seq", segment }, { "seg", segment },
                                                                        { "frames", c.segmentFrames[(size_t) segment] },
                                                                        { "bytes", (juce::int64) frames.getSize() } }));
        }

        for (const auto& event : harness.events)
            if (event.name == "chunkAck")
            {
                ASSERT_TRUE ((bool) event.value["ok"]) << event.value["message"].toString();
            }

        // Noted before finishing, because a successful export is expected to delete this folder.
        const auto tempFolder = processor.exporter.getTempFolder();
        editor.finishExport (EditorHarness::command ("finishExport", { { "segments", (int) c.segmentFrames.size() }, { "frames", totalFrames } }));
        // The export ends in the background, so the status and the files mean something only once
        // `busy` is false.
        ASSERT_TRUE (waitUntil ([&] { return ! processor.exporter.busy.load(); }, 60000));
        ASSERT_EQ (processor.exporter.getStatusMessage(), "Saved: " + output.getFullPathName());
        EXPECT_FALSE (tempFolder.exists());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // no partial file left

        const auto probed = probe (output);
        const auto video = streamOfType (probed, "video");
        const auto audio = streamOfType (probed, "audio");
        // Later checks read fields of both streams, so a missing one ends the test here.
        ASSERT_TRUE (video.isObject());
        ASSERT_TRUE (audio.isObject());

        EXPECT_EQ (video["codec_name"].toString(), "h264");
        EXPECT_EQ (video["profile"].toString(), "High");
        EXPECT_EQ (video["pix_fmt"].toString(), "yuv420p");
        EXPECT_EQ (video["color_space"].toString(), "bt709");
        EXPECT_EQ (video["color_primaries"].toString(), "bt709");
        EXPECT_EQ (video["color_transfer"].toString(), "bt709");
        // "tv" is ffprobe's name for limited range.
        EXPECT_EQ (video["color_range"].toString(), "tv");
        EXPECT_EQ ((int) video["width"], c.width);
        EXPECT_EQ ((int) video["height"], c.height);
        EXPECT_EQ (video["r_frame_rate"].toString(), juce::String (c.fps) + "/1");
        EXPECT_EQ (video["nb_read_frames"].toString().getIntValue(), totalFrames);
        // Half a frame of tolerance, about 17 ms at 30 fps, so a missing or extra frame is
        // noticed.
        EXPECT_NEAR (video["duration"].toString().getDoubleValue(), seconds, 0.5 / c.fps);

        EXPECT_EQ (audio["codec_name"].toString(), "aac");
        EXPECT_EQ (audio["sample_rate"].toString().getIntValue(), (int) c.rate);
        // Two channels even for the case with mono input.
        EXPECT_EQ ((int) audio["channels"], 2);
        // A positive offset delays the sound, a negative one starts it into
        // the recording; padded, the sound always ends with the picture.
        const double offset = c.syncMs / 1000.0;
        const auto audioStart = audio["start_time"].toString().getDoubleValue();
        // An offset of 250 ms expects a start at 0.25 s and one of -250 ms a start at 0. An AAC
        // frame holds 1024 samples, about 23 ms at 44.1 kHz, so the tolerance is a little over one
        // frame.
        EXPECT_NEAR (audioStart, juce::jmax (0.0, offset), 0.03);
        EXPECT_NEAR (audioStart + audio["duration"].toString().getDoubleValue(), seconds, 0.05);
        EXPECT_NEAR (probed["format"]["duration"].toString().getDoubleValue(), seconds, 0.05);

        // The captured sine (RMS 0.21) where the offset puts the recording,
        // with its pause moved by the offset; silence before a delayed sound
        // and after an earlier one.
        double decodedRate = 0.0;
        const auto sound = decodeSound (output, scratch.file ("decoded.wav"), decodedRate);
        // The span in which the recording is audible. At +250 ms it runs from 0.25 s to the end at
        // about 1.33 s; at -250 ms from 0 to 1.25 s of 1.5 s.
        const double toneFrom = juce::jmax (0.0, offset);
        const double toneTo = juce::jmin (seconds, seconds + offset);
        const double sine = 0.3 / std::sqrt (2.0);
        // Tone before the pause, silence in it, tone after it. At +250 ms the windows are 0.35 to
        // 0.80 s, 0.89 to 1.01 s and 1.10 to about 1.23 s. The margins keep small timing shifts
        // and the codec's smearing at the edges out of the levels.
        EXPECT_NEAR (soundLevel (sound, decodedRate, toneFrom + 0.1, gapStart + offset - 0.05), sine, 0.03) << c.syncMs;
        EXPECT_LT (soundLevel (sound, decodedRate, gapStart + offset + 0.04, gapEnd + offset - 0.04), 0.01) << c.syncMs;
        EXPECT_NEAR (soundLevel (sound, decodedRate, gapEnd + offset + 0.05, toneTo - 0.1), sine, 0.03) << c.syncMs;

        // At +250 ms the first 0.20 s must be silent, at -250 ms the stretch from 1.30 to 1.45 s.
        // Without an offset there is no padding to check.
        if (offset > 0)
        {
            EXPECT_LT (soundLevel (sound, decodedRate, 0.0, offset - 0.05), 0.01);
        }
        else if (offset < 0)
        {
            EXPECT_LT (soundLevel (sound, decodedRate, toneTo + 0.05, seconds - 0.05), 0.01);
        }

        const auto boxes = topLevelBoxes (output);
        // indexOf gives -1 for a missing name, which would satisfy the comparison below, so both
        // boxes must be present first.
        ASSERT_TRUE (boxes.contains ("moov") && boxes.contains ("mdat")) << boxes.joinIntoString (" ").toStdString();
        // With `moov` ahead of the media data, a player can start before it has the whole file.
        EXPECT_LT (boxes.indexOf ("moov"), boxes.indexOf ("mdat"));
    }
}

TEST_F (ExportWithFFmpegTest, CorruptFramesAreTheEncodersError)
{
    VideoExporter exporter;
    ASSERT_TRUE (recordExport (exporter, scratch.file ("broken.mp4"), ffmpeg, 30, 48000.0, 0.5, 0, 64, 48));
    // The segment is accepted, since its content is judged only when FFmpeg reads it; the error
    // arrives through the status afterwards.
    ASSERT_TRUE (sendSegment (exporter, 0, someBytes (5000), 10)); // bytes, but no JPEG images
    // The encoding job runs in the background, and the status is read once no job is left.
    ASSERT_TRUE (waitUntil ([&] { return exporter.queuedJobs.load() == 0; }, 30000));

    const auto status = exporter.getStatusMessage();
    // Segment index 0 appears as "segment 1", since the message counts from one. Only the start
    // and the end are compared, because the text between them is FFmpeg's own.
    EXPECT_TRUE (status.startsWith ("FFmpeg error (segment 1): ")) << status;
    EXPECT_TRUE (status.endsWith (" | Temp: " + exporter.getTempFolder().getFullPathName())) << status;
    // Unlike after a successful export, the received frames stay on disk, in the temp folder that
    // the message names.
    EXPECT_TRUE (exporter.getSegmentFile (0, "mjpeg").existsAsFile());
}
