/*
 * Checks how the engine moves its play position, applies play and stop requests, publishes its
 * state, fills device outputs and frees replaced mixes. A test publishes a mix, queues a request
 * and runs a block; the request takes effect in the next block rendered, and its outcome shows
 * once that block is published. Some tests use the device callback instead, which renders and
 * publishes in one call. The last test blocks inside a plug-in to keep a mix in use across
 * threads.
 */
#include "EngineFixture.h"
#include "FakeInstance.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn::test
{
namespace
{
class Transport : public EngineFixture
{
protected:
    void play(double start, double rate = 1.0, bool loop = false, double loopStart = 0, double loopEnd = 0,
              std::int64_t id = 1)
    {
        TransportRequest request;
        request.id = id;
        request.playing = true;
        request.start = start;
        request.rate = rate;
        request.loop = loop;
        request.loopStart = loopStart;
        request.loopEnd = loopEnd;
        engine.requestTransport(request);
    }

    // Copies the first n entries of the engine's position list, so n must not exceed that list's
    // length.
    std::vector<double> block(int n)
    {
        engine.renderBlock(n);
        engine.publishBlock();
        const auto& all = engine.blockPositions();
        return { all.begin(), all.begin() + n };
    }
};

TEST_F(Transport, WrapsLoopsInsideTheBlock)
{
    publish(mixJson(100000, "[]"));
    // The loop end is exclusive: ten frames run from 1990 to 1999, six more from 1000, and the
    // next position is 1006.
    play(1990, 1, true, 1000, 2000);
    const auto positions = block(16);
    std::vector<double> expected;
    for (int p = 1990; p < 2000; ++p)
        expected.push_back(p);
    for (int p = 1000; p < 1006; ++p)
        expected.push_back(p);
    EXPECT_EQ(positions, expected);
    EXPECT_DOUBLE_EQ(engine.publishedPosition.load(), 1006.0);
    EXPECT_TRUE(engine.positionInfo().getIsLooping());
}

TEST_F(Transport, NeverWrapsAnEmptyLoop)
{
    publish(mixJson(100000, "[]"));
    // With loopStart equal to loopEnd, wrapping could never get past 2000, so playback has to run
    // straight through.
    play(1998, 1, true, 2000, 2000);
    EXPECT_EQ(block(4), (std::vector<double> { 1998, 1999, 2000, 2001 }));
}

TEST_F(Transport, StepsByRateTimesRateRatio)
{
    struct Case
    {
        double requestRate;
        double mixRate;
        double step;
    };
    // A requested rate of 0 or below counts as 1. The mix rate over the device rate scales the
    // step: 44100 / 48000 = 0.91875.
    const Case cases[] = { { 0.0, 48000, 1.0 }, { -2.0, 48000, 1.0 }, { 2.0, 48000, 2.0 }, { 1.0, 44100, 0.91875 } };
    for (const auto& c : cases)
    {
        auto document = mixJson(100000, "[]");
        document.replace(document.find("48000"), 5, std::to_string(static_cast<int>(c.mixRate)));
        publish(document);
        play(100, c.requestRate);
        const auto positions = block(3);
        EXPECT_DOUBLE_EQ(positions[0], 100.0);
        EXPECT_NEAR(positions[2] - positions[1], c.step, 1e-12) << c.requestRate << " " << c.mixRate;
    }
}

TEST_F(Transport, AppliesOnlyTheLastPendingRequest)
{
    publish(mixJson(100000, "[]"));
    play(500, 1, false, 0, 0, 7);
    play(40, 1, false, 0, 0, 9);
    EXPECT_EQ(block(2), (std::vector<double> { 40, 41 }));
    EXPECT_EQ(engine.publishedTransportId.load(), 9);
    EXPECT_TRUE(engine.publishedPlaying.load());
}

TEST_F(Transport, ARequestsIdIsPublishedWithTheStateOfTheBlockThatAppliedIt)
{
    // The session reports the id beside the playing state and position it
    // reads; an id published ahead of that state reported a play request
    // as not playing.
    publish(mixJson(100000, "[]"));
    play(200, 1, false, 0, 0, 4);
    engine.renderBlock(16);
    EXPECT_EQ(engine.publishedTransportId.load(), 0);
    EXPECT_FALSE(engine.publishedPlaying.load());
    engine.publishBlock();
    EXPECT_EQ(engine.publishedTransportId.load(), 4);
    EXPECT_TRUE(engine.publishedPlaying.load());
    EXPECT_EQ(engine.publishedPosition.load(), 216.0);
}

TEST_F(Transport, StopWhileStoppedKeepsThePosition)
{
    publish(mixJson(100000, "[]"));
    play(300);
    block(4);
    // Just the id is set. The position must stay at 304 instead of moving to the request's start.
    TransportRequest stop;
    stop.id = 2;
    engine.requestTransport(stop);
    EXPECT_EQ(block(2), (std::vector<double> { 304, 304 }));
    engine.requestTransport(stop);
    EXPECT_EQ(block(2), (std::vector<double> { 304, 304 }));
    EXPECT_FALSE(engine.publishedPlaying.load());
}

TEST_F(Transport, ReportsTempoAndMeterMaps)
{
    struct Case
    {
        const char* map;
        double start;
        double ppq;
        double lastBar;
        double bpm;
    };
    // Tempo entries hold sample, bpm and quarter; meter entries hold quarter, numerator and
    // denominator. At 144000 one second at 60 bpm has passed since quarter 4, so ppq is 5. Under
    // 7/8 from quarter 6 a bar lasts 3.5 quarters, so the next starts at 9.5; at 220000 the bar
    // from 6 is still running.
    const Case cases[] = {
        { R"({"tempos": [[0, 120, 0], [96000, 60, 4]]})", 96000, 4.0, 4.0, 60 },
        { R"({"tempos": [[0, 120, 0], [96000, 60, 4]]})", 144000, 5.0, 4.0, 60 },
        { R"({"tempos": [[0, 120, 0], [96000, 60, 4]]})", 48000, 2.0, 0.0, 120 },
        { R"({"meters": [[0, 3, 4]]})", 180000, 7.5, 6.0, 120 },
        { R"({"meters": [[0, 3, 4], [6, 7, 8]]})", 228000, 9.5, 9.5, 120 },
        { R"({"meters": [[0, 3, 4], [6, 7, 8]]})", 220000, 9.0 + 1.0 / 6.0, 6.0, 120 },
    };
    for (const auto& c : cases)
    {
        publish(mixJson(1000000, "[]", std::string(R"("tempoMap": )") + c.map));
        play(c.start);
        // One frame is enough, as the position info describes the start of the block, not the
        // position after it.
        block(1);
        const auto& info = engine.positionInfo();
        EXPECT_NEAR(*info.getPpqPosition(), c.ppq, 1e-9) << c.map << " at " << c.start;
        EXPECT_NEAR(*info.getPpqPositionOfLastBarStart(), c.lastBar, 1e-9) << c.map << " at " << c.start;
        EXPECT_DOUBLE_EQ(*info.getBpm(), c.bpm);
        EXPECT_EQ(*info.getTimeInSamples(), static_cast<std::int64_t>(c.start));
        EXPECT_TRUE(info.getIsPlaying());
    }
}

TEST_F(Transport, ZeroLengthMixStopsAfterTheFirstBlock)
{
    publish(mixJson(0, "[]"));
    play(0);
    // The end is tested after the block, so even a mix of length 0 renders one block before it
    // stops.
    block(8);
    EXPECT_TRUE(engine.ended.load());
    EXPECT_FALSE(engine.publishedPlaying.load());
    play(0, 1, false, 0, 0, 3);
    engine.renderBlock(8); // the request clears the flag, the end sets it again
    EXPECT_TRUE(engine.ended.load());
    engine.publishBlock();
    EXPECT_EQ(engine.publishedTransportId.load(), 3);
}

TEST_F(Transport, RendersWithoutOutputsOrSnapshot)
{
    // With no mix published, the callback must return without moving the position.
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, nullptr, 0, 32, {});
    EXPECT_EQ(engine.publishedPosition.load(), 0.0);

    addAsset(1, 1, std::vector<float>(64, 0.5f));
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 64) + "]") + "]"));
    play(0);
    // Without output channels the mix is still rendered: the position moves by 32 and the peak is
    // measured.
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, nullptr, 0, 32, {});
    EXPECT_EQ(engine.publishedPosition.load(), 32.0);
    EXPECT_FLOAT_EQ(engine.masterPeaks[0].load(), 0.5f);
}

