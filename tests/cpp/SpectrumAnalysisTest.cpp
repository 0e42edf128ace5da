/*
 * Pushes known samples into a headless editor, ticks it and compares the three levels and 48 bands
 * of its last "host" event with values worked out here. analyse takes a signal through the editor,
 * reference takes the same signal through the transform below, and expectMatches sets the two
 * results side by side. Samples have to be pushed before the tick, since the event read back is
 * the one that tick sent. Further cases pin down when an analysis runs, which samples it covers
 * and what becomes of unusable rates and samples.
 */
#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvanel;
using namespace korvanel::testing;

// The expected values come from a plain discrete Fourier transform in double
// precision over the newest 8,192 samples, not from the editor's FFT.
namespace
{
// A signal handed to reference must hold at least this many samples. The size also sets the bin
// width: at 48 kHz one bin covers 48000 / 8192 = 5.86 Hz.
constexpr int ringSize = 8192;
const double twoPi = 2.0 * 3.14159265358979323846;

// Filled by reference and by fromHostEvent alike, so both sides compare field by field. bands
// starts empty, so an event without a spectrum shows up as a wrong count instead of as zeros.
struct Analysis
{
    double sub = 0.0, kick = 0.0, high = 0.0;
    std::vector<double> bands;
};

std::vector<float> sine (double hz, double amplitude, double sampleRate, int count, double phase = 0.3)
{
    std::vector<float> samples ((size_t) count);

    for (int n = 0; n < count; ++n)
        samples[(size_t) n] = (float) (amplitude * std::sin (twoPi * hz * n / sampleRate + phase));

    return samples;
}

// The seed advances modulo 2^32 by unsigned wrap-around, so the same seed gives the same samples
// on every run. Its upper 24 bits, 0 to 16,777,215, divided by 8,388,608 and lowered by 1, give
// -1.0 to just under 1.0 before scaling.
std::vector<float> noise (double amplitude, int count, uint32_t seed = 12345)
{
    std::vector<float> samples ((size_t) count);

    for (auto& sample : samples)
    {
        seed = seed * 1664525u + 1013904223u;
        sample = (float) (amplitude * ((seed >> 8) / 8388608.0 - 1.0));
    }

    return samples;
}

// The result has the length of a, and b must be at least as long because its elements are read
// unchecked.
std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];

    return a;
}

// |X[i]| / 4096 for i = 0 … 4095 of the Hann-windowed newest 8,192 samples.
std::vector<double> normalisedMagnitudes (const std::vector<float>& signal)
{
    // Points at the last 8,192 samples. A shorter signal would put this pointer before the start
    // of the data.
    const auto* newest = signal.data() + signal.size() - ringSize;
    std::vector<double> windowed (ringSize), cosTable (ringSize), sinTable (ringSize);

    for (int k = 0; k < ringSize; ++k)
    {
        // The window divides by 8191, not 8192, so it is symmetric: the first and the last sample
        // both get weight 0. The transform's own tables below still have a period of 8192.
        windowed[(size_t) k] = newest[k] * (0.5 - 0.5 * std::cos (twoPi * k / 8191.0));
        cosTable[(size_t) k] = std::cos (twoPi * k / ringSize);
        sinTable[(size_t) k] = std::sin (twoPi * k / ringSize);
    }

    // Entry 0 stays at 0 because the loop starts at bin 1. Nothing reads it, as binsFor does not
    // go below bin 1.
    std::vector<double> magnitudes (ringSize / 2);

    for (int i = 1; i < ringSize / 2; ++i)
    {
        double re = 0.0, im = 0.0;

        for (int k = 0; k < ringSize; ++k)
        {
            // Sine and cosine repeat after 8,192 steps, so the remainder picks the table entry and
            // spares a trigonometric call in each of some 33 million terms. The largest product,
            // 4095 x 8191, still fits an int.
            const auto twiddle = (size_t) ((i * k) % ringSize);
            re += windowed[(size_t) k] * cosTable[twiddle];
            im -= windowed[(size_t) k] * sinTable[twiddle];
        }

        magnitudes[(size_t) i] = std::sqrt (re * re + im * im) / 4096.0;
    }

    return magnitudes;
}

// Gives the first and last bin whose frequencies lie inside the range, both inclusive. The low bin
// rounds up and the high bin rounds down: 25 to 65 Hz at 44.1 kHz is 4.64 to 12.07, hence bins 5
// to 12.
std::pair<int, int> binsFor (double lowHz, double highHz, double sampleRate)
{
    const int low = (int) std::min (4095.0, std::max (1.0, std::ceil (lowHz * ringSize / sampleRate)));
    const int high = (int) std::floor (highHz * ringSize / sampleRate);
    // A range that holds no bin falls back to its low bin, so rmsOver has at least one value to
    // average. At 22.05 kHz band 47 starts above the last bin and is cut off at 9,922.5 Hz: low is
    // clamped to 4095, high is 3686, and the result is bin 4095 alone.
    return { low, high < low ? low : std::min (high, 4095) };
}

