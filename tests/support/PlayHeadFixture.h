#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Host transports and kick-like test material for driving block processing,
// in-process or through a plug-in host. Needs only JUCE's audio basics.
namespace korvanel::testing
{

// A transport that plays at a fixed tempo from sample 0; whoever processes a
// block advances `samplePosition` by its length.
struct PlayingTransport : juce::AudioPlayHead
{
    double sampleRate = 48000.0;
    double bpm = 124.0;
    juce::int64 samplePosition = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const double seconds = (double) samplePosition / sampleRate;
        info.setBpm (bpm);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (seconds * bpm / 60.0);
        info.setIsPlaying (true);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        return info;
    }
};

// A play head that reports whatever `position` holds (nothing at first).
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

inline juce::AudioPlayHead::PositionInfo positionWith (juce::Optional<double> bpm, juce::Optional<double> ppq,
                                                       juce::Optional<double> seconds, bool isPlaying)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setPpqPosition (ppq);
    info.setTimeInSeconds (seconds);
    info.setIsPlaying (isPlaying);
    return info;
}

// Sample `n` of a 48 kHz signal with a kick every half second: a 55 Hz sine
// under a fast exponential decay.
inline float kickSample (juce::int64 n)
{
    const double t = (double) (n % 24000) / 48000.0;
    return (float) (0.8 * std::exp (-t / 0.05) * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t));
}

// Fills every channel of `buffer` with the kick signal from sample `start` on.
inline void renderKicks (juce::AudioBuffer<float>& buffer, juce::int64 start)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, kickSample (start + i));
}

} // namespace korvanel::testing
