// The built-in gain fixture: state blob, transport demands and the crash switch.
#include "FailureOf.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "hosting/GainFixture.h"
#include "hosting/PlayHead.h"
#include "hosting/Render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace vorn
{
namespace
{
using test::failureOf;

// Builds a state as the fixture stores it: a four-byte tag, then the float's bytes in the
// machine's own order. The size must be at least 8; bytes beyond that stay zero, so size 9 gives a
// valid state with one byte too many.
std::string blob(const char* tag, float value, std::size_t size = 8)
{
    std::string bytes(size, '\0');
    std::memcpy(bytes.data(), tag, 4);
    std::memcpy(bytes.data() + 4, &value, 4);
    return bytes;
}

// Parameter 0 is the gain and parameter 1 the crash switch, an order the tests below rely on.
float gainOf(GainFixture& fixture)
{
    return fixture.getParameters()[0]->getValue();
}

// A refused state leaves the default gain of 0.5. The value 1.5 is refused too, not clamped to 1,
// and the size must match exactly.
TEST(GainFixture, StateBlob)
{
    const struct { const char* name; std::string state; float gain; } cases[] = {
        {"valid", blob("VGF1", 0.25f), 0.25f},
        {"out of range", blob("VGF1", 1.5f), 0.5f},
        {"NaN", blob("VGF1", std::numeric_limits<float>::quiet_NaN()), 0.5f},
        {"nine bytes", blob("VGF1", 0.25f, 9), 0.5f},
        {"wrong tag", blob("VGF2", 0.25f), 0.5f},
        {"empty", std::string(), 0.5f},
    };
    for (const auto& c : cases)
    {
        // A new fixture for each row, so a gain accepted earlier cannot hide a state that was
        // wrongly kept or refused.
        GainFixture fixture(false);
        fixture.setStateInformation(c.state.data(), static_cast<int>(c.state.size()));
        EXPECT_EQ(gainOf(fixture), c.gain) << c.name;
    }

    GainFixture fixture(true);
    fixture.getParameters()[0]->setValue(0.75f);
    juce::MemoryBlock saved;
    fixture.getStateInformation(saved);
    // Comparing whole strings checks the tag, the byte order and the length of 8 at once.
    EXPECT_EQ(std::string(static_cast<const char*>(saved.getData()), saved.getSize()), blob("VGF1", 0.75f));
}

TEST(GainFixture, Properties)
{
    GainFixture effect(false);
    GainFixture instrument(true);
    EXPECT_EQ(effect.getName(), "Vorn Gain Fixture");
    EXPECT_EQ(effect.getLatencySamples(), 37);
    EXPECT_EQ(effect.getTotalNumInputChannels(), 2);
    EXPECT_EQ(instrument.getTotalNumInputChannels(), 0);
    EXPECT_EQ(instrument.getTotalNumOutputChannels(), 2);
    ASSERT_EQ(effect.getParameters().size(), 2);
    EXPECT_EQ(effect.getParameters()[0]->getName(100), "Gain");
    EXPECT_EQ(effect.getParameters()[1]->getName(100), "Crash test");
    EXPECT_EQ(effect.getParameters()[0]->getDefaultValue(), 0.5f);
    EXPECT_TRUE(effect.acceptsMidi());
    EXPECT_EQ(effect.getProgramName(0), "Default");
}

// Runs single blocks directly on the fixture, without the render code around it.
class FixtureBlock : public ::testing::Test
{
protected:
    // Returns the message of the failure, or "no failure". The block is silent because only the
    // outcome matters, and its 64 frames match the size given to prepareToPlay.
    std::string processOnce(GainFixture& fixture, bool nonRealtime)
    {
        fixture.setNonRealtime(nonRealtime);
        fixture.prepareToPlay(48000.0, 64);
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        return failureOf([&] { fixture.processBlock(buffer, midi); });
    }
    TimeSignature signature{4, 4};
};

// Goes from no play head, through one without a position, to positions with one thing wrong, and
// ends with a complete one that passes.
TEST_F(FixtureBlock, DemandsACompleteTransport)
{
    GainFixture fixture(false);
    EXPECT_EQ(processOnce(fixture, true), "Fixture missing playhead");

    PlayHead head;
    fixture.setPlayHead(&head);
    EXPECT_EQ(processOnce(fixture, true), "Fixture missing transport information");

    // Starts from a complete position and spoils a single field, so the refusal can only come from
    // that field.
    auto stopped = playingPosition(0, 48000.0, 120.0, signature);
    stopped.setIsPlaying(false);
    head.setPosition(stopped);
    EXPECT_EQ(processOnce(fixture, true), "Fixture missing transport information");
    EXPECT_EQ(processOnce(fixture, false), "no failure"); // real time may be stopped

    auto noTempo = playingPosition(0, 48000.0, 120.0, signature);
    noTempo.setBpm({});
    head.setPosition(noTempo);
    EXPECT_EQ(processOnce(fixture, true), "Fixture missing transport information");

    head.setPosition(playingPosition(512, 48000.0, 120.0, signature));
    EXPECT_EQ(processOnce(fixture, true), "no failure");
    // The head was declared after the fixture and is destroyed first, so it is detached here
    // before the fixture could be left with a dangling pointer.
    fixture.setPlayHead(nullptr);
}

TEST_F(FixtureBlock, CrashSwitchEndsARealTimeProcessWithStatus3)
{
    PlayHead head;
    head.setPosition(playingPosition(0, 48000.0, 120.0, signature));
    GainFixture fixture(false);
    fixture.setPlayHead(&head);
    // A value of 0.6 counts as switched on.
    fixture.getParameters()[1]->setValue(0.6f);
    // Offline the same switch has no effect. Were this wrong, the test process itself would end
    // here, since this call runs outside the death test.
    EXPECT_EQ(processOnce(fixture, true), "no failure");
    // This style starts the test program afresh for the child, which repeats the test up to the
    // EXPECT_EXIT statement, instead of only forking a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, which must exit by itself with status 3; death by a signal
    // would fail. The parent's fixture is untouched and carries on to the next line.
    EXPECT_EXIT(processOnce(fixture, false), ::testing::ExitedWithCode(3), "");
    fixture.setPlayHead(nullptr);
}

TEST(GainFixture, CrashSwitchDoesNothingOffline)
{
    test::TempDir folder;
    test::writeFloats(folder / "in.f32", std::vector<float>(2 * 600, 0.5f));
    const auto request = juce::JSON::parse("{\"inputPath\": " + juce::String(test::jsonString((folder / "in.f32").string()))
                                           + ", \"outputPath\": " + juce::String(test::jsonString((folder / "out.f32").string()))
                                           + R"(, "frames": 600, "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}})");
    GainFixture fixture(false);
    fixture.getParameters()[1]->setValue(0.6f);
    // The gain stays at its default, so an input of 0.5 comes out as 0.5 * 0.5 = 0.25, which
    // floats hold exactly.
    const auto reply = render(fixture, false, RenderRequest(request, true));
    EXPECT_EQ(static_cast<double>(reply["peak"]), 0.25);
    const auto out = test::readFloats(folder / "out.f32");
    ASSERT_EQ(out.size(), 1200u);
    // The first and last samples are checked because the fixture reports 37 samples of latency: a
    // delay left in or a tail cut short would show at the ends.
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1199], 0.25f);
}
} // namespace
} // namespace vorn