double rmsOver (const std::vector<double>& magnitudes, std::pair<int, int> bins)
{
    double sum = 0.0;

    for (int i = bins.first; i <= bins.second; ++i)
        sum += magnitudes[(size_t) i] * magnitudes[(size_t) i];

    return std::sqrt (sum / (bins.second - bins.first + 1));
}

// The 48 bands are spaced evenly in pitch from 35 Hz to 16 kHz, each edge 1.136 times the one
// before. Edge 0 is 35 Hz, edge 1 is 39.8 Hz and edge 48 is 16 kHz, so band b lies between edges b
// and b + 1.
double bandEdge (int edge)
{
    return 35.0 * std::pow (16000.0 / 35.0, edge / 48.0);
}

// Turns a level into 0 to 1: decibels, plus 3 dB for each octave of the band's centre above 100
// Hz, with -84 dB mapped to 0 and -26 dB to 1 before the curve. The added 1e-7 keeps the logarithm
// finite: silence is -140 dB, which even the top band's tilt of about 22 dB leaves far below 0.
double bandValue (double rms, int band)
{
    const double centre = std::sqrt (bandEdge (band) * bandEdge (band + 1));
    const double v = (20.0 * std::log10 (rms + 1e-7) + 3.0 * std::log2 (centre / 100.0) + 84.0) / 58.0;
    return std::pow (std::min (1.0, std::max (0.0, v)), 1.35);
}

Analysis reference (const std::vector<float>& signal, double sampleRate)
{
    const auto magnitudes = normalisedMagnitudes (signal);
    Analysis result;
    result.sub = rmsOver (magnitudes, binsFor (25, 65, sampleRate));
    result.kick = rmsOver (magnitudes, binsFor (45, 130, sampleRate));
    result.high = rmsOver (magnitudes, binsFor (4000, 12000, sampleRate));

    for (int b = 0; b < 48; ++b)
    {
        // The top is cut at 0.45 of the sample rate, which at 22.05 kHz is 9,922.5 Hz and falls
        // inside band 44. Bands lying wholly above the cut are left with the single bin that
        // binsFor falls back to.
        const auto bins = binsFor (bandEdge (b), std::min (0.45 * sampleRate, bandEdge (b + 1)), sampleRate);
        result.bands.push_back (bandValue (rmsOver (magnitudes, bins), b));
    }

    return result;
}

Analysis fromHostEvent (const juce::var& host)
{
    Analysis result;
    result.sub = host["sub"];
    result.kick = host["kick"];
    result.high = host["high"];

    if (const auto* spectrum = host["spectrum"].getArray())
        for (const auto& band : *spectrum)
            result.bands.push_back (band);

    return result;
}

Analysis analyse (HeadlessEditor& page, const std::vector<float>& signal)
{
    page.pushAnalysisSamples (signal);
    page.tick();
    return fromHostEvent (page.lastEvent ("host"));
}

// ASSERT_EQ leaves this helper but not its caller, so expectMatches still goes on to the levels
// after a wrong band count. A NaN band fails both range checks, because comparisons with NaN are
// false.
void expectSpectrumShape (const Analysis& measured)
{
    ASSERT_EQ (measured.bands.size(), 48u);

    for (const auto band : measured.bands)
    {
        EXPECT_GE (band, 0.0);
        EXPECT_LE (band, 1.0);
    }
}

void expectMatches (const Analysis& measured, const Analysis& expected, const std::string& label)
{
    expectSpectrumShape (measured);

    // The allowance is relative to the expected level, with 1e-8 added so that an expected 0 can
    // still be met. The bands below use a fixed allowance, since they lie between 0 and 1.
    const auto nearLevel = [] (double a, double b) { return std::abs (a - b) <= 1e-4 * std::abs (b) + 1e-8; };
    EXPECT_PRED2 (nearLevel, measured.sub, expected.sub) << label;
    EXPECT_PRED2 (nearLevel, measured.kick, expected.kick) << label;
    EXPECT_PRED2 (nearLevel, measured.high, expected.high) << label;

    for (size_t b = 0; b < measured.bands.size(); ++b)
        EXPECT_NEAR (measured.bands[b], expected.bands[b], 1e-4) << label << " band " << b;
}

// On a tie the lowest band wins, because max_element returns the first maximum.
int loudestBand (const Analysis& analysis)
{
    return (int) (std::max_element (analysis.bands.begin(), analysis.bands.end()) - analysis.bands.begin());
}
} // namespace

