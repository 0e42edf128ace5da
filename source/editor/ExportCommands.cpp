/*
 * Checks an export request from the page, asks for a destination, and passes the capture and the
 * encoded video on to the processor's exporter. `beginExport` only gets as far as opening the save
 * dialog; the exporter is prepared in that dialog's callback, which then sends `exportReady`. The
 * results of `videoChunk` and `segmentEnd` go back to the page as the `ok` of a `chunkAck`, while
 * `stopCapture` answers with an event of its own.
 */
#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"

namespace korvanel
{

namespace
{
bool isOfferedExportSize (int width, int height)
{
    // Width and height must match as a pair: 1280 x 1080 is refused although both numbers occur in
    // the table.
    constexpr int sizes[][2] = { { 1280, 720 }, { 1920, 1080 }, { 720, 1280 }, { 720, 720 }, { 1080, 1920 }, { 1080, 1080 } };

    for (const auto& size : sizes)
        if (size[0] == width && size[1] == height)
            return true;

    return false;
}
} // namespace

void KorvanelEditor::beginExport (const juce::var& command)
{
    if (processor.exporter.busy.load())
        return;

    if (! VideoExporter::isUsableEncoder (getFFmpegFile()))
    {
        sendEvent ("notice", "Select ffmpeg.exe in Export first.");
        return;
    }

    const int width = command["width"];
    const int height = command["height"];
    // Any rate other than 30, including a missing one, becomes 60: a request for 25 exports at 60.
    const int fps = (int) command["fps"] == 30 ? 30 : 60;

    if (! isOfferedExportSize (width, height))
    {
        sendEvent ("notice", "Unsupported export format.");
        return;
    }

    const int syncMs = command["syncMs"];
    openExportDialog (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Korvanel.mp4"),
                      width, height, fps, syncMs);
}

void KorvanelEditor::captureStarted (const juce::var&)
{
    processor.exporter.captureStarted();
}

void KorvanelEditor::stopCapture (const juce::var&)
{
    auto& exporter = processor.exporter;
    const double seconds = exporter.stopCapture();

    auto* done = new juce::DynamicObject();
    // A negative length means the capture failed; the page then gets `ok` false and 0 seconds,
    // never the negative number.
    done->setProperty ("ok", seconds >= 0.0);
    done->setProperty ("seconds", juce::jmax (0.0, seconds));
    done->setProperty ("message", exporter.getStatusMessage());
    sendEvent ("captureDone", juce::var (done));
}

bool KorvanelEditor::videoChunk (const juce::var& command)
{
    return processor.exporter.writeVideoChunk ((int) command["seg"], command["data"].toString());
}

bool KorvanelEditor::segmentEnd (const juce::var& command)
{
    return processor.exporter.endSegment ((int) command["seg"], (int) command["frames"], (juce::int64) command["bytes"]);
}

void KorvanelEditor::finishExport (const juce::var& command)
{
    processor.exporter.finish ((int) command["segments"], (int) command["frames"]);
}

void KorvanelEditor::cancelExport (const juce::var& command)
{
    processor.exporter.cancel (command["message"].toString(), false);
}

void KorvanelEditor::addExportStatusTo (juce::DynamicObject& host) const
{
    processor.exporter.addStatusTo (host);
    // The encoder path is read from disk again for each host event, so a newly chosen encoder
    // reaches the page without a separate notice.
    host.setProperty ("ffmpeg", VideoExporter::isUsableEncoder (getFFmpegFile()));
}

} // namespace korvanel
