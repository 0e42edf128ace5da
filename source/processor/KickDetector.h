#pragma once

#include <atomic>
#include <cstdint>

namespace korvanel
{

// The eight kick parameters' plain values, handed to the detector every block.
struct KickSettings
{
    double gateDb = -44.0;
    double sensitivity = 0.65;
    double gapMs = 140.0;
    double lowHz = 35.0;
    double highHz = 160.0;
    double attackMs = 6.0;
    double releaseMs = 250.0;
    double transient = 0.25;
};

// Finds kick-drum onsets on the audio thread while the transport plays: a
// band-pass over the first two channels, energy in windows of about 1 ms, a fast
// level against a slow adaptive floor, an absolute gate, a rise test and a
// minimum gap. Its five outputs are atomics read by the telemetry.
class KickDetector
{
public:
    struct BiquadCoefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    std::atomic<int64_t> kickSerial { 0 };
    std::atomic<int64_t> kickEpoch { 0 };
    std::atomic<float> kickLevelDb { -120.0f };
    std::atomic<float> kickContrast { 0.0f };
    std::atomic<float> kickActivity { 0.0f };

    // Called while no block is processed.
    void prepare (double newSampleRate);

    // Audio thread: clears the analysis state (not the outputs or the filters).
    void reset();

    // Message thread: zeroes the count, raises the epoch and asks the audio
    // thread to clear its analysis at the start of its next block.
    void resetCounter();

    void makeBiquad (BiquadCoefficients& coefficients, bool highPass, double cornerHz) const;

    // Audio thread, once per block. Reads the samples, never changes them.
    void process (const float* const* channels, int numChannels, int numSamples, bool isPlaying, const KickSettings& settings);

    double getSampleRate() const noexcept { return sampleRate; }
    int getWindowLength() const noexcept { return windowLength; }
    double getLowCutoffHz() const noexcept { return lowCutoffHz; }
    double getHighCutoffHz() const noexcept { return highCutoffHz; }

private:
    struct ChannelState
    {
        double hpZ1 = 0.0, hpZ2 = 0.0, lpZ1 = 0.0, lpZ2 = 0.0;
    };

    BiquadCoefficients highPass;
    BiquadCoefficients lowPass;
    ChannelState filterState[2];
    double sampleRate = 48000.0;
    double lowCutoffHz = -1.0;
    double highCutoffHz = -1.0;
    double windowSum = 0.0;
    double fastEnvelope = 0.0;
    double slowEnvelope = 0.0;
    double previousLevel = 0.0;
    double peakLevel = 0.0;
    double lastKickTime = -10.0;
    double level = 0.0;
    double contrast = 0.0;
    uint64_t sampleCounter = 0;
    int windowCounter = 0;
    int windowLength = 48;
    bool armed = true;
    bool active = false;
    std::atomic<bool> resetRequested { false };
};

} // namespace korvanel
