// Independent tracks rendered on worker threads: the same output as one
// thread, to the bit, whatever the routing and block size.
#include "EngineFixture.h"
#include "FakeInstance.h"
#include "engine/IndependentTracks.h"

#include <sched.h>

#include <cstring>
#include <random>

namespace vorn::test
{
namespace
{
std::vector<float> noise(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (auto& sample : samples)
        sample = value(generator);
    return samples;
}

// A track playing one of the assets through effects of its own: equalisers
// of two shapes (which run side by side with their like), a graphic one,
// and on every seventh track an automated equaliser (which runs alone).
std::string playingTrack(int i, const std::string& extra)
{
    const auto id = std::to_string(i);
    const std::string eq = i % 7 == 6
                               ? R"({"fx": "eq", "slot": "eq)" + id + R"(", "automation": [{"param": "lowGain", "values": [0, 3, -3, 6]}]})"
                               : R"({"fx": "eq", "slot": "eq)" + id + R"(", "params": {"lowGain": 3, "highGain": -4)" +
                                     (i % 3 == 0 ? R"(, "mid1Gain": 5)" : "") + "}}";
    const std::string second = i % 4 == 3
                                   ? R"({"fx": "graphiceq", "slot": "geq)" + id + R"(", "params": {"g1k": 4, "output": -2}})"
                                   : R"({"fx": "compressor", "slot": "comp)" + id + R"(", "params": {"threshold": -20, "ratio": 4}})";
    return trackJson("[" + clipJson(1 + i % 3, i * 7, 6000, i * 11, 300, 200, 0.5 + 0.01 * i) + "]",
                     R"("gain": )" + std::to_string(0.3 + 0.02 * i) + R"(, "pan": )" + std::to_string((i % 5 - 2) * 0.3) +
                         R"(, "chain": [)" + eq + "," + second + "]" + extra);
}

std::string tracks(int from, int count, const std::string& extra = "")
{
    std::string joined;
    for (int i = from; i < from + count; ++i)
        joined += (joined.empty() ? "" : ",") + playingTrack(i, extra);
    return joined;
}

struct Case
{
    const char* name;
    std::string document;
    std::vector<std::int32_t> independent;
};

std::vector<Case> cases()
{
    const auto mix = [](const std::string& body, const std::string& extra = "") {
        return mixJson(8000, "[" + body + "]", extra);
    };
    constexpr int manyTracks = Engine::parallelBatch + 6;
    return {
        // More tracks than one batch holds, a master chain behind them.
        { "more tracks than a batch", mix(tracks(0, manyTracks), R"("master": {"chain": [{"fx": "limiter", "slot": "m"}]})"), [] {
             std::vector<std::int32_t> all(manyTracks);
             for (int i = 0; i < manyTracks; ++i)
                 all[static_cast<std::size_t>(i)] = i;
             return all;
         }() },
        // 0-3 into bus 6; 4 sends to it; 5 is a key for the gate on 7; the
        // bus has a chain and automation; 8-10 play on into the master.
        { "buses sends and keys",
          mix(tracks(0, 4, R"(, "output": 6)") + "," + trackJson("[" + clipJson(1, 0, 6000) + "]",
                                             R"("sends": [{"to": 6, "level": 0.5}, {"to": 6, "level": 0.3, "pre": true}])") +
                  "," + trackJson("[" + clipJson(2, 0, 6000) + "]", R"("audible": false, "key": true)") + "," +
                  trackJson("[]", R"("bus": true, "chain": [{"fx": "eq", "slot": "bus"}], "automation": {"gain": [0, 1, 1]})") +
                  "," + trackJson("[" + clipJson(3, 0, 6000) + "]",
                                  R"("chain": [{"fx": "gate", "slot": "gate", "params": {"threshold": -30}, "key": 5}])") +
                  "," + tracks(8, 3)),
          { 0, 1, 2, 3, 8, 9, 10 } },
        // Latency compensation around hosted slots, one effect instance on
        // two tracks (neither independent), a hosted instrument, and faders
        // moved by automation.
        { "latency shared effects and an instrument",
          mix(tracks(0, 3) + "," + trackJson("[" + clipJson(1, 0, 6000) + "]", R"("chain": ["lat64"])") + "," +
                  trackJson("[" + clipJson(2, 0, 6000) + "]", R"("chain": ["lat100", {"fx": "eq", "slot": "shared"}])") +
                  "," + trackJson("[" + clipJson(3, 0, 6000) + "]", R"("chain": [{"fx": "eq", "slot": "shared"}])") + "," +
                  trackJson("[]", R"("chain": ["synth"], "midi": [[10, 144, 60, 100], [3000, 128, 60, 0]])") + "," +
                  tracks(7, 2, R"(, "automation": {"gain": [0, 1, 0.5], "pan": [-1, 1]})")),
          { 0, 1, 2, 3, 6, 7, 8 } },
    };
}

struct Output
{
    Stereo sound;
    std::vector<float> meters;
    std::vector<std::int32_t> independent;
};

// `live`: the thresholds of a live device, under which these small mixes
// render their batches on the rendering thread alone.
Output renderWith(int threads, const std::string& document, int block, bool live = false)
{
    Engine engine;
    engine.deviceSampleRate = 48000.0;
    engine.useRenderThreads(threads, live);
    for (int id = 1; id <= 3; ++id)
    {
        auto asset = std::make_shared<EngineAsset>();
        asset->channels = id == 3 ? 1 : 2;
        asset->frames = 7000;
        const auto samples = noise(static_cast<std::size_t>(asset->channels * asset->frames), static_cast<unsigned>(id));
        asset->samples.assign(samples.begin(), samples.end());
        engine.assets[id] = asset;
    }
    engine.putSlot("lat64", fakeSlot(64));
    engine.putSlot("lat100", fakeSlot(100));
    engine.putSlot("synth", fakeSlot(0, true));
    juce::StringArray missing;
    const auto mix = readMix(engine, json(document), missing);
    EXPECT_TRUE(missing.isEmpty());
    engine.setMix(mix);

    Output out;
    out.sound.left.resize(8000);
    out.sound.right.resize(8000);
    engine.renderOffline(block, 8000, out.sound.left.data(), out.sound.right.data());
    for (const auto& track : mix->tracks)
        for (const auto& channel : *track.meter)
            out.meters.push_back(channel.load());
    out.independent = mix->independentTracks;
    engine.setMix(nullptr);
    engine.releaseRetired(true);
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ParallelRender, IndependentTracksAreFoundAndTheOutputIsTheSerialOneToTheBit)
{
    for (const auto& c : cases())
    {
        for (const int block : { 1, 37, 512, 2048 })
        {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            const auto serial = renderWith(1, c.document, block);
            EXPECT_EQ(serial.independent, c.independent);
            EXPECT_GT(*std::max_element(serial.sound.left.begin(), serial.sound.left.end()), 0.01f);
            for (const bool live : { false, true })
            {
                SCOPED_TRACE(live ? "batches on the rendering thread" : "batches on all threads");
                const auto batched = renderWith(4, c.document, block, live);
                EXPECT_TRUE(sameBits(serial.sound.left, batched.sound.left));
                EXPECT_TRUE(sameBits(serial.sound.right, batched.sound.right));
                EXPECT_TRUE(sameBits(serial.meters, batched.meters));
            }
        }
    }
}
// Threads beyond the cores the process may use only take turns on them:
// "threads" asks for at most that many.
TEST(ParallelRender, ManyThreadsOnFewCoresAreCappedToTheCores)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int cores = CPU_COUNT(&saved);
    int first = 0;
    while (!CPU_ISSET(first, &saved))
        ++first;
    {
        Engine engine;
        engine.useRenderThreads(64);
        EXPECT_EQ(engine.renderThreads(), std::min(cores, 64));
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    Engine engine;
    engine.useRenderThreads(8, true);
    const int onOne = engine.renderThreads();
    const int machine = Engine::renderThreadsOfMachine();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(onOne, 1);
    EXPECT_EQ(machine, 1);
}
} // namespace
} // namespace vorn::test
