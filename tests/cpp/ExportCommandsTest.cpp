/*
 * Checks the editor commands that export video, choose files and drive the standalone player. No
 * real dialog opens: a request lands in harness.dialogs, and the test answers it, late, repeatedly
 * or not at all, by calling the matching entry of harness.deliveries. What the page would receive
 * collects in harness.events. An export runs in a fixed order: a remembered encoder, beginExport,
 * a chosen file, captureStarted, audio blocks, stopCapture, the video segments, then finish or
 * cancel. Tests of player commands build a second harness of the standalone type, since the
 * plug-in ignores those commands.
 */
#include "EditorTestHarness.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
struct ExportCommandsTest : ::testing::Test
{
    // Order matters here: the encoder script is written into the scratch folder, so `scratch` has
    // to be built first, and being destroyed last it outlives the harness that uses its files.
    // Each test gets its own set.
    ExportScratch scratch;
    // A small script takes the place of ffmpeg and just writes a few bytes to the path in $out, so
    // the tests need no installed encoder.
    juce::File encoder = scratch.fakeEncoder ("ffmpeg", "printf 'h264' > \"$out\"");
    EditorHarness harness;

    // Only builds the message. Nothing starts until it is handed to the editor's method of the
    // same name.
    juce::var beginExport (int width, int height, int fps, int syncMs = 0)
    {
        return EditorHarness::command ("beginExport", { { "width", width }, { "height", height }, { "fps", fps }, { "syncMs", syncMs } });
    }
};
} // namespace

//==============================================================================
TEST_F (ExportCommandsTest, BeginExportChecksBeforeTheDialog)
{
    struct Case { bool encoderKnown; int width, height, fps; const char* notice; };
    // The first row is wrong in both ways and still gets the encoder notice, which fixes the order
    // of the two checks. Height 1081 shows that a size has to match exactly and is not rounded to
    // a format nearby.
    const Case cases[] = { { false, 1280, 1280, 60, "Select ffmpeg.exe in Export first." },
                           { false, 1920, 1080, 60, "Select ffmpeg.exe in Export first." },
                           { true, 1280, 1280, 60, "Unsupported export format." },
                           { true, 1920, 1081, 30, "Unsupported export format." } };

    for (const auto& c : cases)
    {
        harness.events.clear();

        if (c.encoderKnown)
            harness.rememberEncoder (encoder);
        else
            harness.encoderLocationFile().deleteFile();

        harness.editor->beginExport (beginExport (c.width, c.height, c.fps));
        ASSERT_EQ (harness.events.size(), 1u);
        EXPECT_EQ (harness.events[0].name, "notice");
        EXPECT_EQ (harness.events[0].value.toString(), c.notice);
        EXPECT_TRUE (harness.dialogs.empty());
    }
}

