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
        sendEvent ("restore", processor.getRestorePayload());
        return;
    }

    if (restoreMediaPending && nowMs - lastRestoreMediaSendMs > 600.0)
    {
        lastRestoreMediaSendMs = nowMs;

        if (++restoreMediaSends > 8)
            restoreMediaPending = false; // this ninth send is the last

        sendEvent ("restoreMedia", processor.getRestoreMediaPayload());
    }
}

} // namespace korvanel
