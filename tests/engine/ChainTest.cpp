/*
 * Publishes mixes whose tracks carry effect chains and checks both the chain entries built from
 * them and the sound they render. Built-in effects are kept in the engine's effects map by slot
 * name, so a later mix finds the running instance again and only queues new values in it. The
 * audio side takes those values over during a block, if it gets the entry's lock. Hosted slots are
 * put into the engine first and then named by the chain.
 */
#include "EngineFixture.h"
#include "session/InProcessSlot.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vorn::test
{
namespace
{
class Chains : public EngineFixture
{
protected:
    // A constant signal of 1 lets a test read gain and polarity straight from single output
    // samples.
    Chains() { addAsset(1, 1, std::vector<float>(2048, 1.0f)); }

    std::shared_ptr<EngineMix> withChain(const std::string& chain, const std::string& extra = "")
    {
        return publish(mixJson(100000,
                               "[" + trackJson("[" + clipJson(1, 0, 2048) + "]", R"("chain": )" + chain) + "]", extra));
    }
};

const std::string inverter = R"({"fx": "utility", "slot": "u", "params": {"width": 1, "invert": 3}})";

TEST_F(Chains, SharesOneInstancePerSlotNameAndQueuesTheLaterValues)
{
    // Both tracks name slot u, so they must end up with one instance. It is made with the first
    // track's width of 1, and the second track's 0.5 waits in the pending values until a block
    // takes it over.
    const auto mix = publish(mixJson(
        100000, "[" + trackJson("[]", R"("chain": [{"fx": "utility", "slot": "u", "params": {"width": 1}}])") + "," +
                    trackJson("[]", R"("chain": [{"fx": "utility", "slot": "u", "params": {"width": 0.5}}])") + "]"));
    const auto& first = mix->tracks[0].chain;
    const auto& second = mix->tracks[1].chain;
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].fx, second[0].fx);
    EXPECT_EQ(first[0].fx->appliedValues[0], 1.0);
    EXPECT_TRUE(first[0].fx->pending.load());
    EXPECT_EQ(first[0].fx->pendingValues[0], 0.5);
}

// A slot used twice in one chain: one state at two places of one signal
// path would feed the second place's output back into the first, which at
// small blocks grew without bound. Each use runs an instance of its own, so
// the chain sounds as with two slot names, at every block length.
TEST_F(Chains, ASlotUsedTwiceInOneChainRunsAsTwoInstances)
{
    // Both chains boost a changing tone heavily, so any wrong feedback between the two places
    // would show as a difference or as nonfinite samples.
    addAsset(2, 1, [] {
        std::vector<float> tone(4800);
        for (std::size_t k = 0; k < tone.size(); ++k)
            tone[k] = 0.5f * static_cast<float>(std::sin(0.0576 * static_cast<double>(k)));
        return tone;
    }());
    const std::string boost =
        R"("params": {"g31": 12, "g62": 12, "g125": 12, "g250": 12, "g500": 12, "g1k": 12, "g2k": 12, "g4k": 12, "g8k": 12, "g16k": 12}})";
    const auto render = [&](const char* secondSlot, int block) {
        const auto mix = publish(mixJson(
            4800, "[" + trackJson("[" + clipJson(2, 0, 4800) + "]",
                                  R"("chain": [{"fx": "graphiceq", "slot": "g", )" + boost + R"(, {"fx": "graphiceq", "slot": ")" +
                                      secondSlot + R"(", )" + boost + "]") +
                      "]"));
        // The second use of g must get an object different from the first, just as the name h
        // does.
        EXPECT_NE(mix->tracks[0].chain[0].fx, mix->tracks[0].chain[1].fx);
        auto out = EngineFixture::render(4800, block);
        engine.effects.clear(); // each render starts from fresh instances
        return out;
    };
    // A block length of 1 is the hardest case, since state shared between the two places would be
    // passed round at every sample.
    for (const int block : { 1, 16, 512 })
    {
        SCOPED_TRACE("block " + std::to_string(block));
        const auto twice = render("g", block);
        const auto distinct = render("h", block);
        EXPECT_TRUE(std::all_of(twice.left.begin(), twice.left.end(), [](float x) { return std::isfinite(x); }));
        EXPECT_EQ(twice.left, distinct.left);
        EXPECT_EQ(twice.right, distinct.right);
    }
}

TEST_F(Chains, KeepsInstancesUntilTheTypeOrRateChanges)
{
    // The three steps build on each other: new values keep the instance, another effect type under
    // the same slot name replaces it, and so does another device rate.
    const auto first = withChain("[" + inverter + "]")->tracks[0].chain[0].fx;
    const auto same = withChain(R"([{"fx": "utility", "slot": "u", "params": {"width": 0.25}}])")->tracks[0].chain[0].fx;
    EXPECT_EQ(first, same);
    EXPECT_TRUE(same->pending.load());
    EXPECT_EQ(same->pendingValues[0], 0.25);

    const auto retyped = withChain(R"([{"fx": "limiter", "slot": "u"}])")->tracks[0].chain[0].fx;
    EXPECT_NE(retyped, first);
    EXPECT_EQ(retyped->type, "limiter");

    engine.deviceSampleRate = 44100.0;
    const auto rerated = withChain(R"([{"fx": "limiter", "slot": "u"}])")->tracks[0].chain[0].fx;
    EXPECT_NE(rerated, retyped);
    EXPECT_EQ(rerated->sampleRate, 44100.0);
    // The map must hold the newest instance, or the next mix would find the one made for the old
    // rate.
    EXPECT_EQ(engine.effects.at("u"), rerated);
}

