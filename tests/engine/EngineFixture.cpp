/*
 * Builds mix documents as JSON text, reads them into the fixture's engine and renders them
 * offline, so a test can compare samples with numbers worked out by hand. The pieces nest: clip
 * texts go into a track's clips array, track texts into the mix's tracks array, and publish parses
 * the finished text. Assets have to be added before publish, because a clip whose asset is unknown
 * is left out of the mix.
 */
#include "EngineFixture.h"

namespace vorn::test
{
juce::var json(const std::string& text)
{
    juce::var result;
    const auto parsed = juce::JSON::parse(juce::String(text), result);
    EXPECT_TRUE(parsed.wasOk()) << parsed.getErrorMessage() << " in " << text;
    return result;
}

std::string mixJson(std::int64_t length, const std::string& tracks, const std::string& extra)
{
    return R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": )" +
           std::to_string(length) + R"(, "tracks": )" + tracks + (extra.empty() ? "" : ", " + extra) + "}";
}

std::string repeated(int count, const std::string& element)
{
    std::string joined;
    for (int i = 0; i < count; ++i)
    {
        auto copy = element;
        // The search restarts from the front after each replacement and ends because the digits
        // put in hold no mark. In the last copy "{next}" is `count`, one past the last index.
        for (const auto& [mark, value] : { std::pair<std::string, int> { "{i}", i }, { "{next}", i + 1 } })
            for (auto at = copy.find(mark); at != std::string::npos; at = copy.find(mark))
                copy.replace(at, mark.size(), std::to_string(value));
        joined += (i == 0 ? "" : ",") + copy;
    }
    return joined;
}

std::string trackJson(const std::string& clips, const std::string& extra)
{
    return R"({"clips": )" + clips + R"(, "gain": 1, "pan": 0, "audible": true)" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

std::string clipJson(int asset, std::int64_t start, std::int64_t length, std::int64_t offset, std::int64_t fadeIn,
                     std::int64_t fadeOut, double gain)
{
    return R"({"asset": )" + std::to_string(asset) + R"(, "start": )" + std::to_string(start) +
           R"(, "offset": )" + std::to_string(offset) + R"(, "length": )" + std::to_string(length) +
           R"(, "fadeIn": )" + std::to_string(fadeIn) + R"(, "fadeOut": )" + std::to_string(fadeOut) +
           R"(, "gain": )" + juce::String(gain).toStdString() + "}";
}

void EngineFixture::addAsset(int id, int channels, std::vector<float> samples)
{
    auto asset = std::make_shared<EngineAsset>();
    asset->channels = channels;
    // The channels lie one after the other, so 64 values in 2 channels are 32 frames. `channels`
    // must not be 0.
    asset->frames = static_cast<std::int64_t>(samples.size()) / channels;
    asset->samples.assign(samples.begin(), samples.end());
    engine.assets[id] = asset;
}

std::shared_ptr<EngineMix> EngineFixture::publish(const std::string& document)
{
    // A document that readMix refuses by throwing never reaches setMix, so the engine keeps the
    // mix it had.
    auto mix = readMix(engine, json(document), missing);
    engine.setMix(mix);
    return mix;
}

Stereo EngineFixture::render(std::int64_t frames, int block)
{
    Stereo out { std::vector<float>(static_cast<std::size_t>(frames)),
                 std::vector<float>(static_cast<std::size_t>(frames)) };
    engine.renderOffline(block, frames, out.left.data(), out.right.data());
    return out;
}

void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // The loop indexes both vectors by the size of `actual`, so a mismatch has to stop here.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "at frame " << i;
}
} // namespace vorn::test