TEST_F (ExportCommandsTest, BeginExportOpensTheSaveDialogAndPreparesOnAChoice)
{
    harness.rememberEncoder (encoder);

    // All six sizes are accepted. No dialog is answered, so the exporter never becomes busy and
    // each further call may open another one.
    for (auto [width, height] : { std::pair { 1280, 720 }, { 1920, 1080 }, { 720, 1280 }, { 720, 720 }, { 1080, 1920 }, { 1080, 1080 } })
    {
        harness.editor->beginExport (beginExport (width, height, 30));
        EXPECT_TRUE (harness.events.empty());
    }

    ASSERT_EQ (harness.dialogs.size(), 6u);
    const auto& request = harness.dialogs.back();
    EXPECT_EQ (request.title, "Save MP4");
    EXPECT_EQ (request.patterns, "*.mp4");
    EXPECT_TRUE (request.save);
    EXPECT_EQ (request.start, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Korvanel.mp4"));

    // 25 fps becomes 60; the name gets the extension mp4.
    harness.editor->beginExport (beginExport (1080, 1080, 25, 5000));
    harness.deliveries.back() (scratch.file ("clip"));
    ASSERT_EQ (harness.events.size(), 1u);
    EXPECT_EQ (harness.events[0].name, "exportReady");
    EXPECT_EQ (juce::JSON::toString (harness.events[0].value, true), "{\"fps\": 60}");

    auto& exporter = harness.processor->exporter;
    EXPECT_TRUE (exporter.busy.load());
    EXPECT_EQ (exporter.getOutputFile(), scratch.file ("clip.mp4"));
    // The 5000 ms asked for are limited to 2000.
    EXPECT_EQ (exporter.getSyncMs(), 2000);

    // While busy the command is ignored.
    harness.editor->beginExport (beginExport (1920, 1080, 60));
    // Six from the loop and one from the 25 fps call: the refused command opened no dialog, and it
    // sent no notice either.
    EXPECT_EQ (harness.dialogs.size(), 7u);
    EXPECT_EQ (harness.events.size(), 1u);
    exporter.cancel ({}, true);
}

TEST_F (ExportCommandsTest, AnotherExtensionNeverReplacesAnExistingMp4Silently)
{
    harness.rememberEncoder (encoder);
    const auto existing = scratch.file ("clip.mp4");
    existing.replaceWithText ("earlier video");

    harness.editor->beginExport (beginExport (1920, 1080, 30));
    // The dialog could only ask about clip.mov, but the export would write clip.mp4, which exists.
    harness.deliveries.back() (scratch.file ("clip.mov"));

    // The dialog comes back on the name that would be written, for its own
    // overwrite question; nothing is prepared yet.
    ASSERT_EQ (harness.dialogs.size(), 2u);
    EXPECT_EQ (harness.dialogs[1].start, existing);
    EXPECT_EQ (harness.dialogs[1].title, "Save MP4");
    EXPECT_FALSE (harness.processor->exporter.busy.load());
    EXPECT_TRUE (harness.events.empty());

    // Now the chosen name is the one that will be written, so it is accepted although the file
    // exists. A further dialog here would never end.
    harness.deliveries.back() (existing);
    ASSERT_EQ (harness.events.size(), 1u);
    EXPECT_EQ (harness.events[0].name, "exportReady");
    EXPECT_EQ (harness.processor->exporter.getOutputFile(), existing);

    // A new name with another extension needs no second question.
    harness.processor->exporter.cancel ({}, true);
    harness.editor->beginExport (beginExport (1920, 1080, 30));
    harness.deliveries.back() (scratch.file ("fresh.mov"));
    EXPECT_EQ (harness.processor->exporter.getOutputFile(), scratch.file ("fresh.mp4"));
    harness.processor->exporter.cancel ({}, true);
}

TEST_F (ExportCommandsTest, TheSaveDialogsOutcomes)
{
    harness.rememberEncoder (encoder);

    // Cancelled: nothing happens.
    harness.editor->beginExport (beginExport (1920, 1080, 30));
    // An empty File is how a cancelled dialog reports.
    harness.deliveries.back() (juce::File());
    EXPECT_TRUE (harness.events.empty());
    EXPECT_FALSE (harness.processor->exporter.busy.load());

    // The encoder vanished meanwhile: the exporter's reason as a notice.
    harness.editor->beginExport (beginExport (1920, 1080, 30));
    // Removed after beginExport has passed its own encoder check, so the refusal has to come from
    // the second check, made when the file is chosen.
    encoder.deleteFile();
    harness.deliveries.back() (scratch.file ("clip.mp4"));
    ASSERT_EQ (harness.events.size(), 1u);
    EXPECT_EQ (harness.events[0].name, "notice");
    EXPECT_EQ (harness.events[0].value.toString(), "FFmpeg is missing or an export is already running.");

    // No usable sample rate.
    encoder = scratch.fakeEncoder ("ffmpeg", "exit 0");
    // With the encoder back in place, the refusal seen above cannot hide this one. The rate of 0
    // is what makes preparing fail.
    harness.processor->prepareToPlay (0.0, 512);
    harness.editor->beginExport (beginExport (1920, 1080, 30));
    harness.deliveries.back() (scratch.file ("clip.mp4"));
    // The events were not cleared, so the notice about the encoder is still at index 0 and the new
    // one is at 1.
    ASSERT_EQ (harness.events.size(), 2u);
    EXPECT_EQ (harness.events[1].value.toString(), "DAW audio is not ready yet.");
}

//==============================================================================
TEST_F (ExportCommandsTest, CaptureAndTransferCommandsAnswerThePage)
{
    harness.rememberEncoder (encoder);
    auto& editor = *harness.editor;
    auto& exporter = harness.processor->exporter;
    // Prints an event's value on one line. The index counts from the last clear of harness.events.
    auto json = [&] (size_t index) { return juce::JSON::toString (harness.events[index].value, true); };

    editor.stopCapture (EditorHarness::command ("stopCapture"));
    // A stop without a capture is answered as well, with ok false and 0 seconds, so the page is
    // not left waiting.
    EXPECT_EQ (harness.events.back().name, "captureDone");
    EXPECT_EQ (json (0), "{\"ok\": false, \"seconds\": 0.0, \"message\": \"\"}");

    editor.beginExport (beginExport (1920, 1080, 30));
    harness.deliveries.back() (scratch.file ("clip.mp4"));
    // Choosing the file only prepares the export; recording begins with this command.
    editor.captureStarted (EditorHarness::command ("captureStarted"));
    EXPECT_TRUE (exporter.recording.load());

    // The processor hands every block to the capture, playing or not.
    juce::AudioBuffer<float> block (2, 480);
    block.clear();
    juce::MidiBuffer midi;

    // 50 blocks of 480 samples are 24000, which at 48000 Hz is the half second reported by
    // captureDone below.
    for (int i = 0; i < 50; ++i)
        harness.processor->processBlock (block, midi);

    EXPECT_EQ (exporter.capturedSamples.load(), 24000);
    // Makes captureDone index 0 and the three acknowledgements 1 to 3.
    harness.events.clear();
    editor.stopCapture (EditorHarness::command ("stopCapture"));
    EXPECT_EQ (json (0), "{\"ok\": true, \"seconds\": 0.5, \"message\": \"Recording finished - rendering video ...\"}");

    const auto data = toBase64 (someBytes (12));
    editor.handleCommand (EditorHarness::command ("videoChunk", { { "seq", "s1" }, { "seg", 0 }, { "data", data } }));
    // The stated byte count matches the 12 bytes sent in the chunk before.
    editor.handleCommand (EditorHarness::command ("segmentEnd", { { "seq", 2 }, { "seg", 0 }, { "frames", 3 }, { "bytes", 12 } }));
    // Segment 0 has just been closed, so a chunk for segment 4 skips ahead and is refused. Its seq
    // comes back unchanged all the same.
    editor.handleCommand (EditorHarness::command ("videoChunk", { { "seq", 3.5 }, { "seg", 4 }, { "data", data } }));

    ASSERT_EQ (harness.events.size(), 4u);
    EXPECT_EQ (harness.events[1].name, "chunkAck");
    EXPECT_EQ (json (1), "{\"seq\": \"s1\", \"ok\": true, \"message\": \"\"}");
    EXPECT_EQ (json (2), "{\"seq\": 2, \"ok\": true, \"message\": \"\"}");
    EXPECT_EQ (harness.events[3].value["seq"], juce::var (3.5));
    EXPECT_FALSE ((bool) harness.events[3].value["ok"]);
    EXPECT_EQ (harness.events[3].value["message"].toString(), exporter.getStatusMessage());
    // Only the beginning is compared, because the temporary path that follows differs from run to
    // run.
    EXPECT_TRUE (exporter.getStatusMessage().startsWith ("Video transfer out of order (segment 4). | Temp: "));
}

TEST_F (ExportCommandsTest, FinishAndCancelCommands)
{
    harness.rememberEncoder (encoder);
    auto& editor = *harness.editor;
    auto& exporter = harness.processor->exporter;
    const auto output = scratch.file ("clip.mp4");

    // Recording and sending go straight to the exporter, which leaves finishExport as the one
    // editor command tried in this half.
    ASSERT_TRUE (recordExport (exporter, output, encoder));
    ASSERT_TRUE (sendSegment (exporter, 0, someBytes (30), 10));
    // The totals agree with what was sent: one segment of 10 frames.
    editor.finishExport (EditorHarness::command ("finishExport", { { "segments", 1 }, { "frames", 10 } }));
    EXPECT_TRUE (exporter.finishing.load());
    // Finishing goes on after the command has returned, so busy has to be polled. The cancel below
    // needs no wait: busy is already false when it returns.
    ASSERT_TRUE (waitUntil ([&] { return ! exporter.busy.load(); }));
    EXPECT_EQ (exporter.getStatusMessage(), "Saved: " + output.getFullPathName());
    EXPECT_TRUE (harness.events.empty());

    ASSERT_TRUE (recordExport (exporter, output, encoder));
    editor.cancelExport (EditorHarness::command ("cancelExport", { { "message", "Export stopped." } }));
    EXPECT_FALSE (exporter.busy.load());
    EXPECT_EQ (exporter.getStatusMessage(), "Export stopped.");
}

TEST_F (ExportCommandsTest, HostFieldsAndTheEncoderLocation)
{
    // Exists and is a regular file but may not be executed, so the mere presence of a file is not
    // enough.
    const auto notExecutable = scratch.file ("plain");
    notExecutable.replaceWithText ("x");

    struct Case { juce::String content; bool known; };
    // White space and line ends around the path are dropped. A bare "ffmpeg" is not looked up on
    // PATH, and a folder is refused although it exists.
    const Case cases[] = { { encoder.getFullPathName(), true },
                           { encoder.getFullPathName() + "\r\n", true },
                           { "  " + encoder.getFullPathName() + " \n\n", true },
                           { "", false },
                           { "   \n", false },
                           { "ffmpeg", false },
                           { scratch.file ("missing").getFullPathName(), false },
                           { scratch.root.getFullPathName(), false },
                           { notExecutable.getFullPathName(), false } };

    for (const auto& c : cases)
    {
        // The folder may not be there yet, and writing the location file needs it.
        harness.processor->dataFolder.createDirectory();
        harness.encoderLocationFile().replaceWithText (c.content);
        const auto host = harness.hostFields();
        EXPECT_EQ ((bool) host["ffmpeg"], c.known) << c.content;
        // What the page is told and what the editor would use have to agree in every case.
        EXPECT_EQ (VideoExporter::isUsableEncoder (harness.editor->getFFmpegFile()), c.known) << c.content;
    }

    harness.encoderLocationFile().deleteFile();
    EXPECT_EQ (harness.editor->getFFmpegFile(), juce::File());

    const auto host = harness.hostFields();
    const auto& names = host.getDynamicObject()->getProperties();
    // The order counts as well, as the loop below compares name by name.
    const char* expected[] = { "exportBusy", "exportMessage", "captureSamples", "captureRate", "exportQueued", "ffmpeg" };
    ASSERT_EQ (names.size(), 6);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (names.getName (i).toString(), expected[i]);
}

//==============================================================================
TEST_F (ExportCommandsTest, ChoosingTheEncoderRemembersItsPath)
{
    harness.editor->chooseFFmpeg (EditorHarness::command ("chooseFFmpeg"));
    ASSERT_EQ (harness.dialogs.size(), 1u);
    EXPECT_EQ (harness.dialogs[0].title, "Choose ffmpeg.exe");
    EXPECT_EQ (harness.dialogs[0].patterns, "ffmpeg.exe;ffmpeg");
    EXPECT_EQ (harness.dialogs[0].start, juce::File());
    EXPECT_FALSE (harness.dialogs[0].save);

    // Starts without a location file, so one found after a refused choice can only have been
    // written by that choice.
    harness.encoderLocationFile().deleteFile();
    const auto notExecutable = scratch.file ("ffmpeg.exe");
    notExecutable.replaceWithText ("x");

    // A cancelled dialog, a missing file, a folder and a file that may not be executed. All four
    // go to the same dialog, which stays the newest and so still accepts the valid choice
    // afterwards.
    for (const auto& rejected : { juce::File(), scratch.file ("missing"), scratch.root, notExecutable })
    {
        harness.deliveries.back() (rejected);
        EXPECT_FALSE (harness.encoderLocationFile().exists()) << rejected.getFullPathName();
    }

    harness.deliveries.back() (encoder);
    juce::MemoryBlock content;
    // Read as raw bytes, because loading it as text would hide a byte-order mark.
    harness.encoderLocationFile().loadFileAsData (content);
    EXPECT_EQ (content.toString(), encoder.getFullPathName()); // no line end, no byte-order mark
    EXPECT_TRUE (harness.events.empty());
    EXPECT_TRUE ((bool) harness.hostFields()["ffmpeg"]);
}

TEST_F (ExportCommandsTest, MediaDialogsFollowTheSlot)
{
    struct Case { const char* slot; const char* title; const char* patterns; };
    // Slot names are case-sensitive: "Logo" is not "logo" and gets the background dialog, as does
    // an empty name.
    const Case cases[] = {
        { "model", "Choose a 3D model", "*.glb;*.gltf;*.obj;*.stl;*.ply" },
        { "logo", "Choose a logo image", "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.bmp" },
        { "Logo", "Choose a background image or video", "*.jpg;*.jpeg;*.png;*.webp;*.gif;*.bmp;*.mp4;*.webm;*.mkv;*.mov;*.m4v;*.avif" },
        { "", "Choose a background image or video", "*.jpg;*.jpeg;*.png;*.webp;*.gif;*.bmp;*.mp4;*.webm;*.mkv;*.mov;*.m4v;*.avif" },
    };

    for (const auto& c : cases)
    {
        harness.editor->mediaChoose (EditorHarness::command ("mediaChoose", { { "slot", c.slot } }));
        const auto& request = harness.dialogs.back();
        EXPECT_EQ (request.title, c.title) << c.slot;
        EXPECT_EQ (request.patterns, c.patterns) << c.slot;
        EXPECT_FALSE (request.save);
        EXPECT_EQ (request.start, juce::File::getSpecialLocation (juce::File::userPicturesDirectory));
    }

    {
        // lastMediaFolder is shared state guarded by mediaLock. The inner block releases the lock
        // before the editor is called.
        const juce::ScopedLock lock (harness.processor->mediaLock);
        harness.processor->lastMediaFolder = scratch.file ("gone").getFullPathName(); // used even when missing
    }

    harness.editor->mediaChoose (EditorHarness::command ("mediaChoose", { { "slot", "bg" } }));
    EXPECT_EQ (harness.dialogs.back().start, scratch.file ("gone"));
}

TEST_F (ExportCommandsTest, OnlyTheNewestDialogOfALivingEditorReports)
{
    EditorHarness standalone (juce::AudioProcessor::wrapperType_Standalone);
    juce::WavAudioFormat wav;
    const auto song = scratch.file ("song.wav");
    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    ASSERT_TRUE (writeAudioFile (wav, song, silence, 48000.0));

    standalone.editor->loadAudio (EditorHarness::command ("loadAudio"));
    standalone.editor->chooseFFmpeg (EditorHarness::command ("chooseFFmpeg"));
    ASSERT_EQ (standalone.dialogs.size(), 2u);
    EXPECT_EQ (standalone.dialogs[0].title, "Choose an audio file");
    EXPECT_EQ (standalone.dialogs[0].patterns, "*.mp3;*.wav;*.flac;*.ogg;*.m4a;*.aac;*.wma;*.aif;*.aiff");
    EXPECT_EQ (standalone.dialogs[0].start, juce::File::getSpecialLocation (juce::File::userMusicDirectory));

    standalone.deliveries[0] (song); // replaced by the second dialog: no effect
    // The song is a valid file, so only the outdated dialog can explain why nothing was loaded.
    EXPECT_EQ (standalone.processor->readerSource, nullptr);

    standalone.editor->loadAudio (EditorHarness::command ("loadAudio"));
    // A copy of the newest callback, the same one as deliveries[2]. The missing file loads
    // nothing, yet the dialog remains valid and the song is accepted after it.
    auto deliver = standalone.deliveries.back();
    standalone.deliveries[2] (scratch.file ("missing.wav"));
    EXPECT_EQ (standalone.processor->readerSource, nullptr);
    deliver (song);
    EXPECT_NE (standalone.processor->readerSource, nullptr);

    standalone.editor->chooseFFmpeg (EditorHarness::command ("chooseFFmpeg"));
    // Copied so that it can still be called once the editor is gone. The encoder it delivers is
    // usable, so a location file would appear if the callback still acted.
    auto late = standalone.deliveries.back();
    standalone.editor.reset(); // closing the editor: a late answer does nothing
    late (encoder);
    EXPECT_FALSE (standalone.encoderLocationFile().exists());
}

TEST_F (ExportCommandsTest, PlayerCommandsObeyTheirGuards)
{
    EditorHarness standalone (juce::AudioProcessor::wrapperType_Standalone);
    auto& processor = *standalone.processor;
    auto& editor = *standalone.editor;

    // The plug-in ignores them all.
    harness.editor->loadAudio (EditorHarness::command ("loadAudio"));
    harness.editor->audioToggle (EditorHarness::command ("audioToggle"));
    harness.editor->audioSeek (EditorHarness::command ("audioSeek", { { "fraction", 0.5 } }));
    EXPECT_TRUE (harness.dialogs.empty());

    juce::WavAudioFormat wav;
    const auto song = scratch.file ("song.wav");
    // 96000 samples at 48000 Hz last 2 seconds, so the fraction 0.25 is position 0.5.
    juce::AudioBuffer<float> silence (2, 96000);
    silence.clear();
    ASSERT_TRUE (writeAudioFile (wav, song, silence, 48000.0));
    ASSERT_TRUE (processor.loadPlayerFile (song));

    editor.audioSeek (EditorHarness::command ("audioSeek", { { "fraction", 0.25 } }));
    EXPECT_NEAR (processor.transport.getCurrentPosition(), 0.5, 1.0e-3);

    // While an export is busy only the toggle works.
    ASSERT_TRUE (recordExport (processor.exporter, scratch.file ("clip.mp4"), encoder));
    // Would be position 1.5 if it were obeyed; the position stays at 0.5.
    editor.audioSeek (EditorHarness::command ("audioSeek", { { "fraction", 0.75 } }));
    EXPECT_NEAR (processor.transport.getCurrentPosition(), 0.5, 1.0e-3);
    editor.loadAudio (EditorHarness::command ("loadAudio"));
    EXPECT_TRUE (standalone.dialogs.empty());
    editor.audioToggle (EditorHarness::command ("audioToggle"));
    EXPECT_TRUE (processor.transport.isPlaying());
    processor.exporter.cancel ({}, true);

    // The transport confirms the stop from an audio block.
    std::thread audio ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (20));
                             juce::AudioBuffer<float> empty (2, 0); juce::MidiBuffer midi; processor.processBlock (empty, midi); });
    // Stopping waits on this thread for an audio block, so the block has to come from the other
    // one. The 20 ms delay there gives the toggle time to ask for the stop first, and one block
    // without samples is enough to confirm it.
    editor.audioToggle (EditorHarness::command ("audioToggle"));
    audio.join();
    EXPECT_FALSE (processor.transport.isPlaying());
}