TEST_F(Transport, ADeviceBlockLongerThanPreparedReachesPlugInsAtThePreparedSize)
{
    engine.sizeForBlocks(64); // what the device announced
    engine.putSlot("fk", fakeSlot(0));
    // Multiples of 1/256 are exact in float, so the output can be compared for equality. The 9s
    // below would reveal samples the callback left unwritten.
    std::vector<float> ramp(200);
    for (std::size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = static_cast<float>(k) / 256.0f;
    addAsset(1, 1, ramp);
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 200) + "]", R"("chain": ["fk"])") + "]"));
    play(0);
    std::vector<float> left(200, 9.0f);
    std::vector<float> right(200, 9.0f);
    float* outputs[] = { left.data(), right.data() };
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 200, {});

    const auto& fake = fakeOf(*engine.slot("fk"));
    EXPECT_EQ(fake.largestBlock, 64);
    EXPECT_EQ(fake.blocks, 4); // 64, 64, 64, 8
    EXPECT_EQ(left, ramp);
    EXPECT_EQ(right, ramp);
    EXPECT_EQ(engine.publishedPosition.load(), 200.0);
}

// A device block the engine filled after its period was over is an xrun the
// device cannot see ("load" adds them to the device's own count).
TEST_F(Transport, ABlockFilledLaterThanItsPeriodIsCounted)
{
    engine.deviceSampleRate = 48000.0;
    engine.sizeForBlocks(480); // 10 ms a block
    engine.putSlot("fk", fakeSlot(0));
    addAsset(1, 1, std::vector<float>(4800, 0.25f));
    publish(mixJson(10000, "[" + trackJson("[" + clipJson(1, 0, 4800) + "]", R"("chain": ["fk"])") + "]"));
    play(0);
    std::vector<float> left(480), right(480);
    float* outputs[] = { left.data(), right.data() };
    const auto before = engine.lateBlocks.load();
    // Set after the setup, so that the stall falls in the measured callback and lasts four times
    // its 10 ms period.
    fakeOf(*engine.slot("fk")).stallMilliseconds = 40;
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 480, {});
    EXPECT_EQ(engine.lateBlocks.load(), before + 1);
}