TEST_F(Chains, FailedReadKeepsCacheChanges)
{
    withChain("[" + inverter + "]");
    const auto entry = engine.effects.at("u");
    // The chain is read in order: u gets its new width queued and v is made before the unknown
    // effect w throws. Nothing is rolled back, so u stays the same object with pending values, v
    // remains in the map and w never enters it.
    EXPECT_THROW(withChain(R"([{"fx": "utility", "slot": "u", "params": {"width": 0.5}}, {"fx": "utility", "slot": "v"}, {"fx": "bogus", "slot": "w"}])"),
                 std::runtime_error);
    EXPECT_EQ(engine.effects.at("u"), entry);
    EXPECT_TRUE(entry->pending.load());
    EXPECT_EQ(engine.effects.count("v"), 1u);
    EXPECT_EQ(engine.effects.count("w"), 0u);
}

TEST_F(Chains, HandsQueuedValuesToTheAudioThreadWithoutWaiting)
{
    withChain("[" + inverter + "]");
    // This chain leaves out invert, so once its values are taken over the output turns from -1 to
    // 1. That makes the moment of the change audible in the first sample.
    auto mix = withChain(R"([{"fx": "utility", "slot": "u", "params": {"width": 1}}])");
    auto& entry = *mix->tracks[0].chain[0].fx;
    {
        // While the session holds the lock the block keeps the old values.
        std::unique_lock<std::mutex> held(entry.lock);
        const auto out = render(4, 4);
        EXPECT_EQ(out.left[0], -1.0f);
        EXPECT_TRUE(entry.pending.load());
    }
    // With the lock free again, the next block applies the queued values before it processes, so
    // its very first sample is already changed.
    const auto out = render(4, 4);
    EXPECT_EQ(out.left[0], 1.0f);
    EXPECT_FALSE(entry.pending.load());
    EXPECT_EQ(entry.appliedValues, entry.pendingValues);
}

TEST_F(Chains, AutomatesParametersInRunsOfGridSteps)
{
    // Gain in dB steps 0, 6.0206 (x2), then the base value of 0 again is never
    // reached because the last value holds.
    const auto mix = withChain(
        R"([{"fx": "utility", "slot": "a", "params": {"width": 1, "gain": -60},)"
        R"( "automation": [{"param": "gain", "values": [0, 6.020599913279624, 5000000]}, {"param": "nonesuch", "values": [1]}]}])");
    const auto& item = mix->tracks[0].chain[0];
    // The curve for the unknown parameter is dropped without an error, and the one for gain
    // remains. Its third value, 5000000, is cut to 1000000.
    ASSERT_EQ(item.fxAutomation.size(), 1u);
    EXPECT_EQ(item.fxAutomation[0].first, 1); // "gain" is the second key
    EXPECT_EQ(item.fxAutomation[0].second.values[2], 1000000.0f);
    // One curve value covers 256 frames. Frames 0 to 255 have 0 dB and thus 1, frames 256 to 511
    // have 6.0206 dB and thus 2. In blocks of 100 the change falls inside the third block, so a
    // block has to be split there.
    const auto out = render(600, 100);
    for (int k : { 0, 255 })
        EXPECT_NEAR(out.left[static_cast<std::size_t>(k)], 1.0f, 1e-5) << k;
    for (int k : { 256, 300, 511 })
        EXPECT_NEAR(out.left[static_cast<std::size_t>(k)], 2.0f, 1e-5) << k;
    // Frames from 512 on use the third value. It stands in the applied values in place of the base
    // gain of -60, so the automation wins over the parameter.
    EXPECT_EQ(item.fx->appliedValues[1], 1000000.0);
}

TEST_F(Chains, ReadsHostedSlotAutomationClamped)
{
    engine.putSlot("vst", std::make_shared<InProcessSlot>());
    // A hosted slot can be named by an object with automation or by a plain string. Values are cut
    // to the range 0 to 1, so 1.5 becomes 1 and -1 becomes 0.
    const auto mix = withChain(R"([{"vst": "vst", "automation": [{"values": [1.5, -1], "index": 3}]}, "vst"])");
    const auto& chain = mix->tracks[0].chain;
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].slot, engine.slot("vst"));
    ASSERT_EQ(chain[0].slotAutomation.size(), 1u);
    EXPECT_EQ(chain[0].slotAutomation[0].first, 3);
    EXPECT_EQ(chain[0].slotAutomation[0].second.values, (std::vector<float> { 1.0f, 0.0f }));
    EXPECT_TRUE(missing.isEmpty());
}

TEST_F(Chains, ReportsGainReduction)
{
    const auto mix = withChain(R"([{"fx": "limiter", "slot": "l", "params": {"gain": 12, "ceiling": -6, "release": 50}}])");
    render(2048, 256);
    EXPECT_GT(mix->tracks[0].chain[0].fx->reduction.load(), 6.0f);
}

TEST_F(Chains, ChainsRunWhileStopped)
{
    // A feedback delay keeps ringing after the transport stopped at the mix end.
    const auto mix = publish(mixJson(
        256, "[" + trackJson("[" + clipJson(1, 0, 256) + "]",
                             R"("chain": [{"fx": "delay", "slot": "d", "params": {"time": 10, "feedback": 50, "mix": 100}}])") +
                 "]"));
    const auto out = render(4096, 256);
    float tail = 0.0f;
    // The clip and the mix end at frame 256. Sound found from frame 1024 on can therefore come
    // only from the delay's own feedback, with the transport already stopped.
    for (std::size_t k = 1024; k < 4096; ++k)
        tail = std::max(tail, std::abs(out.left[k]));
    EXPECT_GT(tail, 0.0f);
    EXPECT_FALSE(engine.publishedPlaying.load());
}
} // namespace
} // namespace vorn::test