TEST (SpectrumAnalysis, MatchesAPlainTransformOfTheNewestSamples)
{
    struct Signal
    {
        const char* name;
        std::function<std::vector<float> (double sampleRate)> make;
    };

    const Signal signals[] = {
        { "1 kHz sine", [] (double sr) { return sine (1000, 0.5, sr, ringSize); } },
        { "50 Hz sine", [] (double sr) { return sine (50, 0.8, sr, ringSize); } },
        { "80 Hz + 7 kHz", [] (double sr) { return mix (sine (80, 0.3, sr, ringSize), sine (7000, 0.05, sr, ringSize, 1.1)); } },
        { "quiet noise", [] (double) { return noise (0.01, ringSize); } },
        { "full-scale noise", [] (double) { return noise (1.0, ringSize); } },
    };

    // At 22.05 kHz the high level's upper limit of 12 kHz lies beyond half the sample rate, so its
    // bins 1487 to 4458 are clamped to end at 4095.
    for (const double sampleRate : { 44100.0, 48000.0, 22050.0 })
    {
        for (const auto& signal : signals)
        {
            HeadlessEditor page;
            page.processor->sampleRate = sampleRate;
            const auto samples = signal.make (sampleRate);
            expectMatches (analyse (page, samples), reference (samples, sampleRate),
                           std::string (signal.name) + " at " + std::to_string ((int) sampleRate));
        }
    }
}

TEST (SpectrumAnalysis, SinesOnBinCentresGiveTheHannValues)
{
    // A sine of amplitude A centred on bin k gives |X[k]| = A x 2048 and
    // |X[k +- 1]| = A x 1024 under a Hann window, and nothing elsewhere.
    struct Case
    {
        double sampleRate;
        int bin;
        double amplitude;
        double sub, kick, high;
    };

    // After normalising, the sine's bin holds A / 2 and each neighbour A / 4. Three such bins add
    // up to A² x (1/4 + 1/16 + 1/16) = 0.375 A², and a single neighbour gives 0.0625 A². Dividing
    // by the number of bins and taking the root gives the expected levels.
    const Case cases[] = {
        // bins 683..2048 hold the high band at 48 kHz: 1,366 bins
        { 48000.0, 1000, 0.5, 0.0, 0.0, 0.5 * std::sqrt (0.375 / 1366) },
        // bins 5..12 hold the sub band and 9..24 the kick band at 44.1 kHz: a
        // sine on bin 8 lies wholly in the first and reaches the second by bin 9
        { 44100.0, 8, 0.2, 0.2 * std::sqrt (0.375 / 8), 0.2 * std::sqrt (0.0625 / 16), 0.0 },
    };

    for (const auto& c : cases)
    {
        HeadlessEditor page;
        page.processor->sampleRate = c.sampleRate;
        const auto measured = analyse (page, sine (c.bin * c.sampleRate / ringSize, c.amplitude, c.sampleRate, ringSize));
        const auto tolerance = [] (double expected) { return 2e-3 * expected + 1e-6; };
        EXPECT_NEAR (measured.sub, c.sub, tolerance (c.sub)) << c.bin;
        EXPECT_NEAR (measured.kick, c.kick, tolerance (c.kick)) << c.bin;
        EXPECT_NEAR (measured.high, c.high, tolerance (c.high)) << c.bin;
    }

    // At 48 kHz band 0 is bin 6 alone and band 1 bin 7 alone: a sine on bin 6
    // puts A / 2 into band 0 and A / 4 into band 1.
    HeadlessEditor page;
    page.processor->sampleRate = 48000.0;
    const double amplitude = 0.001;
    const auto measured = analyse (page, sine (6 * 48000.0 / ringSize, amplitude, 48000.0, ringSize));
    EXPECT_NEAR (measured.bands[0], bandValue (amplitude / 2, 0), 2e-4);
    EXPECT_NEAR (measured.bands[1], bandValue (amplitude / 4, 1), 2e-4);
    // Half of 0.001 is -66 dB; the tilt at 37 Hz takes off 4.3 dB, so the value is (13.7 / 58) ^
    // 1.35, about 0.14. This shows that the two comparisons above were not met by zeros.
    EXPECT_GT (measured.bands[0], 0.1);
    // Band 2 is bin 8, two bins away from the sine. What little reaches it lies below about -81
    // dB, where the value is clamped to exactly 0.
    EXPECT_EQ (measured.bands[2], 0.0);
}

TEST (SpectrumAnalysis, OneKilohertzPeaksInBand26AndLeavesTheLevelsAtZero)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        HeadlessEditor page;
        page.processor->sampleRate = sampleRate;
        const auto measured = analyse (page, sine (1000, 0.5, sampleRate, ringSize));
        // Band 26 runs from about 966 to 1,097 Hz.
        EXPECT_EQ (loudestBand (measured), 26) << sampleRate;
        EXPECT_LT (measured.sub, 1e-5);
        EXPECT_LT (measured.kick, 1e-5);
        EXPECT_LT (measured.high, 1e-5);
    }
}