TEST_F(Transport, WritesDeviceChannels)
{
    addAsset(1, 2, { 1, 1, 1, 1, 3, 3, 3, 3 });
    publish(mixJson(1000, "[" + trackJson("[" + clipJson(1, 0, 4) + "]") + "]"));
    engine.outputGain.store(0.5f);
    play(0);
    std::vector<float> mono(4, 9.0f);
    float* monoOut[] = { mono.data() };
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, monoOut, 1, 4, {});
    EXPECT_EQ(mono, std::vector<float>(4, 1.0f)); // (1 + 3) * 0.5 * 0.5

    play(0);
    std::vector<float> a(4, 9.0f), b(4, 9.0f), c(4, 9.0f);
    // The left goes to the first output as 1 * 0.5, the right belongs to the null one and is
    // dropped, and the outputs beyond the pair are cleared rather than left at 9.
    float* outs[] = { a.data(), nullptr, b.data(), c.data() };
    engine.audioDeviceIOCallbackWithContext(nullptr, 0, outs, 4, 4, {});
    EXPECT_EQ(a, std::vector<float>(4, 0.5f));
    EXPECT_EQ(b, std::vector<float>(4, 0.0f));
    EXPECT_EQ(c, std::vector<float>(4, 0.0f));
}

TEST_F(Transport, RetiresSnapshotsUntilReleased)
{
    // Held weakly, so the engine's references alone decide how long the mix lives.
    std::weak_ptr<EngineMix> first = publish(mixJson(10, "[]"));
    publish(mixJson(10, "[]"));
    engine.releaseRetired();
    EXPECT_FALSE(first.expired()); // younger than 2001 ms
    engine.releaseRetired(true);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(engine.retiredCount(), 0u);
}
// A slot's plug-in that holds its block until let go, and tells which
// thread destroyed it.
class HeldInstance : public FakeInstance
{
public:
    // Keeps references to the caller's variables, which must outlive the instance because its
    // destructor writes to destroyedOn.
    HeldInstance(std::atomic<bool>& inBlock, std::atomic<bool>& letGo, std::thread::id& destroyedOn)
        : FakeInstance(0), inBlock(inBlock), letGo(letGo), destroyedOn(destroyedOn)
    {
    }
    ~HeldInstance() override { destroyedOn = std::this_thread::get_id(); }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        inBlock.store(true);
        while (!letGo.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FakeInstance::processBlock(buffer, midi);
    }

private:
    std::atomic<bool>& inBlock;
    std::atomic<bool>& letGo;
    std::thread::id& destroyedOn;
};

TEST_F(Transport, ASnapshotIsFreedOnTheMainThreadOnlyOnceTheBlockUsingItHasEnded)
{
    std::atomic<bool> inBlock { false };
    std::atomic<bool> letGo { false };
    std::thread::id destroyedOn;
    {
        // The inner scope drops the test's own reference to the slot.
        auto slot = std::make_shared<InProcessSlot>();
        slot->instance = std::make_unique<HeldInstance>(inBlock, letGo, destroyedOn);
        engine.putSlot("held", slot);
    }
    addAsset(1, 2, std::vector<float>(2 * 64, 0.5f));
    std::weak_ptr<EngineMix> first =
        publish(mixJson(64, "[" + trackJson("[" + clipJson(1, 0, 64) + "]", R"("chain": ["held"])") + "]"));
    // Takes the slot out of the engine as well, so the first mix is the plug-in's last owner and
    // freeing that mix destroys the plug-in.
    engine.putSlot("held", nullptr);
    play(0);

    // The audio thread's block waits inside the plug-in for over 3 s while
    // the main thread replaces the mix and frees whatever it may.
    std::thread audio([this] { engine.renderBlock(16); });
    // Replacing the mix before the block has begun could let the block take the new one and miss
    // the plug-in.
    while (!inBlock.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    publish(mixJson(64, "[]"));
    const auto held = std::chrono::steady_clock::now();
    // Three seconds exceed the 2001 ms for which a retired mix is kept anyway, so by the end only
    // the running block is a reason to keep it.
    while (std::chrono::steady_clock::now() - held < std::chrono::milliseconds(3000))
    {
        engine.releaseRetired();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(first.expired()) << "freed while a block still used it";
    letGo.store(true);
    // After the join the block has surely ended, so the next check shows that its end alone does
    // not free the mix.
    audio.join();
    EXPECT_FALSE(first.expired()) << "the audio thread dropped the last reference";
    // Needs no force: the mix is old enough and out of use, so this call frees it on the calling
    // thread.
    engine.releaseRetired();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}
} // namespace
} // namespace vorn::test
