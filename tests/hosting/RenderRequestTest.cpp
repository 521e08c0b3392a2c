// Parsing results of the render request; its failure messages are checked
// through the real binary in RequestFailuresTest.
#include "hosting/RenderRequest.h"

#include <gtest/gtest.h>

namespace vorn
{
namespace
{
// Builds render requests from JSON text and checks the fields the constructor fills in: paths,
// frame counts, tempo, automation and sorted MIDI. Most tests add members to a shared set of
// required ones, while the limit and preview tests spell out whole objects. The constructor's
// second argument says whether an output path is required. No plug-in or audio file is involved.
juce::var parse(const juce::String& json)
{
    return juce::JSON::parse(json);
}

// The text has no braces, so a test can add members before closing the object. The tail counts
// below depend on its rate of 48000.
const juce::String base = R"("inputPath": "/tmp/in.f32", "outputPath": "/tmp/out.f32", "frames": 2048,
                             "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 7, "den": 8})";

TEST(RenderRequest, ReadsTheTimeline)
{
    const RenderRequest request(parse("{" + base + R"(, "tailSeconds": 0.01,
        "automation": [{"index": 3, "values": [0, 1, 0.5]}]})"), true);
    EXPECT_EQ(request.inputPath, "/tmp/in.f32");
    EXPECT_EQ(request.outputPath, "/tmp/out.f32");
    EXPECT_EQ(request.frames, 2048);
    // 0.01 s * 48000 = 480 frames.
    EXPECT_EQ(request.tailFrames, 480);
    EXPECT_EQ(request.sampleRate, 48000.0);
    EXPECT_EQ(request.tempo, 120.0);
    EXPECT_EQ(request.timeSig.numerator, 7);
    EXPECT_EQ(request.timeSig.denominator, 8);
    ASSERT_EQ(request.automation.size(), 1u);
    EXPECT_EQ(request.automation[0].index, 3);
    EXPECT_EQ(request.automation[0].values, (std::vector<float>{0.0f, 1.0f, 0.5f}));
}

TEST(RenderRequest, TailRoundsUpToWholeFrames)
{
    // A part of a frame counts as a whole one: 0.00001 s is 0.48 frames and gives 1, 0.0109 s is
    // 523.2 and gives 524. The case 0.07 must stay at 3360, although the product in doubles lands
    // just above it and a plain ceil would give 3361. The case 0.0700001 is really 3360.0048
    // frames, so any tolerance has to be small enough to round it up.
    const struct { const char* tail; std::int64_t frames; } cases[] = {
        {"0.01", 480}, {"0.00001", 1}, {"0", 0}, {"10", 480000}, {"0.07", 3360}, {"0.0109", 524}, {"0.0700001", 3361}};
    for (const auto& c : cases)
        EXPECT_EQ(RenderRequest(parse("{" + base + ", \"tailSeconds\": " + c.tail + "}"), true).tailFrames, c.frames)
            << c.tail;
}

TEST(RenderRequest, WholeFrameTailsAreExact)
{
    // Every millisecond tail from 1 ms to 10 s that is a whole number of
    // frames gives exactly that number, written as the parent writes it.
    for (const int rate : {44100, 48000, 96000})
    {
        const auto timeline = juce::String(R"("inputPath": "a", "outputPath": "b", "frames": 1, "tempo": 120,
                                              "timeSig": {"num": 4, "den": 4}, "sampleRate": )") + juce::String(rate);
        // Failures are counted and reported once per rate, instead of up to ten thousand times.
        int wrong = 0;
        for (int ms = 1; ms <= 10000; ++ms)
        {
            // At 44100 only multiples of 10 ms are whole frames; at 48000 and 96000 each
            // millisecond is.
            if ((static_cast<std::int64_t>(ms) * rate) % 1000 != 0)
                continue;
            // The milliseconds need their leading zeros: 70 ms is 0.070, and without the padding
            // it would read as 0.70.
            const auto seconds = juce::String(ms / 1000) + "." + juce::String(ms % 1000).paddedLeft('0', 3);
            const RenderRequest request(parse("{" + timeline + ", \"tailSeconds\": " + seconds + "}"), true);
            if (request.tailFrames != static_cast<std::int64_t>(ms) * rate / 1000)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << rate;
    }
}

TEST(RenderRequest, MidiIsSortedStablyBySampleAlone)
{
    // Three events share sample 0 with statuses 144, 128 and 192. They must keep this order, since
    // sorting by status as well would put the note-off before its note-on. The unknown member and
    // the status written as 192.0 must both be accepted.
    const RenderRequest request(parse("{" + base + R"(, "midi": [
        {"sample": 1024, "status": 178, "data1": 7, "data2": 127},
        {"sample": 0, "status": 144, "data1": 60, "data2": 100},
        {"sample": 511, "status": 177, "data1": 7, "data2": 0, "extra": 1},
        {"sample": 0, "status": 128, "data1": 60, "data2": 0},
        {"sample": 0, "status": 192.0, "data1": 5, "data2": 0}]})"), true);
    std::vector<std::pair<std::int64_t, int>> order;
    for (const auto& event : request.midi)
        order.emplace_back(event.sample, event.status);
    EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, int>>{{0, 144}, {0, 128}, {0, 192}, {511, 177}, {1024, 178}}));
    // Status 192 is a program change, which has one data byte, so its data2 is not sent. The
    // note-on at index 0 needs all three bytes.
    EXPECT_EQ(request.midi[2].sentLength(), 2);
    EXPECT_EQ(request.midi[0].sentLength(), 3);
}

TEST(RenderRequest, LimitsAreInclusive)
{
    // The first request puts each number at its upper limit, the second at its lower one,
    // including a timeline of zero frames.
    EXPECT_NO_THROW(RenderRequest(parse(R"({"inputPath": "a", "outputPath": "b", "frames": 128000000,
        "sampleRate": 384000, "tempo": 1000, "timeSig": {"num": 64, "den": 64}})"), true));
    EXPECT_NO_THROW(RenderRequest(parse(R"({"inputPath": "a", "outputPath": "b", "frames": 0,
        "sampleRate": 8000, "tempo": 1, "timeSig": {"num": 1, "den": 1}})"), true));
}

TEST(RenderRequest, PreviewNeedsNoOutput)
{
    // With false the missing output path is accepted and stays empty; the rest is parsed as usual.
    const RenderRequest request(parse(R"({"inputPath": "/tmp/in.f32", "frames": 10, "sampleRate": 44100,
        "tempo": 90, "timeSig": {"num": 4, "den": 4}})"), false);
    EXPECT_TRUE(request.outputPath.empty());
    EXPECT_EQ(request.frames, 10);
}
} // namespace
} // namespace vorn
