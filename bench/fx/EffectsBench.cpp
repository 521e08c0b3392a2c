// In-process cost of each built-in effect's processing alone (no file I/O):
// one second of stereo 48 kHz noise in blocks of 512 frames, with the typical
// settings the tests use.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "TypicalSettings.h"
#include "fx/Factory.h"

namespace {

constexpr int rate = 48000;
constexpr int block = 512;

// Settings are matched by key, because an effect takes its parameters by position in its key list:
// a value whose key stands third in that list lands in values[2]. An effect without a key list or
// without typical settings gets the value-initialised Params, and a setting whose key the effect
// does not list is dropped.
vorn::fx::Params paramsFor(const std::string& name)
{
    vorn::fx::Params values {};
    const std::vector<std::string>* keys = vorn::fx::paramKeys(name);
    const auto found = vorn::fx::test::typicalSettings().find(name);
    if (keys == nullptr || found == vorn::fx::test::typicalSettings().end()) return values;
    for (const auto& [key, value] : found->second)
        for (std::size_t i = 0; i < keys->size(); ++i)
            if ((*keys)[i] == key) values[i] = value;
    return values;
}

void processOneSecond(benchmark::State& state, const std::string& name)
{
    std::unique_ptr<vorn::fx::Effect> effect = vorn::fx::create(name, rate);
    effect->setParams(paramsFor(name), 120.0);
    // One buffer holds both channels back to back: the first 48,000 samples are for the left, the
    // rest for the right.
    std::vector<float> noise(2 * rate), left(rate), right(rate);
    unsigned seed = 1;
    for (float& x : noise)
    {
        // The unsigned product wraps modulo 2^32, so the noise is the same on every run. The upper
        // 24 bits fit a float exactly, which gives samples from -0.5 up to but not including 0.5.
        seed = seed * 1664525u + 1013904223u;
        x = float(seed >> 8) / float(1u << 24) - 0.5f;
    }
    for (auto _ : state)
    {
        // Processing gets writable buffers, so each iteration starts again from the same noise,
        // with the copying kept out of the measured time. The effect itself is not recreated, so
        // its state carries over.
        state.PauseTiming();
        std::copy(noise.begin(), noise.begin() + rate, left.begin());
        std::copy(noise.begin() + rate, noise.end(), right.begin());
        state.ResumeTiming();
        // 48,000 is no multiple of 512: 93 full blocks cover 47,616 frames and the last block has
        // 384.
        for (int pos = 0; pos < rate; pos += block)
            effect->process(left.data() + pos, right.data() + pos, std::min(block, rate - pos), nullptr, nullptr);
        benchmark::DoNotOptimize(left.data());
    }
    // Shown with SI prefixes: "s/frame=20n" is 20 ns per frame, "realtime=800/s" 800 x real time.
    state.counters["s/frame"] = benchmark::Counter(double(state.iterations()) * rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv)
{
    // Names the factory returns null for are skipped here, so processOneSecond can use its effect
    // without a test.
    for (const char* name : vorn::fx::test::allEffectNames)
        if (vorn::fx::create(name, rate) != nullptr)
            benchmark::RegisterBenchmark(name, processOneSecond, std::string(name))->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
