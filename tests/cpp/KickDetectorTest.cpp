/*
 * Feeds synthetic audio to KickDetector and checks the count, times and display values it
 * publishes. renderBursts builds one channel of decaying sines, and runDetector passes it on block
 * by block, turning each rise of kickSerial into a time. A detector must be prepared with the
 * sample rate before it processes anything, and it keeps its state between runs, which the stop
 * and reset tests rely on. Other tests call process directly, where channels must differ or only
 * one block is needed.
 */
#include "processor/KickDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace korvanel;

namespace
{
constexpr double twoPi = 6.283185307179586;

// A kick-like burst: a low sine under an exponentially decaying envelope.
struct Burst
{
    double onsetSeconds;
    double amplitude = 0.7;
    double frequencyHz = 55.0;
    double decaySeconds = 0.06;
    double fadeInSeconds = 0.0; // a smooth start keeps the onset's click out of the low band
};

// Bursts are added together and each one rings on to the end of the signal, so close bursts
// overlap. An onset past the end adds nothing.
std::vector<float> renderBursts (double sampleRate, double lengthSeconds, const std::vector<Burst>& bursts)
{
    std::vector<float> signal ((size_t) (sampleRate * lengthSeconds), 0.0f);

    for (const auto& burst : bursts)
    {
        const auto start = (size_t) std::llround (burst.onsetSeconds * sampleRate);

        for (size_t i = start; i < signal.size(); ++i)
        {
            const double t = (double) (i - start) / sampleRate;
            // Half a raised cosine: 0 at the onset, 0.5 halfway through the fade and 1 at its end.
            // With a fade of zero the comparison is false from t = 0 on, so the division by
            // fadeInSeconds is never reached.
            const double fade = t < burst.fadeInSeconds ? 0.5 - 0.5 * std::cos (twoPi * 0.5 * t / burst.fadeInSeconds) : 1.0;
            signal[i] += (float) (fade * burst.amplitude * std::exp (-t / burst.decaySeconds) * std::sin (twoPi * burst.frequencyHz * t));
        }
    }

    return signal;
}

// The two fields cover different spans: kickTimes holds kicks from this run alone, while serial is
// the detector's running count, including earlier runs.
struct Run
{
    std::vector<double> kickTimes; // end of the block in which each kick was counted
    int64_t serial = 0;
};

// Feeds the same signal to every channel in blocks, as the processor does.
Run runDetector (KickDetector& detector, const std::vector<float>& signal, double sampleRate, int numChannels = 2,
                 int blockSize = 64, const KickSettings& settings = {}, bool playing = true, double startSeconds = 0.0)
{
    Run run;
    std::vector<const float*> channels ((size_t) numChannels);
    // Starting from the current count keeps kicks of an earlier run on the same detector out of
    // this run's times.
    int64_t last = detector.kickSerial.load();

    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
    {
        // The last block may be short: 100 samples in blocks of 64 are passed as 64 and then 36.
        const int count = (int) std::min ((size_t) blockSize, signal.size() - start);

        for (auto& channel : channels)
            channel = signal.data() + start;

        detector.process (channels.data(), numChannels, count, playing, settings);
        const auto serial = detector.kickSerial.load();

        // Adds one entry per count, so if the serial rose by two within a block, both kicks would
        // carry that block's end time. Times are therefore only as fine as the block, about 1.3 ms
        // for 64 samples at 48 kHz.
        for (; last < serial; ++last)
            run.kickTimes.push_back (startSeconds + (double) (start + (size_t) count) / sampleRate);
    }

    run.serial = detector.kickSerial.load();
    return run;
}

// Onsets fall at 0.25, 0.75, 1.25 seconds and so on. The 500 ms spacing is well above the default
// minimum gap of 140 ms, so that gap does not hide any of them.
std::vector<Burst> everyHalfSecond (int count, double first = 0.25)
{
    std::vector<Burst> bursts;

    for (int i = 0; i < count; ++i)
        bursts.push_back ({ first + 0.5 * i });

    return bursts;
}
} // namespace

