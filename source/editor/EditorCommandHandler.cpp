#include "KorvanelEditor.h"

#include "../parameters/ParameterConversions.h"
#include "../processor/KorvanelProcessor.h"

namespace korvanel
{

namespace
{
// What the page gets back for a command, decided by its type alone.
enum class Reply
{
    none,     // the handler may send events of its own, or nothing
    chunkAck  // exactly one `chunkAck` carrying the command's `seq`
};
} // namespace

void KorvanelEditor::handleCommand (const juce::var& command)
{
    // Every handler reports success as its result; only acknowledged commands
    // use it. The lambdas live inside this member so they reach its privates.
    using Handler = bool (*) (KorvanelEditor&, const juce::var&);

    struct Route
    {
        const char* type;
        Reply reply;
        Handler handle;
    };

    static const Route routes[] = {
        // Parameters and the kick counter.
        { "resetKickCounter", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              e.processor.kickDetector.resetCounter();
              return true;
          } },
        { "resetKickSettings", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              e.resetKickSettings();
              return true;
          } },
        { "parameterSet", Reply::none, [] (KorvanelEditor& e, const juce::var& c)
          {
              setParameterFromVar (e.processor.parameterState, c["id"].toString(), c["value"], true, (bool) c["gesture"]);
              return true;
          } },
        { "parameterGesture", Reply::none, [] (KorvanelEditor& e, const juce::var& c)
          {
              e.handleParameterGesture (c["id"].toString(), (bool) c["begin"]);
              return true;
          } },
        { "resetParameters", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              applyParametersFromVar (e.processor.parameterState, {}, true, true);
              e.sendParameterSnapshot();
              return true;
          } },
        { "applyPreset", Reply::none, [] (KorvanelEditor& e, const juce::var& c)
          {
              applyParametersFromVar (e.processor.parameterState, c["parameters"], true, true);
              e.sendParameterSnapshot();
              return true;
          } },
        { "openInstagram", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              e.openProfilePage();
              return true;
          } },

        // Restore handshake.
        { "uiReady", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              // Gestures the previous page left open can never be ended by the
              // new one.
              e.endOpenGestures();
              // Slots that know their file but lost their bytes are read again
              // before the new page is restored.
              e.processor.reloadMissingMedia();
              e.armRestore();
              return true;
          } },
        { "restoreAck", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              e.restorePending = false;
              e.restoreMediaPending = true;
              e.restoreMediaSends = 0;
              e.lastRestoreMediaSendMs = 0.0;
              return true;
          } },
        { "mediaAck", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              e.restoreMediaPending = false;
              return true;
          } },

        // Media commands and the page settings store, served by the processor's
        // media slots and settings store.
        { "state", Reply::none, [] (KorvanelEditor& e, const juce::var& c)
          {
              e.processor.setUiState (c["data"]);
              return true;
          } },
        { "mediaBegin", Reply::chunkAck, [] (KorvanelEditor& e, const juce::var& c)
          {
              return e.processor.beginMediaUpload (c["slot"].toString(), c["mime"].toString(), c["name"].toString(),
                                                   KorvanelProcessor::toByteCount (c["size"]));
          } },
        { "mediaChunk", Reply::chunkAck, [] (KorvanelEditor& e, const juce::var& c)
          {
              return e.processor.appendMediaChunk (c["slot"].toString(), c["data"].toString());
          } },
        { "mediaEnd", Reply::chunkAck, [] (KorvanelEditor& e, const juce::var& c)
          {
              return e.processor.finishMediaUpload (c["slot"].toString());
          } },
        { "mediaClear", Reply::none, [] (KorvanelEditor& e, const juce::var& c)
          {
              e.processor.clearMediaSlot (c["slot"].toString());
              return true;
          } },
        { "mediaLocate", Reply::none, [] (KorvanelEditor& e, const juce::var& c)
          {
              e.processor.locateMediaFileAsync (c["slot"].toString(), c["name"].toString(),
                                                KorvanelProcessor::toByteCount (c["size"]));
              return true;
          } },

        // Version check, served by the processor's version job.
        { "checkVersion", Reply::none, [] (KorvanelEditor& e, const juce::var&)
          {
              e.processor.startVersionCheck();
              return true;
          } },

        // Preset files; each dialog's callback sends the answer.
        { "savePreset", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.savePreset (c); return true; } },
        { "loadPreset", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.loadPreset (c); return true; } },

        // File dialogs, the player and the exporter; each sends its own answer.
        { "mediaChoose", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.mediaChoose (c); return true; } },
        { "mediaDrop", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.mediaDrop (c); return true; } },
        { "loadAudio", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.loadAudio (c); return true; } },
        { "audioToggle", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.audioToggle (c); return true; } },
        { "audioSeek", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.audioSeek (c); return true; } },
        { "chooseFFmpeg", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.chooseFFmpeg (c); return true; } },
        { "beginExport", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.beginExport (c); return true; } },
        { "captureStarted", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.captureStarted (c); return true; } },
        { "stopCapture", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.stopCapture (c); return true; } },
        { "videoChunk", Reply::chunkAck, [] (KorvanelEditor& e, const juce::var& c) { return e.videoChunk (c); } },
        { "segmentEnd", Reply::chunkAck, [] (KorvanelEditor& e, const juce::var& c) { return e.segmentEnd (c); } },
        { "finishExport", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.finishExport (c); return true; } },
        { "cancelExport", Reply::none, [] (KorvanelEditor& e, const juce::var& c) { e.cancelExport (c); return true; } },
    };

    // Not an object, or no `type`: empty text, which matches nothing.
    const auto type = command["type"].toString();

    for (const auto& route : routes)
    {
        if (type != route.type)
            continue;

        bool ok = false;

        try
        {
            ok = route.handle (*this, command);
        }
        catch (...)
        {
            // Nothing escapes to the web view's listener; an acknowledged
            // command that failed this way is still answered, with ok false.
            ok = false;
        }

        if (route.reply == Reply::chunkAck)
            sendChunkAck (command["seq"], ok);

        return;
    }
}

