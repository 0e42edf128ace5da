#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"

#include <algorithm>
#include <cmath>

namespace korvanel
{

namespace
{
constexpr int ringSize = 8192;
constexpr int highestBin = 4095;
constexpr int numBands = 48;

// The Hann window over the ring, oldest sample first: computed once, in single
// precision with 2 pi as the float 6.2831855.
const std::array<float, ringSize>& hannWindow()
{
    static const auto window = []
    {
        std::array<float, ringSize> w {};

        for (int k = 0; k < ringSize; ++k)
            w[(size_t) k] = 0.5f - 0.5f * std::cos (6.2831855f * (float) k / 8191.0f);

        return w;
    }();

    return window;
}

// Bin numbers are worked out in double precision and clamped before they become
// integers, so no rate, however odd, can push them outside the spectrum.
int lowBinFor (double hz, double sampleRate)
{
    return (int) juce::jlimit (1.0, (double) highestBin, std::ceil (hz * ringSize / sampleRate));
}

int highBinFor (double hz, double sampleRate, int lowBin)
{
    const double bin = std::floor (hz * ringSize / sampleRate);
    return bin < lowBin ? lowBin : (int) juce::jmin (bin, (double) highestBin);
}

double binRms (const float* magnitudes, int lowBin, int highBin)
{
    double sum = 0.0;

    for (int i = lowBin; i <= highBin; ++i)
    {
        const double normalised = magnitudes[i] / 4096.0;
        sum += normalised * normalised;
    }

    return std::sqrt (sum / (highBin - lowBin + 1));
}
} // namespace

void KorvanelEditor::drainAnalysisQueue()
{
    // Reads straight into the ring, wrapping at its end; when more than a ring's
    // worth waits, the oldest samples are overwritten and the newest remain. The
    // bound keeps a writer that never pauses from holding the timer here.
    int taken = 0;

    while (taken < KorvanelProcessor::analysisQueueSize)
    {
        auto* destination = analysisRing.data() + ringWritePos;
        const int count = processor.readAnalysisSamples (destination, ringSize - ringWritePos);

        if (count <= 0)
            break;

        // One NaN or infinite sample would spread through the whole transform
        // and leave every level and band without a number; it counts as silence.
        std::replace_if (destination, destination + count, [] (float sample) { return ! std::isfinite (sample); }, 0.0f);

        taken += count;
        ringWritePos = (ringWritePos + count) % ringSize;
        // Only "at least 1,024" matters, so the count saturates instead of
        // overflowing while no rate allows an analysis.
        newSampleCount = juce::jmin (newSampleCount + count, ringSize);
    }
}

// The rate is read once by the caller, so every level and band of one analysis
// uses the same bins.
void KorvanelEditor::analyseSpectrum (double sampleRate)
{
    const auto& window = hannWindow();

    // `ringWritePos` holds the oldest sample: the window runs from there.
    const int olderPart = ringSize - ringWritePos;

    for (int k = 0; k < olderPart; ++k)
        fftData[(size_t) k] = analysisRing[(size_t) (ringWritePos + k)] * window[(size_t) k];

    for (int k = olderPart; k < ringSize; ++k)
        fftData[(size_t) k] = analysisRing[(size_t) (k - olderPart)] * window[(size_t) k];

    std::fill (fftData.begin() + ringSize, fftData.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

    subLevel = bandLevel (25.0, 65.0, sampleRate);
    kickLevel = bandLevel (45.0, 130.0, sampleRate);
    highLevel = bandLevel (4000.0, 12000.0, sampleRate);
    newSampleCount = 0;

    // Logarithmic band edges from 35 Hz to 16 kHz, tilted by 3 dB per octave
    // around 100 Hz, and the window from -84 dB to -26 dB mapped onto 0..1.
    constexpr double lowestHz = 35.0;
    constexpr double span = 16000.0 / 35.0;
    const double cap = 0.45 * sampleRate;

    for (int b = 0; b < numBands; ++b)
    {
        const double fLow = lowestHz * std::pow (span, b / (double) numBands);
        const double fHigh = lowestHz * std::pow (span, (b + 1) / (double) numBands);
        const double centre = std::sqrt (fLow * fHigh);
        const int lowBin = lowBinFor (fLow, sampleRate);
        const int highBin = highBinFor (juce::jmin (cap, fHigh), sampleRate, lowBin);
        const double rms = binRms (fftData.data(), lowBin, highBin);
        const double v = (20.0 * std::log10 (rms + 0.0000001) + 3.0 * std::log2 (centre / 100.0) + 84.0) / 58.0;
        spectrumBands[(size_t) b] = (float) std::pow (juce::jlimit (0.0, 1.0, v), 1.35);
    }
}

double KorvanelEditor::bandLevel (double lowHz, double highHz, double sampleRate) const
{
    const int lowBin = lowBinFor (lowHz, sampleRate);
    return binRms (fftData.data(), lowBin, highBinFor (highHz, sampleRate, lowBin));
}

} // namespace korvanel