TEST (KickDetector, PrepareClampsTheRateAndSizesTheWindow)
{
    struct Case
    {
        double rate;
        double analysisRate;
        int windowLength;
    };

    // The rate is held to 8000..384000 Hz, and NaN ends up at the lower bound. The window is about
    // one millisecond in whole samples, so 44100 Hz gives 44 and 22050 Hz gives 22.
    const Case cases[] = {
        { 44100.0, 44100.0, 44 }, { 48000.0, 48000.0, 48 }, { 96000.0, 96000.0, 96 }, { 22050.0, 22050.0, 22 },
        { 1000.0, 8000.0, 8 },    { 0.0, 8000.0, 8 },       { -5.0, 8000.0, 8 },      { 384000.0, 384000.0, 384 },
        { 1.0e9, 384000.0, 384 }, { std::numeric_limits<double>::quiet_NaN(), 8000.0, 8 },
    };

    for (const auto& c : cases)
    {
        KickDetector detector;
        detector.prepare (c.rate);
        EXPECT_EQ (detector.getSampleRate(), c.analysisRate) << c.rate;
        EXPECT_EQ (detector.getWindowLength(), c.windowLength) << c.rate;
    }
}

TEST (KickDetector, CountsEachBurstSoonAfterItsOnset)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        KickDetector detector;
        detector.prepare (rate);
        const auto bursts = everyHalfSecond (8);
        const auto run = runDetector (detector, renderBursts (rate, 4.2, bursts), rate);

        ASSERT_EQ (run.kickTimes.size(), bursts.size()) << rate;

        for (size_t i = 0; i < bursts.size(); ++i)
        {
            // Measured to the end of the block that counted the kick, so the 12 ms limit includes
            // up to one block of rounding as well as the detector's own delay.
            const double delay = run.kickTimes[i] - bursts[i].onsetSeconds;
            EXPECT_GE (delay, 0.0) << rate << " burst " << i;
            EXPECT_LT (delay, 0.012) << rate << " burst " << i;
        }

        EXPECT_GT (detector.kickLevelDb.load(), -120.0f);
    }
}

TEST (KickDetector, IgnoresWhatIsNotAKick)
{
    struct Case
    {
        const char* what;
        Burst burst;
    };

    // Fields left out keep Burst's defaults, so the first row is an ordinary 55 Hz kick that peaks
    // below about -48 dBFS. The other two are loud but lie far above the band, and their short
    // fades stop the onset itself from putting energy into it.
    const Case cases[] = {
        { "below the gate", { 0.25, 0.004 } },
        { "high-frequency burst", { 0.25, 0.8, 2000.0, 0.06, 0.005 } },
        { "hi-hat range", { 0.25, 0.9, 6000.0, 0.02, 0.002 } },
    };

    for (const auto& c : cases)
    {
        KickDetector detector;
        detector.prepare (48000.0);
        std::vector<Burst> bursts;

        for (int i = 0; i < 6; ++i)
        {
            auto burst = c.burst;
            // Works on a copy and moves only the onset, giving six bursts from 0.25 to 2.75
            // seconds, all inside the 3.2 second signal.
            burst.onsetSeconds += 0.5 * i;
            bursts.push_back (burst);
        }

        EXPECT_EQ (runDetector (detector, renderBursts (48000.0, 3.2, bursts), 48000.0).serial, 0) << c.what;
    }
}

TEST (KickDetector, SilenceWhilePlayingReportsTheFloor)
{
    KickDetector detector;
    detector.prepare (48000.0);
    runDetector (detector, std::vector<float> (48000, 0.0f), 48000.0);

    EXPECT_EQ (detector.kickSerial.load(), 0);
    EXPECT_FLOAT_EQ (detector.kickLevelDb.load(), -120.0f);
    EXPECT_FLOAT_EQ (detector.kickContrast.load(), 0.0f);
    EXPECT_FLOAT_EQ (detector.kickActivity.load(), 0.0f);
}

