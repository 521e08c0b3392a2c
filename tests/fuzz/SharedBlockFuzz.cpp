// A shared block written by a hostile other side: the input's bytes become
// the block's header (counts, transport, sequence numbers), then its MIDI
// records and its parameter changes, and the sandbox processes it as the
// block of its next request. Counts and positions out of their limits must
// be held to them before any use.
#include "FuzzProcessor.h"
#include "FuzzTarget.h"
#include "sandbox/child/HostAudio.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vorn::sandbox;
    static const juce::ScopedJuceInitialiser_GUI framework;
    static vorn::test::FuzzProcessor processor;
    static const vorn::LatencyReader latency(processor);
    static SandboxPlayHead playHead;
    static BlockWork work = [] {
        processor.setPlayHead(&playHead);
        processor.setRateAndBufferSizeDetails(48000.0, kMaxBlockFrames);
        processor.prepareToPlay(48000.0, kMaxBlockFrames);
        return BlockWork(processor, latency, playHead);
    }();
    static auto block = std::make_unique<SharedBlock>();
    initialise(*block);

    auto* bytes = reinterpret_cast<std::uint8_t*>(block.get());
    const std::size_t header = std::min(size, offsetof(SharedBlock, midiEvents));
    std::memcpy(bytes, data, header);
    const std::size_t rest = size - header;
    const std::size_t midiBytes = std::min(rest / 2, sizeof(block->midiEvents));
    std::memcpy(block->midiEvents, data + header, midiBytes);
    std::memcpy(block->paramChanges, data + header + rest / 2, std::min(rest - rest / 2, sizeof(block->paramChanges)));
    for (int i = 0; i < kMaxBlockFrames; ++i)
        block->audio[0][i] = block->audio[1][i] = static_cast<float>(i % 64) / 64.0f;

    processSharedBlock(*block, work);
    return 0;
}
