/*
 * Checks that effects and filter chains processed together give, bit for bit, the samples each
 * would give alone. Both tests build two equal sets of objects and signals, send one set through
 * the shared routine block by block and the other through plain processing, then compare the
 * results. Two sets are needed because processing changes both the filter state and the buffers.
 * The first test goes through `processInLockstep` with whole effects, the second through each lane
 * routine with bare sections.
 */
#include "EffectHarness.h"

#include "fx/Lockstep.h"
#include "fx/SectionLanes.h"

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
    // Has to stop here on a mismatch, since the loop indexes both signals by the frame count of
    // the first.
    ASSERT_EQ(actual.frames(), expected.frames());
    for (int i = 0; i < actual.frames(); ++i)
        if (std::memcmp(&actual.left[i], &expected.left[i], sizeof(float)) != 0 ||
            std::memcmp(&actual.right[i], &expected.right[i], sizeof(float)) != 0)
        {
            // Reports the first differing frame and returns: filters carry their state on, so one
            // wrong sample tends to spoil those after it.
            ADD_FAILURE() << what << ", frame " << i << ": got (" << actual.left[i] << ", " << actual.right[i]
                          << ") alone (" << expected.left[i] << ", " << expected.right[i] << ")";
            return;
        }
}

// Noise, then silence in which the filters' tails decay towards the
// smallest numbers, then noise again.
Stereo testSignal(unsigned seed)
{
    // The silence covers frames 1000 to 1999. Callers pass a different seed for each instance, so
    // samples that end up in the wrong instance show as a difference.
    Stereo s = noise(0.8, 3000, seed);
    for (int i = 1000; i < 2000; ++i) s.left[i] = s.right[i] = 0.0f;
    return s;
}

TEST(Lockstep, EveryInstanceGetsTheSamplesOfItsOwnProcess)
{
    const Settings shelves = { { "lowGain", 3 }, { "lowFreq", 120 }, { "mid1Gain", -2 }, { "mid1Freq", 900 }, { "highGain", 2 } };
    // Sets gains on the same three bands as `shelves` but with other values, so the two can share
    // a shape while their coefficients differ. `bands` and `otherBands` are paired in the same
    // way.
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
    // The mixed case scatters five equalisers with the gains of `shelves` or `otherShelves` among
    // other shapes, a compressor and an equaliser with no settings. Grouping must therefore find
    // partners that are not neighbours, cope with a group of five and still return each result to
    // its own job.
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
    // The signal has 3000 frames, so blocks of 37 end with one of 3 and blocks of 512 with one of
    // 440. Blocks of 1 make every sample depend on state kept between calls.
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
            // Copied before any processing, as both sets are processed in place.
            expected = signals;
            for (int from = 0; from < signals[0].frames(); from += block)
            {
                const int n = std::min(block, signals[0].frames() - from);
                std::vector<LockstepJob> jobs;
                for (std::size_t i = 0; i < together.size(); ++i)
                {
                    // The jobs are rebuilt for each block because their pointers move on by
                    // `from`. They borrow the effects and buffers, which `together` and `signals`
                    // keep alive.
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

// Four chains of six sections, the first, third and fourth enabled, each
// chain at frequencies of its own.
void designChains(std::array<std::array<SectionPair, 6>, 4>& chains)
{
    for (std::size_t j = 0; j < chains.size(); ++j)
    {
        // Gives factors of 1, 1.37, 1.74 and 2.11, so the first high pass lies at 40 Hz and the
        // last at 84.4 Hz. A routine that mixed up the lanes would use the wrong coefficients.
        const double spread = 1.0 + 0.37 * static_cast<double>(j);
        chains[j][0].design(HighPass, 40 * spread, 0.7071, 0, rate, true);
        // The disabled sections get real designs too, so running one by mistake would alter the
        // samples.
        chains[j][1].design(LowShelf, 100 * spread, 0.7071, 3, rate, false);
        chains[j][2].design(Peak, 900 * spread, 2.5, -7, rate, true);
        chains[j][3].design(HighShelf, 5000 * spread, 0.7071, 4, rate, true);
        chains[j][4].design(Peak, 3000, 1, 2, rate, false);
        chains[j][5].design(LowPass, 15000, 0.7071, 0, rate, false);
    }
}

TEST(SectionLanes, EveryRoutineGivesTheSamplesOfTheSectionsInTurn)
{
    // All different, and one negative, so a gain applied to the wrong chain or a lost sign shows
    // up.
    const double gains[4] = { 1.0, 0.5, 2.0, -0.75 };
    int routinesRun = 0;
    for (const LaneRoutine routine : { LaneRoutine::Avx512, LaneRoutine::Avx2 })
        for (int instances = 1; instances <= 4; ++instances)
            for (const int block : { 1, 37, 512 })
            {
                std::array<std::array<SectionPair, 6>, 4> lanes, alone;
                designChains(lanes);
                designChains(alone);
                std::vector<Stereo> signals, expected;
                for (int j = 0; j < instances; ++j) signals.push_back(testSignal(static_cast<unsigned>(j + 7)));
                expected = signals;
                bool available = true;
                for (int from = 0; from < signals[0].frames() && available; from += block)
                {
                    const int n = std::min(block, signals[0].frames() - from);
                    std::array<SectionPair, 6>* chains[4];
                    float* left[4];
                    float* right[4];
                    // Fills only the first `instances` entries. The rest stay uninitialised, so a
                    // routine may not touch them when it has lanes to spare.
                    for (int j = 0; j < instances; ++j)
                    {
                        chains[j] = &lanes[static_cast<std::size_t>(j)];
                        left[j] = signals[static_cast<std::size_t>(j)].left.data() + from;
                        right[j] = signals[static_cast<std::size_t>(j)].right.data() + from;
                    }
                    // A false result on the first block ends the loop, and the comparison is then
                    // skipped.
                    available = runChainsInLanesWith(routine, chains, gains, left, right, instances, n);
                }
                if (!available) continue; // this processor lacks the routine's instructions
                ++routinesRun;
                for (int j = 0; j < instances; ++j)
                {
                    auto& out = expected[static_cast<std::size_t>(j)];
                    auto& chain = alone[static_cast<std::size_t>(j)];
                    for (int i = 0; i < out.frames(); ++i)
                    {
                        // The reference stays in double through all six stages and the gain, and
                        // is rounded to float once at the end. A routine that rounded in between
                        // would differ in the last bits.
                        double l = out.left[i], r = out.right[i];
                        for (SectionPair& stage : chain)
                        {
                            l = stage.channel[0].process(l);
                            r = stage.channel[1].process(r);
                        }
                        out.left[i] = static_cast<float>(l * gains[j]);
                        out.right[i] = static_cast<float>(r * gains[j]);
                    }
                    expectSameBits(signals[static_cast<std::size_t>(j)], out,
                                   std::string(routine == LaneRoutine::Avx512 ? "AVX-512" : "AVX2") + ", " +
                                       std::to_string(instances) + " chains, block " + std::to_string(block) +
                                       ", chain " + std::to_string(j));
                }
            }
    // One routine that ran is enough for the test to count; it is skipped only if neither did.
    if (routinesRun == 0) GTEST_SKIP() << "the processor has neither AVX-512 nor AVX2";
}

} // namespace
} // namespace vorn::fx::test