TEST (KickDetector, SteadyToneReportsTheBandPassedRmsInDbfs)
{
    // A sine on one channel and a cosine on the other: their squares add up to a
    // constant, so every window's mean square is the tone's band-passed power,
    // whatever the window's phase. The reported level is then the RMS of one
    // channel after second-order Butterworth high- and low-pass stages.
    struct Case
    {
        double rate, frequencyHz, amplitude, lowHz, highHz;
    };

    const Case cases[] = {
        { 48000.0, 100.0, 0.5, 35.0, 160.0 },
        { 44100.0, 60.0, 0.25, 20.0, 350.0 },
        { 96000.0, 300.0, 0.8, 35.0, 160.0 },
        { 22050.0, 40.0, 1.0, 150.0, 60.0 }, // a band of 150 to 170 Hz
    };

    for (const auto& c : cases)
    {
        // Two seconds give the filters and the adaptive floor time to settle; the checks read only
        // the values left after the last block.
        const int length = (int) (c.rate * 2.0);
        std::vector<float> sine ((size_t) length), cosine ((size_t) length);

        for (int i = 0; i < length; ++i)
        {
            const double phase = twoPi * c.frequencyHz * i / c.rate;
            sine[(size_t) i] = (float) (c.amplitude * std::sin (phase));
            cosine[(size_t) i] = (float) (c.amplitude * std::cos (phase));
        }

        KickSettings settings;
        settings.lowHz = c.lowHz;
        settings.highHz = c.highHz;
        KickDetector detector;
        detector.prepare (c.rate);

        for (int start = 0; start < length; start += 256)
        {
            const float* channels[2] = { sine.data() + start, cosine.data() + start };
            detector.process (channels, 2, std::min (256, length - start), true, settings);
        }

        // The corners are read back after processing because they may differ from the settings:
        // the last row asks for 60 Hz as its upper corner and gets 170. For the first row the
        // gains are about 0.993 and 0.931, so a tone of amplitude 0.5 is expected at about -9.7
        // dBFS.
        const double low = detector.getLowCutoffHz(), high = detector.getHighCutoffHz();
        const double highPassGain = 1.0 / std::sqrt (1.0 + std::pow (low / c.frequencyHz, 4.0));
        const double lowPassGain = 1.0 / std::sqrt (1.0 + std::pow (c.frequencyHz / high, 4.0));
        const double expectedDb = 20.0 * std::log10 (c.amplitude / std::sqrt (2.0) * highPassGain * lowPassGain);

        EXPECT_NEAR (detector.kickLevelDb.load(), expectedDb, 0.05) << c.rate << " Hz, tone " << c.frequencyHz;
        EXPECT_NEAR (detector.kickContrast.load(), 1.0, 0.01) << "the adaptive floor has caught up with a steady tone";
    }
}

TEST (KickDetector, MinimumGapHoldsBackACloseSecondOnset)
{
    // Two short onsets 100 ms apart, decaying fast enough to re-arm in between.
    const std::vector<Burst> pair { { 0.2, 0.7, 55.0, 0.012 }, { 0.3, 0.7, 55.0, 0.012 } };
    const auto signal = renderBursts (48000.0, 0.6, pair);

    KickDetector defaultGap;
    defaultGap.prepare (48000.0);
    EXPECT_EQ (runDetector (defaultGap, signal, 48000.0).serial, 1) << "140 ms gap";

    KickSettings shortGap;
    shortGap.gapMs = 50.0;
    KickDetector detector;
    detector.prepare (48000.0);
    EXPECT_EQ (runDetector (detector, signal, 48000.0, 2, 64, shortGap).serial, 2) << "50 ms gap";

    // The gap is bounded to 50..600 ms whatever the setting says.
    KickSettings tooShort;
    // Raised to the lower bound of 50 ms, which still lets the onset 100 ms later through.
    tooShort.gapMs = -1000.0;
    KickDetector bounded;
    bounded.prepare (48000.0);
    EXPECT_EQ (runDetector (bounded, signal, 48000.0, 2, 64, tooShort).serial, 2);
}

