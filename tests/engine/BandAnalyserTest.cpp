/*
 * Renders sines through the engine, or writes values straight into the scope ring, and checks the
 * 96 levels that spectrum returns. Levels are in dB between a floor of -120 and a top of 12. The
 * fixture's analyse sets up an asset, a mix and the scope source before rendering, since the
 * spectrum is taken from what was rendered last.
 */
#include "EngineFixture.h"

#include <cmath>

namespace vorn::test
{
namespace
{
class BandAnalyser : public EngineFixture
{
protected:
    // Plays a sine through the master with the master as scope source.
    juce::Array<juce::var> analyse(double frequency, float amplitude, double deviceRate)
    {
        engine.deviceSampleRate = 48000.0;
        std::vector<float> sine(8192);
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * frequency * i / 48000.0));
        addAsset(1, 1, sine);
        publish(mixJson(100000, "[" + trackJson("[" + clipJson(1, 0, 8192) + "]") + "]"));
        engine.scopeSource.store(-1);
        render(8192, 512);
        // Set only after rendering, so the sine is always played at 48 kHz and the given rate
        // affects nothing but the reading of the spectrum.
        engine.deviceSampleRate = deviceRate;
        return engine.spectrum();
    }
};

int loudestBand(const juce::Array<juce::var>& bands)
{
    int best = 0;
    for (int j = 1; j < bands.size(); ++j)
        if (static_cast<double>(bands[j]) > static_cast<double>(bands[best]))
            best = j;
    return best;
}

TEST_F(BandAnalyser, SilenceReadsTheFloor)
{
    const auto bands = engine.spectrum();
    ASSERT_EQ(bands.size(), 96);
    for (const auto& band : bands)
        EXPECT_EQ(static_cast<double>(band), -120.0);
}

TEST_F(BandAnalyser, NonfiniteSamplesReadAsOverloadNeverAsSilence)
{
    for (const float bad : { std::nanf(""), HUGE_VALF, -HUGE_VALF })
    {
        // Each round overwrites the same place, so just one bad sample is in the ring at a time.
        // That one must be enough to lift every band to the top.
        engine.scopeRing[100].store(bad);
        const auto bands = engine.spectrum();
        ASSERT_EQ(bands.size(), 96);
        // Bands below the Nyquist bin (all of them at 48 kHz) read the top of the scale.
        for (const auto& band : bands)
            EXPECT_EQ(static_cast<double>(band), 12.0) << bad;
    }
}

TEST_F(BandAnalyser, BinCentredSineReadsItsAmplitude)
{
    struct Case
    {
        float amplitude;
        double level;
    };
    // The distance between two bins, 11.71875 Hz. A whole multiple of it falls on the centre of a
    // bin, where the level can be compared with the amplitude directly.
    const double bin = 48000.0 / 4096.0;
    // Half the amplitude is -6.02 dB and reads as -6.0. An amplitude of 8 would be about 18 dB and
    // is held at 12.
    for (const auto& c : { Case { 1.0f, 0.0 }, Case { 0.5f, -6.0 }, Case { 0.1f, -20.0 }, Case { 8.0f, 12.0 } })
    {
        const auto bands = analyse(85 * bin, c.amplitude, 48000.0);
        ASSERT_EQ(bands.size(), 96);
        // 85 bins = 996 Hz lies in band floor(96 * log10(996 / 20) / 3).
        const int band = static_cast<int>(96.0 * std::log10(85 * bin / 20.0) / 3.0);
        EXPECT_EQ(bands[band], bands[loudestBand(bands)]);
        EXPECT_NEAR(static_cast<double>(bands[band]), c.level, 0.11) << c.amplitude;
        const double tenths = static_cast<double>(bands[band]) * 10.0;
        EXPECT_DOUBLE_EQ(tenths, std::round(tenths));
    }
}

TEST_F(BandAnalyser, UnknownDeviceRateUsesFortyEightKilohertzBins)
{
    const double bin = 48000.0 / 4096.0;
    const auto atRate = analyse(300 * bin, 0.5f, 48000.0);
    // With a rate of 0 the same ring content must give the same bands as at 48000. At 96000 each
    // bin stands for twice the frequency, so the sine moves to another band.
    engine.deviceSampleRate = 0.0;
    EXPECT_EQ(engine.spectrum(), atRate);
    engine.deviceSampleRate = 96000.0;
    EXPECT_NE(engine.spectrum(), atRate);
}
} // namespace
} // namespace vorn::test
