/*
 * Receives a recording's pictures segment by segment, has each segment encoded in the background
 * and joins the results with the sound. The expected order is writeVideoChunk one or more times
 * and then endSegment, for segments 0, 1, 2 and so on, followed by a single finish. The first two
 * fill one open frame file, while the queued jobs append to one shared video file, so they rely on
 * running in the order they were added. Both sides watch the same atomic flags, and a failure on
 * either side stops the other.
 */
#include "VideoExporter.h"

#include "EncoderArguments.h"
#include "EncoderProcess.h"
#include "StrictBase64.h"

#include <cstdio>

namespace korvanel
{

namespace
{
constexpr int maxErrorCharacters = 800;
} // namespace

//==============================================================================
juce::File VideoExporter::Plan::segmentFile (int segment, const juce::String& extension) const
{
    char name[32];
    // Segment 7 with "mjpeg" becomes seg_00007.mjpeg. Numbers above 99999 simply grow longer and
    // still fit the buffer.
    std::snprintf (name, sizeof (name), "seg_%05d.", segment);
    return tempFolder.getChildFile (juce::String (name) + extension);
}

juce::File VideoExporter::Plan::partialFile() const
{
    // The partial file sits beside the chosen one because rename cannot cross file systems, and
    // the temporary folder may be on another. For clip.mp4 it is clip.korvanel-partial.mp4.
    return outputFile.getSiblingFile (outputFile.getFileNameWithoutExtension() + ".korvanel-partial.mp4");
}

juce::File VideoExporter::getSegmentFile (int segment, const juce::String& extension) const
{
    return plan.segmentFile (segment, extension);
}

bool VideoExporter::transferAllowed() const
{
    // Frames belong to a recording that stopCapture closed, and end where the
    // final step begins.
    return busy.load() && captureStopped.load() && ! failed.load() && ! cancelling.load()
        && ! recording.load() && ! finishing.load();
}

//==============================================================================
bool VideoExporter::writeVideoChunk (int segment, const juce::String& base64Text)
{
    // A call at the wrong time is turned away without failing the export or changing the status
    // text.
    if (! transferAllowed() || segment < 0)
        return false;

    const auto* text = base64Text.toRawUTF8();
    const auto byteCount = base64Text.getNumBytesAsUTF8();

    // Bytes equal characters for valid text; only non-ASCII text needs counting.
    if (byteCount > (size_t) maxChunkCharacters && base64Text.length() > maxChunkCharacters)
        return false;

    if (segment != currentSegment)
    {
        // A new segment may start only when none is open (-1) and its number is the next one.
        // Going from 0 straight to 2, or starting 1 before 0 was ended, fails the export.
        if (currentSegment >= 0 || segment != nextSegment)
        {
            fail ("Video transfer out of order (segment " + juce::String (segment) + ").");
            return false;
        }

        const auto frameFile = getSegmentFile (segment, "mjpeg");
        // FileOutputStream continues at the end of an existing file, so old content has to go
        // first.
        frameFile.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (frameFile, 32768);

        if (stream->failedToOpen())
        {
            stream.reset();
            fail ("Could not create the frame file (disk full?).");
            return false;
        }

        segmentStream = std::move (stream);
        currentSegment = segment;
        segmentBytes = 0;
    }

    if (! decodeBase64Strict (text, byteCount, chunkBytes))
    {
        fail ("Corrupt video data received.");
        return false;
    }

    // An empty chunk is valid: it can open a segment but writes nothing.
    if (! chunkBytes.empty() && ! segmentStream->write (chunkBytes.data(), chunkBytes.size()))
    {
        fail ("Writing frames failed (disk full?).");
        return false;
    }

    // Counts decoded bytes, not base64 characters, because endSegment compares the sum with the
    // sender's total.
    segmentBytes += chunkBytes.size();
    return true;
}

bool VideoExporter::endSegment (int segment, int frames, juce::int64 bytes)
{
    if (! transferAllowed())
        return false;

    // The sign is tested before the cast, which would turn a negative total into a huge one.
    if (segmentStream != nullptr && segment == currentSegment && bytes >= 0
        && (juce::uint64) bytes == segmentBytes && frames > 0)
    {
        // Small writes may still sit in the stream's buffer, so a full disk can show up only at
        // this flush. The status has to be read before the stream is closed.
        segmentStream->flush();
        const bool written = segmentStream->getStatus().wasOk();
        segmentStream.reset();

        if (! written)
        {
            fail ("Writing frames failed (disk full?).");
            return false;
        }

        currentSegment = -1;
        nextSegment = segment + 1;
        totalFrames += frames;
        // Counted before the job is added, since the encode thread may finish it and count down at
        // once.
        ++queuedJobs;
        encodePool.addJob ([this, job = plan, segment] { encodeSegment (job, segment); });
        return true;
    }

    fail ("Video transfer incomplete (segment " + juce::String (segment) + ": " + juce::String (segmentBytes)
          + " of " + juce::String (bytes) + " bytes).");
    return false;
}

bool VideoExporter::finish (int segments, int frames)
{
    if (! transferAllowed())
        return false;

    // After segments 0 to 2, nextSegment is 3 and must equal the sender's count. Zero segments
    // with zero frames also pass here and fail later in createMp4, which finds no video data.
    if (segmentStream == nullptr && currentSegment < 0 && segments == nextSegment && frames == totalFrames)
    {
        // From here on further transfers are refused and an unforced cancel has no effect.
        finishing.store (true);
        setStatusMessage ("Encoding video ... (last segments)");
        encodePool.addJob ([this, job = plan, frames] { createMp4 (job, frames); });
        return true;
    }

    fail ("Frame count mismatch (received " + juce::String (totalFrames) + " of " + juce::String (frames) + " frames).");
    return false;
}

//==============================================================================
bool VideoExporter::runEncoder (const juce::StringArray& arguments, juce::String& output)
{
    EncoderProcess process;

    if (! process.start (arguments))
    {
        output = "FFmpeg could not be started.";
        return false;
    }

    {
        const std::lock_guard<std::mutex> lock (processLock);
        runningProcess = &process;

        // A cancel or failure that came between the start and this point did
        // not see the process; it is ended here instead.
        if (cancelling.load() || failed.load())
            process.kill();
    }

    // Output is read before waiting, because an encoder could block on output that nobody takes
    // and so not exit.
    output = process.readAllOutput();
    process.waitForExit();

    {
        // The process is a local object, so the pointer must be cleared before it goes out of
        // scope; killRunningEncoder uses it under the same lock.
        const std::lock_guard<std::mutex> lock (processLock);
        runningProcess = nullptr;
    }

    const bool exitedCleanly = process.finish();

    if (const int signalNumber = process.getTerminatingSignal(); signalNumber != 0)
        output = (output.isNotEmpty() ? output.trimEnd() + "\n" : juce::String())
               + "FFmpeg was terminated by signal " + juce::String (signalNumber) + ".";

    // Even a clean exit counts as false once the export was cancelled or has failed, so callers do
    // not carry on with its result.
    return exitedCleanly && ! cancelling.load() && ! failed.load();
}

void VideoExporter::encodeSegment (const Plan& job, int segment)
{
    // The destructor lowers the count on every way out of this function, early returns included.
    const struct QueueCount
    {
        std::atomic<int>& count;
        ~QueueCount() { --count; }
    } queueCount { queuedJobs };

    // Jobs still waiting when an earlier one fails end here without starting an encoder.
    if (failed.load() || cancelling.load())
        return;

    setProgressMessage ("Encoding video ... segment " + juce::String (segment + 1));

    const auto frameFile = job.segmentFile (segment, "mjpeg");
    const auto h264File = job.segmentFile (segment, "h264");
    const auto arguments = makeSegmentArguments (job.encoderFile, frameFile, h264File, job.fps);

    if (cancelling.load())
        return;

    juce::String output;

    if (! runEncoder (arguments, output))
    {
        // Cancelling kills the encoder, which also gives false; that is no encoder error and must
        // not replace the cancel text.
        if (! cancelling.load() && ! failed.load())
            fail ("FFmpeg error (segment " + juce::String (segment + 1) + "): " + output.substring (0, maxErrorCharacters));

        return;
    }

    // Opening an existing file places the stream at its end, so this segment lands behind those
    // already joined.
    juce::FileOutputStream joined (job.videoFile(), 16384);
    juce::FileInputStream encoded (h264File);

    if (joined.failedToOpen() || encoded.failedToOpen())
    {
        fail ("Could not read the encoded segment.");
        return;
    }

    const auto expected = encoded.getTotalLength();
    const auto copied = joined.writeFromInputStream (encoded, -1);
    joined.flush();

    // A short copy or a failed flush would leave a damaged joined video, so both are checked
    // before the sources are deleted.
    if (copied != expected || ! joined.getStatus().wasOk())
    {
        fail ("Could not append the encoded segment (disk full?).");
        return;
    }

    h264File.deleteFile();
    frameFile.deleteFile();
}

void VideoExporter::createMp4 (const Plan& job, int frames)
{
    if (failed.load() || cancelling.load())
        return;

    const auto videoFile = job.videoFile();

    if (! videoFile.existsAsFile() || videoFile.getSize() == 0)
    {
        fail ("No video data was produced.");
        return;
    }

    setProgressMessage ("Creating MP4 ...");

    // Whatever already has the partial file's name (a leftover, or a link planted
    // in a shared folder) goes first, so the encoder writes a new file.
    const auto partial = job.partialFile();
    partial.deleteFile();

    const auto arguments = makeFinalArguments (job.encoderFile, videoFile, job.audioFile(),
                                               partial, job.fps, job.syncMs, frames);
    juce::String output;

    if (! runEncoder (arguments, output))
    {
        // A run that did not complete leaves no half-written video behind,
        // whether it failed or was cancelled.
        partial.deleteFile();

        if (! cancelling.load() && ! failed.load())
            fail ("FFmpeg error: " + output.substring (0, maxErrorCharacters));

        return;
    }

    // A clean exit alone does not prove there is a video, so the file is checked before it can
    // replace the chosen one.
    if (! partial.existsAsFile() || partial.getSize() == 0)
    {
        partial.deleteFile();
        fail ("FFmpeg produced no output file.");
        return;
    }

    // One rename replaces the chosen file, so a failed move never loses it.
    if (std::rename (partial.getFullPathName().toRawUTF8(), job.outputFile.getFullPathName().toRawUTF8()) != 0)
    {
        // The partial file is kept here, as it holds the finished video and the message tells the
        // user where it is.
        fail ("Could not write " + job.outputFile.getFullPathName() + " (file in use?). The video is "
              + partial.getFullPathName());
        return;
    }

    setProgressMessage ("Saved: " + job.outputFile.getFullPathName());
    job.tempFolder.deleteRecursively();
    // Cleared last, because prepare may start a new export as soon as it is false, and the text
    // above could then overwrite the new export's status.
    busy.store (false);
}

} // namespace korvanel
