/*
 * Turns audio blocks into a kick count and level readings by filtering each channel to a low band,
 * averaging the energy over short windows and judging each window once. A window may span two
 * blocks, since its sum and counter are kept between calls. An armed flag allows one count per hit
 * until the level drops. Stopping playback or a counter reset clears the analysis, and prepare
 * sets the rate that the window length and filters are derived from.
 */
#include "KickDetector.h"

#include <algorithm>
#include <cmath>

namespace korvanel
{

namespace
{
constexpr double pi = 3.14159265358979323846;

double clampTo (double value, double low, double high)
{
    // NaN settings fall to the lower bound instead of slipping through.
    if (! (value >= low))
        return low;

    return value > high ? high : value;
}
} // namespace

void KickDetector::prepare (double newSampleRate)
{
    sampleRate = clampTo (newSampleRate, 8000.0, 384000.0);
    windowLength = std::max (1, (int) std::round (sampleRate * 0.001));
    // No real cutoff is negative, so the next playing block with channels recomputes both filters
    // for the new rate.
    lowCutoffHz = -1.0;
    highCutoffHz = -1.0;
    reset();
}

void KickDetector::reset()
{
    armed = true;

    for (auto& state : filterState)
        state = {};

    contrast = level = peakLevel = previousLevel = slowEnvelope = fastEnvelope = windowSum = 0.0;
    lastKickTime = -10.0;
    sampleCounter = 0;
    windowCounter = 0;
}

void KickDetector::resetCounter()
{
    kickSerial.store (0);
    kickEpoch.fetch_add (1);
    resetRequested.store (true);
}

void KickDetector::makeBiquad (BiquadCoefficients& coefficients, bool isHighPass, double cornerHz) const
{
    const double w0 = 2.0 * pi * cornerHz / sampleRate;
    const double c = std::cos (w0);
    // Equals sin(w0) / (2Q) with Q = 1 / sqrt(2), the Butterworth response, which has no peak at
    // the corner.
    const double alpha = std::sin (w0) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;

    if (isHighPass)
    {
        coefficients.b0 = coefficients.b2 = (1.0 + c) / 2.0 / a0;
        coefficients.b1 = -(1.0 + c) / a0;
    }
    else
    {
        coefficients.b0 = coefficients.b2 = (1.0 - c) / 2.0 / a0;
        coefficients.b1 = (1.0 - c) / a0;
    }

    coefficients.a1 = -2.0 * c / a0;
    coefficients.a2 = (1.0 - alpha) / a0;
}

void KickDetector::process (const float* const* channels, int numChannels, int numSamples, bool isPlaying, const KickSettings& settings)
{
    if (resetRequested.exchange (false))
        reset();

    if (! isPlaying)
    {
        if (active)
            reset();

        active = false;
        kickLevelDb.store (-120.0f);
        kickContrast.store (0.0f);
        kickActivity.store (0.0f);
        return;
    }

    if (! active)
    {
        reset();
        active = true;
    }

    const int ch = std::clamp (numChannels, 0, 2);

    if (ch == 0 || channels == nullptr)
        return;

    const double low = clampTo (settings.lowHz, 20.0, 150.0);
    const double top = std::min (0.4 * sampleRate, 350.0);
    const double highSetting = std::isnan (settings.highHz) ? 0.0 : settings.highHz;
    // The band never inverts: low is at most 150, so the lower bound of at most 170 stays under
    // the top. With low at 35, a setting of 40 becomes 55, and so does NaN.
    const double high = highSetting > top ? top : std::max (highSetting, low + 20.0);

    if (low != lowCutoffHz || high != highCutoffHz)
    {
        lowCutoffHz = low;
        highCutoffHz = high;
        makeBiquad (highPass, true, low);
        makeBiquad (lowPass, false, high);
    }

    const double dt = windowLength / sampleRate;
    // Share of the old envelope kept per window: with 1 ms windows, a 6 ms attack keeps about 0.85
    // and a 250 ms release about 0.996.
    const double fastCoefficient = std::exp (-dt / (clampTo (settings.attackMs, 2.0, 35.0) * 0.001));
    const double slowCoefficient = std::exp (-dt / (clampTo (settings.releaseMs, 80.0, 1000.0) * 0.001));
    const double gate = std::pow (10.0, clampTo (settings.gateDb, -65.0, -20.0) / 20.0);
    const double sensitivity = clampTo (settings.sensitivity, 0.0, 1.0);
    const double gap = clampTo (settings.gapMs, 50.0, 600.0) * 0.001;
    const double transient = clampTo (settings.transient, 0.0, 1.0);
    // The default sensitivity of 0.65 asks for a level 1.38 times the floor; the range runs from
    // 1.9 down to 1.1.
    const double contrastNeeded = 1.9 - 0.8 * sensitivity;
    const double riseFloorFactor = 12.0 * transient + 1.0;
    const auto hp = highPass;
    const auto lp = lowPass;

    for (int i = 0; i < numSamples; ++i)
    {
        double sum = 0.0;

        for (int k = 0; k < ch; ++k)
        {
            double x = (double) channels[k][i];

            // The filters feed their output back, so one NaN or infinity would stay in their
            // memory until a reset.
            if (! std::isfinite (x))
                x = 0.0;

            auto& s = filterState[k];
            const double y = hp.b0 * x + s.hpZ1;
            s.hpZ1 = hp.b1 * x - hp.a1 * y + s.hpZ2;
            s.hpZ2 = hp.b2 * x - hp.a2 * y;
            const double z = lp.b0 * y + s.lpZ1;
            s.lpZ1 = lp.b1 * y - lp.a1 * z + s.lpZ2;
            s.lpZ2 = lp.b2 * y - lp.a2 * z;
            sum += z * z;
        }

        ++windowCounter;
        ++sampleCounter;
        windowSum += sum / ch;

        if (windowCounter < windowLength)
            continue;

        const double m = windowSum / windowCounter;
        windowSum = 0.0;
        windowCounter = 0;

        fastEnvelope += (m - fastEnvelope) * (1.0 - fastCoefficient);
        const double w = std::sqrt (std::max (fastEnvelope, 0.0));
        const double floorLevel = std::sqrt (std::max (slowEnvelope, 0.0));
        // A quarter of the gate stands in for a silent floor, which avoids a division by zero; a
        // level right at the gate then gives a contrast of 4.
        const double y = w / std::max (floorLevel, 0.25 * gate);

        bool testKick = armed;

        if (! armed)
        {
            peakLevel = std::max (peakLevel, w);

            // One hit counts once: the level has to fall clearly from its peak, or drop close to
            // the gate or the floor, before a new kick is possible. The window that rearms is
            // tested at once.
            if (w < 0.58 * peakLevel || w < 0.7 * gate || w < 1.05 * floorLevel)
            {
                armed = true;
                testKick = true;
            }
        }

        if (testKick)
        {
            const double t = (double) sampleCounter / sampleRate;
            const double riseRate = (w - previousLevel) / dt;

            if (t - lastKickTime >= gap
                && w >= gate
                && y >= contrastNeeded
                && riseRate > std::max (riseFloorFactor * floorLevel, 0.7 * gate))
            {
                kickSerial.fetch_add (1);
                lastKickTime = t;
                peakLevel = w;
                armed = false;
            }
        }

        contrast = y;
        previousLevel = w;
        level = w;
        // Updated after the test, so a window is judged against a floor that does not yet contain
        // it.
        slowEnvelope += (m - slowEnvelope) * (1.0 - slowCoefficient);
    }

    kickLevelDb.store ((float) (20.0 * std::log10 (std::max (level, 0.000001))));
    kickContrast.store ((float) std::min (contrast, 20.0));
    // Fades in a straight line over 120 ms: 30 ms after a kick it is 0.75.
    const double activity = 1.0 - ((double) sampleCounter / sampleRate - lastKickTime) / 0.12;
    kickActivity.store ((float) std::clamp (activity, 0.0, 1.0));
}

} // namespace korvanel
