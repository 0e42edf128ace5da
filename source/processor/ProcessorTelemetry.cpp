/*
 * Gathers the processor's live values into one object for a caller to display, and judges whether
 * audio blocks are still arriving. Numbers and flags are loaded one by one, so the object is not a
 * single snapshot and neighbouring values may stem from different blocks. Text is copied under its
 * own lock, held just for that copy.
 */
#include "KorvanelProcessor.h"

namespace korvanel
{

juce::var KorvanelProcessor::getHostInfo() const
{
    auto* object = new juce::DynamicObject();
    // The var holds the reference that keeps the object alive, so the raw pointer stays valid
    // until the return.
    juce::var info (object);

    object->setProperty ("bpm", bpm.load());
    object->setProperty ("kickSerial", (juce::int64) kickDetector.kickSerial.load());
    object->setProperty ("kickEpoch", (juce::int64) kickDetector.kickEpoch.load());
    object->setProperty ("kickLevelDb", (double) kickDetector.kickLevelDb.load());
    object->setProperty ("kickContrast", (double) kickDetector.kickContrast.load());
    object->setProperty ("kickActivity", (double) kickDetector.kickActivity.load());
    object->setProperty ("bpmKnown", bpmKnown.load());
    object->setProperty ("ppq", ppq.load());
    object->setProperty ("ppqKnown", ppqKnown.load());
    object->setProperty ("seconds", seconds.load());

    // A transport that said "playing" counts as stopped once the host has not
    // called block processing for half a second.
    const bool outputRunning = audioOutputRunning();
    // One reading of outputRunning serves every field below, so they cannot disagree within one
    // object.
    object->setProperty ("playing", playing.load() && outputRunning);
    object->setProperty ("standalone", isStandalone());
    object->setProperty ("version", "1.0.0");
    // Read before the text: runVersionCheck stores the number first and the status last, so a 2
    // seen here means the number is already in place.
    object->setProperty ("versionStatus", versionStatus.load());

    {
        const juce::ScopedLock lock (versionLock);
        object->setProperty ("versionLatest", versionLatest);
    }

    if (isStandalone())
    {
        object->setProperty ("audioLength", audioLength.load());
        object->setProperty ("audioPos", transport.getCurrentPosition());
        // A transport started while no device renders it plays nothing.
        object->setProperty ("audioPlaying", transport.isPlaying() && outputRunning);

        {
            const juce::ScopedLock lock (playerLock);
            object->setProperty ("audioName", audioName);
            object->setProperty ("audioError", audioError);
        }

        object->setProperty ("audioOutput", outputRunning);
    }

    return info;
}

bool KorvanelProcessor::audioOutputRunning() const
{
    // Strictly less: with the last block at 10000 ms, 10499 still counts as running and 10500 does
    // not.
    return juce::Time::getMillisecondCounterHiRes() - lastBlockMs.load() < 500.0;
}

} // namespace korvanel
