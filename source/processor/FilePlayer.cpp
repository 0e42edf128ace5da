#include "KorvanelProcessor.h"

#include <cmath>

namespace korvanel
{

namespace
{
constexpr int readAheadSamples = 32768;
constexpr int maxFileChannels = 2;
constexpr double endTolerance = 0.05;
const char* const unreadableFileText = "This file could not be opened (MP3, WAV, FLAC, OGG and M4A are supported).";
} // namespace

bool KorvanelProcessor::loadPlayerFile (const juce::File& file)
{
    if (! isStandalone())
        return false;

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0 || ! (reader->sampleRate > 0.0))
    {
        const juce::ScopedLock lock (playerLock);
        audioError = unreadableFileText;
        return false;
    }

    const double fileRate = reader->sampleRate;
    const double length = (double) reader->lengthInSamples / fileRate;
    const int channels = (int) reader->numChannels;
    auto source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);

    // The audio thread must never render a source that is being replaced, nor
    // see the channel count of another file while it renders this one.
    transport.stop();
    transport.setSource (nullptr);
    readerSource = std::move (source);
    fileChannels.store (channels);
    audioLength.store (length);
    transport.setSource (readerSource.get(), readAheadSamples, &readerThread, fileRate, maxFileChannels);
    transport.setPosition (0.0);

    const juce::ScopedLock lock (playerLock);
    audioName = file.getFileName();
    audioError = {};
    return true;
}

void KorvanelProcessor::togglePlayerPlayback()
{
    if (! isStandalone() || readerSource == nullptr)
        return;

    if (transport.isPlaying())
    {
        transport.stop();
        return;
    }

    // Without a running audio device the transport would report playing
    // while nothing moves; the page tells the user to choose an output.
    if (! audioOutputRunning())
        return;

    if (transport.hasStreamFinished() || transport.getCurrentPosition() >= audioLength.load() - endTolerance)
        transport.setPosition (0.0);

    transport.start();
}

void KorvanelProcessor::seekPlayer (double fraction)
{
    if (! isStandalone() || readerSource == nullptr || ! std::isfinite (fraction))
        return;

    transport.setPosition (audioLength.load() * juce::jlimit (0.0, 1.0, fraction));
}

} // namespace korvanel