TEST (KickDetector, BadSamplesEnterTheFiltersAsZero)
{
    const auto clean = renderBursts (48000.0, 2.2, everyHalfSecond (4));
    auto dirty = clean;

    // The stride of 997 is no multiple of the block size, so bad samples land at changing places
    // within the blocks. The three kinds take turns: sample 1000 becomes +infinity, 1997 -infinity
    // and 2994 NaN.
    for (size_t i = 1000; i < dirty.size(); i += 997)
        dirty[i] = (i / 997) % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                 : (i / 997) % 3 == 1 ? std::numeric_limits<float>::infinity()
                                      : -std::numeric_limits<float>::infinity();

    KickDetector reference;
    reference.prepare (48000.0);
    const auto expected = runDetector (reference, clean, 48000.0);

    KickDetector detector;
    detector.prepare (48000.0);
    const auto run = runDetector (detector, dirty, 48000.0);

    // Compared with the undamaged signal's count as well as with the literal four, so a bad sample
    // may neither add a kick nor swallow one.
    EXPECT_EQ (run.serial, expected.serial);
    EXPECT_EQ (run.serial, 4);
    EXPECT_TRUE (std::isfinite (detector.kickLevelDb.load()));
    EXPECT_TRUE (std::isfinite (detector.kickContrast.load()));
    EXPECT_TRUE (std::isfinite (detector.kickActivity.load()));

    // An all-NaN block while playing still leaves finite outputs.
    std::vector<float> nans (4800, std::numeric_limits<float>::quiet_NaN());
    runDetector (detector, nans, 48000.0);
    EXPECT_TRUE (std::isfinite (detector.kickLevelDb.load()));
}

TEST (KickDetector, StoppingClearsTheDisplayButKeepsTheCount)
{
    KickDetector detector;
    detector.prepare (48000.0);
    const auto signal = renderBursts (48000.0, 1.2, everyHalfSecond (2));
    EXPECT_EQ (runDetector (detector, signal, 48000.0).serial, 2);

    // Stopped: bursts are not counted and the display values read the floor.
    EXPECT_EQ (runDetector (detector, signal, 48000.0, 2, 64, {}, false).serial, 2);
    EXPECT_FLOAT_EQ (detector.kickLevelDb.load(), -120.0f);
    EXPECT_FLOAT_EQ (detector.kickContrast.load(), 0.0f);
    EXPECT_FLOAT_EQ (detector.kickActivity.load(), 0.0f);
    // Stopping is not a counter reset, so the epoch stays at zero.
    EXPECT_EQ (detector.kickEpoch.load(), 0);

    // Playing again counts on from where it was; the first kick after the start
    // is not held back by the minimum gap.
    const auto run = runDetector (detector, renderBursts (48000.0, 0.3, { { 0.0 } }), 48000.0);
    EXPECT_EQ (run.serial, 3);
    ASSERT_EQ (run.kickTimes.size(), 1u);
    EXPECT_LT (run.kickTimes[0], 0.012);
}

TEST (KickDetector, CounterResetZeroesNowAndClearsAnalysisOnTheNextBlock)
{
    KickDetector detector;
    detector.prepare (48000.0);
    runDetector (detector, renderBursts (48000.0, 1.2, everyHalfSecond (2)), 48000.0);
    ASSERT_EQ (detector.kickSerial.load(), 2);

    detector.resetCounter();
    // Read before another block is processed: resetCounter itself zeroes the count and moves the
    // epoch on by one.
    EXPECT_EQ (detector.kickSerial.load(), 0);
    EXPECT_EQ (detector.kickEpoch.load(), 1);

    // The next block restarts the detector's clock, so a kick right away counts
    // even though the previous one lies less than the gap back.
    const auto run = runDetector (detector, renderBursts (48000.0, 0.3, { { 0.0 } }), 48000.0);
    EXPECT_EQ (run.serial, 1);

    detector.resetCounter();
    detector.resetCounter();
    // Each call advances the epoch even with no block in between, so two calls take it from 1 to
    // 3.
    EXPECT_EQ (detector.kickEpoch.load(), 3);
}

