#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"

namespace korvanel
{

void KorvanelEditor::restoreStep (double nowMs)
{
    // A state load in the processor makes everything the page shows stale.
    if (const int generation = processor.stateGeneration.load(); generation != lastStateGeneration)
    {
        lastStateGeneration = generation;
        restorePending = true;
        lastRestoreSendMs = 0.0;
    }

    // Events sent before the page's handlers exist are lost, so each one repeats
    // until the page confirms it; at most one of them goes out per tick.
    if (restorePending && nowMs - lastRestoreSendMs > 400.0)
    {
        lastRestoreSendMs = nowMs;
        sendEvent ("restore", makeRestoreEvent());
        return;
    }

    if (restoreMediaPending && nowMs - lastRestoreMediaSendMs > 600.0)
    {
        lastRestoreMediaSendMs = nowMs;

        if (++restoreMediaSends > 8)
            restoreMediaPending = false; // this ninth send is the last

        sendEvent ("restoreMedia", makeRestoreMediaEvent());
    }
}

juce::var KorvanelEditor::makeRestoreEvent() const
{
    const auto stored = copyPageSettings();
    auto* object = new juce::DynamicObject();
    juce::var event (object);

    if (stored.isObject())
    {
        object->setProperty ("settings", stored["settings"]);
        object->setProperty ("planSeed", stored["planSeed"]);
    }

    object->setProperty ("media", currentMediaInfo());
    return event;
}

juce::var KorvanelEditor::makeRestoreMediaEvent() const
{
    const auto stored = copyPageSettings();
    auto* object = new juce::DynamicObject();
    juce::var event (object);

    if (stored.isObject())
    {
        object->setProperty ("imageData", stored["imageData"]);
        object->setProperty ("logoData", stored["logoData"]);
    }

    return event;
}

// An independent copy of the stored page settings, taken under their lock.
juce::var KorvanelEditor::copyPageSettings() const
{
    const juce::ScopedLock lock (processor.uiLock);
    return processor.uiState.clone();
}

// The media information object of the slots, as sent with `restore` and
// `mediaReady`; an empty object until the media slots provide it.
juce::var KorvanelEditor::currentMediaInfo() const
{
    return juce::var (new juce::DynamicObject());
}

} // namespace korvanel
