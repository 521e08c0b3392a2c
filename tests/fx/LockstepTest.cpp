#include "EffectHarness.h"

#include "fx/Lockstep.h"

#include <cstring>

namespace vorn::fx::test {
namespace {

struct Instance
{
    const char* name;
    Settings settings;
};

// Bitwise: equal floats of different bits (0 and -0) count as different.
void expectSameBits(const Stereo& actual, const Stereo& expected, const std::string& what)
{
    ASSERT_EQ(actual.frames(), expected.frames());
    for (int i = 0; i < actual.frames(); ++i)
        if (std::memcmp(&actual.left[i], &expected.left[i], sizeof(float)) != 0 ||
            std::memcmp(&actual.right[i], &expected.right[i], sizeof(float)) != 0)
        {
            ADD_FAILURE() << what << ", frame " << i << ": got (" << actual.left[i] << ", " << actual.right[i]
                          << ") alone (" << expected.left[i] << ", " << expected.right[i] << ")";
            return;
        }
}

// Noise, then silence in which the filters' tails decay towards the
// smallest numbers, then noise again.
Stereo testSignal(unsigned seed)
{
    Stereo s = noise(0.8, 3000, seed);
    for (int i = 1000; i < 2000; ++i) s.left[i] = s.right[i] = 0.0f;
    return s;
}

TEST(Lockstep, EveryInstanceGetsTheSamplesOfItsOwnProcess)
{
    const Settings shelves = { { "lowGain", 3 }, { "lowFreq", 120 }, { "mid1Gain", -2 }, { "mid1Freq", 900 }, { "highGain", 2 } };
    const Settings otherShelves = { { "lowGain", -6 }, { "lowFreq", 300 }, { "mid1Gain", 9 }, { "mid1Freq", 90 }, { "mid1Q", 4 },
                                    { "highGain", 1 }, { "highFreq", 3000 } };
    const Settings allSix = typicalSettings().at("eq");
    const Settings bands = { { "g31", 3 }, { "g1k", -6 }, { "g16k", 12 }, { "output", -3 } };
    const Settings otherBands = { { "g31", -12 }, { "g1k", 2 }, { "g16k", 1 }, { "output", 4 } };
    struct Case
    {
        const char* what;
        std::vector<Instance> instances;
    };
    const Case cases[] = {
        { "four equalisers of one shape", { { "eq", shelves }, { "eq", otherShelves }, { "eq", shelves }, { "eq", otherShelves } } },
        { "three (a lane pair left over)", { { "eq", shelves }, { "eq", otherShelves }, { "eq", shelves } } },
        { "graphic equalisers with their output gains", { { "graphiceq", bands }, { "graphiceq", otherBands } } },
        { "shapes mixed with other effects",
          { { "eq", shelves }, { "eq", allSix }, { "graphiceq", bands }, { "compressor", typicalSettings().at("compressor") },
            { "eq", otherShelves }, { "eq", allSix }, { "eq", {} }, { "eq", shelves }, { "graphiceq", otherBands },
            { "eq", shelves }, { "eq", otherShelves } } },
        { "one alone", { { "eq", allSix } } },
    };
    for (const Case& c : cases)
        for (const int block : { 1, 37, 512 })
        {
            std::vector<std::unique_ptr<Effect>> together, alone;
            std::vector<Stereo> signals, expected;
            for (std::size_t i = 0; i < c.instances.size(); ++i)
            {
                together.push_back(makeEffect(c.instances[i].name, c.instances[i].settings));
                alone.push_back(makeEffect(c.instances[i].name, c.instances[i].settings));
                signals.push_back(testSignal(static_cast<unsigned>(i + 1)));
            }
            expected = signals;
            for (int from = 0; from < signals[0].frames(); from += block)
            {
                const int n = std::min(block, signals[0].frames() - from);
                std::vector<LockstepJob> jobs;
                for (std::size_t i = 0; i < together.size(); ++i)
                {
                    jobs.push_back({ together[i].get(), signals[i].left.data() + from, signals[i].right.data() + from });
                    alone[i]->process(expected[i].left.data() + from, expected[i].right.data() + from, n, nullptr, nullptr);
                }
                processInLockstep(jobs.data(), static_cast<int>(jobs.size()), n);
            }
            for (std::size_t i = 0; i < signals.size(); ++i)
                expectSameBits(signals[i], expected[i],
                               std::string(c.what) + ", block " + std::to_string(block) + ", instance " + std::to_string(i));
        }
}

} // namespace
} // namespace vorn::fx::test