TEST (KickDetector, AnalysesOnlyTheFirstTwoChannels)
{
    const auto kicks = renderBursts (48000.0, 2.2, everyHalfSecond (4));
    // Its bursts start at 0.1, 0.35 and 1.15 seconds, away from the kicks at 0.25, 0.75, 1.25 and
    // 1.75. If channels three and four leaked into the analysis, the kick times could no longer be
    // expected to match.
    const auto loudNoise = renderBursts (48000.0, 2.2, { { 0.1, 0.9, 70.0, 0.01 }, { 0.35, 0.9, 70.0, 0.01 }, { 1.15, 0.9, 70.0, 0.01 } });

    KickDetector twoChannels;
    twoChannels.prepare (48000.0);
    const auto expected = runDetector (twoChannels, kicks, 48000.0, 2);

    KickDetector fourChannels;
    fourChannels.prepare (48000.0);
    int64_t last = 0;
    std::vector<double> times;

    // runDetector gives every channel the same signal, so this loop repeats its blocks and its
    // time formula with separate channels. Both derive times from the same whole sample positions,
    // which is why they can be compared exactly.
    for (size_t start = 0; start < kicks.size(); start += 64)
    {
        const int count = (int) std::min<size_t> (64, kicks.size() - start);
        const float* channels[4] = { kicks.data() + start, kicks.data() + start, loudNoise.data() + start, loudNoise.data() + start };
        fourChannels.process (channels, 4, count, true, {});

        for (; last < fourChannels.kickSerial.load(); ++last)
            times.push_back ((double) (start + (size_t) count) / 48000.0);
    }

    EXPECT_EQ (times, expected.kickTimes);

    // A mono buffer gives the same result: its one channel divided by one.
    KickDetector mono;
    mono.prepare (48000.0);
    EXPECT_EQ (runDetector (mono, kicks, 48000.0, 1).kickTimes, expected.kickTimes);

    // No channels: nothing is analysed and the outputs stay where they were.
    const auto levelBefore = fourChannels.kickLevelDb.load();
    // With a channel count of zero the pointer may be null, so it must not be read.
    fourChannels.process (nullptr, 0, 64, true, {});
    EXPECT_EQ (fourChannels.kickLevelDb.load(), levelBefore);
}

TEST (KickDetector, BandCornersAreBoundedEveryBlock)
{
    struct Case
    {
        double lowHz, highHz, rate;
        double expectedLow, expectedHigh;
    };

    // The lower corner is held to 20..150 Hz. The upper one is at most 350 Hz and at least 20 Hz
    // above the lower, so 150 and 60 become 150 and 170. NaN falls to the lowest allowed value,
    // giving 20 and then 20 + 20 = 40.
    const Case cases[] = {
        { 35.0, 160.0, 48000.0, 35.0, 160.0 },
        { 150.0, 60.0, 48000.0, 150.0, 170.0 },
        { 20.0, 350.0, 48000.0, 20.0, 350.0 },
        { 0.0, 10000.0, 48000.0, 20.0, 350.0 },
        { 500.0, 0.0, 8000.0, 150.0, 170.0 },
        { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 48000.0, 20.0, 40.0 },
    };

    for (const auto& c : cases)
    {
        KickDetector detector;
        detector.prepare (c.rate);
        KickSettings settings;
        settings.lowHz = c.lowHz;
        settings.highHz = c.highHz;
        // Silence is enough here because the corners follow from the settings, but a block has to
        // be processed before the getters show them.
        const float silence[64] = {};
        const float* channels[1] = { silence };
        detector.process (channels, 1, 64, true, settings);
        EXPECT_EQ (detector.getLowCutoffHz(), c.expectedLow) << c.lowHz << " " << c.highHz;
        EXPECT_EQ (detector.getHighCutoffHz(), c.expectedHigh) << c.lowHz << " " << c.highHz;
    }
}

TEST (KickDetector, ExtremeSettingsNeverBreakTheOutputs)
{
    // Mixes infinity, NaN, zero and values far out of proportion in one run. What must hold is
    // that the outputs stay finite and the activity stays within 0..1; no kick count is expected.
    KickSettings wild;
    wild.gateDb = std::numeric_limits<double>::infinity();
    wild.sensitivity = -5.0;
    wild.attackMs = 0.0;
    wild.releaseMs = std::numeric_limits<double>::quiet_NaN();
    wild.transient = 100.0;

    KickDetector detector;
    detector.prepare (48000.0);
    runDetector (detector, renderBursts (48000.0, 1.2, everyHalfSecond (2)), 48000.0, 2, 64, wild);

    EXPECT_TRUE (std::isfinite (detector.kickLevelDb.load()));
    EXPECT_TRUE (std::isfinite (detector.kickContrast.load()));
    EXPECT_GE (detector.kickActivity.load(), 0.0f);
    EXPECT_LE (detector.kickActivity.load(), 1.0f);
}