void KorvanelEditor::sendChunkAck (const juce::var& seq, bool ok)
{
    auto* object = new juce::DynamicObject();
    juce::var ack (object);
    object->setProperty ("seq", seq);
    object->setProperty ("ok", ok);
    object->setProperty ("message", ok ? juce::String() : exportStatusMessage());
    sendEvent ("chunkAck", ack);
}

void KorvanelEditor::sendParameterSnapshot()
{
    sendEvent ("parameterSnapshot", parametersToVar (processor.parameterState));
}

void KorvanelEditor::handleParameterGesture (const juce::String& id, bool begin)
{
    auto* parameter = processor.parameterState.getParameter (id);

    if (parameter == nullptr)
        return;

    const bool isOpen = openGestures.contains (id);

    if (begin && ! isOpen)
    {
        parameter->beginChangeGesture();
        openGestures.add (id);
    }
    else if (! begin && isOpen)
    {
        parameter->endChangeGesture();
        openGestures.removeString (id);
    }
}

void KorvanelEditor::endOpenGestures()
{
    for (const auto& id : openGestures)
        if (auto* parameter = processor.parameterState.getParameter (id))
            parameter->endChangeGesture();

    openGestures.clear();
}

void KorvanelEditor::resetKickSettings()
{
    // The processor keeps the eight kick parameters in catalogue order.
    for (auto* parameter : processor.kickParameters)
    {
        if (parameter != nullptr)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
            parameter->endChangeGesture();
        }
    }

    processor.kickDetector.resetCounter();
    sendParameterSnapshot();
}

void KorvanelEditor::openProfilePage()
{
    // The address is the program's own setting, never anything the page sends.
    browserLauncher.open (DefaultBrowserLauncher::getProfileAddress(), [this] (bool opened)
    {
        if (! opened)
            sendEvent ("notice", "Could not open Instagram in the default browser.");
    });
}

void KorvanelEditor::armRestore()
{
    restorePending = true;
    restoreMediaPending = false;
    lastRestoreSendMs = 0.0;
}

// The status text that accompanies a failed acknowledgement: the exporter's
// current status message.
juce::String KorvanelEditor::exportStatusMessage() const
{
    return processor.exporter.getStatusMessage();
}

} // namespace korvanel
