// The memory budget of a mix: what grows with the document is counted
// before anything is allocated, and a mix above the budget is refused with a
// message naming what takes the memory.
#include "EngineFixture.h"

#include "FailureOf.h"
#include "FakeInstance.h"

namespace vorn::test
{
namespace
{
class MixMemoryBudget : public EngineFixture
{
protected:
    MixMemoryBudget() { engine.putSlot("huge", fakeSlot(600000)); }
};

std::string delays(int count)
{
    return "[" + repeated(count, R"({"fx": "delay", "slot": "d{i}"})") + "]";
}

TEST_F(MixMemoryBudget, RefusesAMixAboveTheBudgetBeforeMakingAnything)
{
    struct Case
    {
        const char* name;
        double rate;
        std::string document;
        std::string message;
    };
    const Case cases[] = {
        { "170 delays on tracks at 384 kHz", 384000,
          mixJson(0, "[" + repeated(170, trackJson("[]", R"("chain": [{"fx": "delay", "slot": "d{i}"}])")) + "]"),
          "Mix needs 2052.6 MiB, more than its memory budget of 2048 MiB: built-in effects take 2052.6 MiB "
          "(170 instances, the largest 12.1 MiB for \"delay\" in track 0)" },
        { "2000 delays on the master at 384 kHz", 384000,
          mixJson(0, "[]", R"("master": {"chain": )" + delays(2000) + "}"),
          "Mix needs 24148.4 MiB, more than its memory budget of 2048 MiB: built-in effects take 24148.4 MiB "
          "(2000 instances, the largest 12.1 MiB for \"delay\" in the master chain)" },
        { "16400 buses each feeding the next", 48000,
          mixJson(0, "[" + repeated(16400, trackJson("[]", R"("bus": true, "output": {next})")) + "]"),
          "Mix needs 2049.9 MiB, more than its memory budget of 2048 MiB: bus and key buffers take 2049.9 MiB "
          "(16399 buffers, the largest 128 KiB for the bus of track 1)" },
        { "600 tracks lined up with a plug-in of ten seconds' latency", 48000,
          mixJson(0, "[" + trackJson("[]", R"("chain": ["huge"])") + "," + repeated(600, trackJson("[]", R"("id": {i})")) + "]"),
          "Mix needs 2197.3 MiB, more than its memory budget of 2048 MiB: latency compensation lines take "
          "2197.3 MiB (600 lines, the largest 3.7 MiB for track 1)" },
    };
    for (const auto& c : cases)
    {
        engine.deviceSampleRate = c.rate;
        EXPECT_EQ(failureOf([&] { readMix(engine, json(c.document), missing); }), c.message) << c.name;
        EXPECT_TRUE(engine.effects.empty()) << c.name;
        EXPECT_TRUE(engine.delays.empty()) << c.name;
    }
}

TEST_F(MixMemoryBudget, OtherFaultsOfTheDocumentComeFirst)
{
    engine.deviceSampleRate = 384000;
    const auto document = mixJson(0, "[" + trackJson("[]", R"("chain": )" + delays(200)) + "," +
                                         trackJson("[]", R"("output": "4")") + "]");
    EXPECT_EQ(failureOf([&] { readMix(engine, json(document), missing); }), "Expected number: output");
    // The failed read's effect cache changes would exceed the budget, so none is made.
    EXPECT_TRUE(engine.effects.empty());
}

TEST_F(MixMemoryBudget, ElementsSharingASlotCountOneInstance)
{
    engine.deviceSampleRate = 384000;
    // One element on each of 1000 tracks (a slot used again in one chain
    // runs instances of its own).
    const auto mix = publish(mixJson(
        0, "[" + repeated(1000, trackJson("[]", R"("chain": [{"fx": "delay", "slot": "shared"}])")) + "]"));
    ASSERT_EQ(mix->tracks.size(), 1000u);
    EXPECT_EQ(mix->tracks.front().chain.front().fx, mix->tracks.back().chain.front().fx);
    EXPECT_EQ(engine.effects.size(), 1u);
}

TEST_F(MixMemoryBudget, OnlyUsedBusAndKeyBuffersAreMade)
{
    // 20,000 bus and key tracks that nothing feeds or listens to cost no buffer.
    const auto idle = publish(mixJson(0, "[" + repeated(20000, trackJson("[]", R"("bus": true, "key": true)")) + "]"));
    EXPECT_TRUE(idle->busBuffers.empty());
    EXPECT_TRUE(idle->keyBuffers.empty());

    // Track 2's key is heard by track 3's compressor; track 4's bus is fed by
    // track 3. Track 0's key and track 1's bus are unused: track 4's
    // compressor names track 1, which has no key.
    const auto mix = publish(mixJson(
        0, "[" + trackJson("[]", R"("key": true)") + "," + trackJson("[]", R"("bus": true)") + "," +
               trackJson("[]", R"("key": true)") + "," +
               trackJson("[]", R"("output": 4, "chain": [{"fx": "compressor", "slot": "c", "key": 2}])") + "," +
               trackJson("[]", R"("bus": true, "chain": [{"fx": "compressor", "slot": "d", "key": 1}])") + "]"));
    ASSERT_EQ(mix->keyBuffers.size(), 1u);
    ASSERT_EQ(mix->busBuffers.size(), 1u);
    EXPECT_EQ(mix->busBuffers[0]->getNumSamples(), routeBufferFrames);
    EXPECT_EQ(mix->tracks[0].keyIndex, -1);
    EXPECT_EQ(mix->tracks[2].keyIndex, 0);
    EXPECT_EQ(mix->tracks[3].chain[0].key, 0);
    EXPECT_EQ(mix->tracks[4].chain[0].key, -1);
    EXPECT_EQ(mix->tracks[1].busIndex, -1);
    EXPECT_EQ(mix->tracks[3].output, 4);
    EXPECT_EQ(mix->tracks[4].busIndex, 0);
}
} // namespace
} // namespace vorn::test