TEST (SpectrumAnalysis, SilenceGivesZerosEverywhere)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        HeadlessEditor page;
        page.processor->sampleRate = sampleRate;
        const auto measured = analyse (page, std::vector<float> (ringSize, 0.0f));
        expectSpectrumShape (measured);
        EXPECT_EQ (measured.sub, 0.0);
        EXPECT_EQ (measured.kick, 0.0);
        EXPECT_EQ (measured.high, 0.0);

        for (const auto band : measured.bands)
            EXPECT_EQ (band, 0.0);
    }
}

TEST (SpectrumAnalysis, RunsOnlyOnceAThousandAndTwentyFourNewSamplesArrived)
{
    HeadlessEditor page;
    const auto first = sine (440, 0.5, 48000.0, ringSize);
    const auto before = analyse (page, first);
    expectMatches (before, reference (first, 48000.0), "first analysis");

    // 1,023 new samples: the last values are sent again unchanged.
    const auto loud = noise (0.9, 1024, 777);
    // Two ticks follow the 1,023 samples, so the case also shows that further ticks alone do not
    // start an analysis.
    page.pushAnalysisSamples ({ loud.begin(), loud.begin() + 1023 });
    page.tick();
    page.tick();
    const auto held = fromHostEvent (page.lastEvent ("host"));
    EXPECT_EQ (held.sub, before.sub);
    EXPECT_EQ (held.bands, before.bands);

    // The 1,024th sample triggers the next analysis over the newest 8,192.
    page.pushAnalysisSamples ({ loud.end() - 1, loud.end() });
    page.tick();
    auto history = first;
    // The history now holds 9,216 samples, of which reference uses the last 8,192: the first 1,024
    // of the sine have dropped out.
    history.insert (history.end(), loud.begin(), loud.end());
    expectMatches (fromHostEvent (page.lastEvent ("host")), reference (history, 48000.0), "after 1,024 more");
}

TEST (SpectrumAnalysis, KeepsOnlyTheNewestSamplesAcrossTheRingsWrap)
{
    // 3,000 samples first put the ring's write position mid-way; then more than
    // a ring's worth arrives in one tick and only its newest 8,192 count.
    HeadlessEditor page;
    auto history = noise (0.5, 3000, 1);
    page.pushAnalysisSamples (history);
    page.tick();

    // The burst is 12,000 samples of noise followed by exactly 8,192 of tone. Any noise left in
    // the analysed stretch would raise bands that the tone alone leaves low.
    auto burst = noise (0.7, 12000, 2);
    const auto tone = sine (2500, 0.4, 48000.0, ringSize);
    burst.insert (burst.end(), tone.begin(), tone.end());
    page.pushAnalysisSamples (burst);
    page.tick();

    expectMatches (fromHostEvent (page.lastEvent ("host")), reference (tone, 48000.0), "newest 8,192 of 20,192");
}

TEST (SpectrumAnalysis, WithoutAUsableSampleRateNothingIsAnalysedUntilOneArrives)
{
    // Infinity passes a plain "greater than zero" test and NaN fails every ordered comparison, so
    // zero and a negative rate would not cover them.
    const double unusable[] = { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };

    for (const double rate : unusable)
    {
        HeadlessEditor page;
        page.processor->sampleRate = rate;
        const auto samples = sine (1000, 0.5, 48000.0, ringSize);
        const auto measured = analyse (page, samples);
        expectSpectrumShape (measured);
        EXPECT_EQ (measured.sub, 0.0) << rate;
        EXPECT_EQ (measured.high, 0.0) << rate;
        EXPECT_EQ (measured.bands, std::vector<double> (48, 0.0)) << rate;

        // The samples waited: a usable rate analyses them on the next tick.
        page.processor->sampleRate = 48000.0;
        page.tick();
        expectMatches (fromHostEvent (page.lastEvent ("host")), reference (samples, 48000.0), "rate restored");
    }
}

TEST (SpectrumAnalysis, NonFiniteSamplesCountAsSilence)
{
    // A host that passes NaN or infinite samples on must not leave the page
    // without numbers for its levels and bands.
    HeadlessEditor page;
    auto samples = sine (1000, 0.5, 48000.0, ringSize);
    auto cleaned = samples;

    // Odd positions get minus infinity and even ones NaN. The first and last sample have window
    // weight 0, yet they matter too, because NaN or infinity times 0 is NaN and would spread to
    // every bin.
    for (const int at : { 0, 17, 4000, ringSize - 1 })
    {
        samples[(size_t) at] = at % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        cleaned[(size_t) at] = 0.0f;
    }

    samples[100] = std::numeric_limits<float>::infinity();
    cleaned[100] = 0.0f;

    expectMatches (analyse (page, samples), reference (cleaned, 48000.0), "non-finite samples zeroed");
}
