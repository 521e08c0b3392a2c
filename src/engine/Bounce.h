#pragma once
// A bounce: a mix rendered offline into a sample file, streamed block by
// block, from a mix frame to another or to the mix's end and the tail that
// sounds after it. Shared by the session's "bounce" command and the one-shot
// "bounce" action; the caller sets the engine up (snapshot, slots told they
// run offline, transport begun at "from") and calls renderBounce on the one
// thread that renders.
#include "app/SampleFile.h"
#include "engine/Engine.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace vorn
{
class OutputFile;

// Frames one bounce writes at most.
inline constexpr std::int64_t maxBounceFrames = 128000000;

struct BounceRequest
{
    std::int64_t from = 0;
    std::optional<std::int64_t> to; // none: the mix's end and its tail
    std::filesystem::path outputPath;
    SampleFormat format;
    // How long a sandboxed plug-in may take over one block.
    std::chrono::milliseconds stallLimit { 30000 };
};

// Reads "from", "to", "outputPath", "format" ({"output": ...}) and
// "stallSeconds" of a request or command.
BounceRequest readBounceRequest(const juce::var& request);

// Frames of the bounce, or (without "to") those up to the mix's end: the
// total its progress counts to. Throws when the range is empty or too long.
std::int64_t bounceFrames(const BounceRequest& request, const EngineMix& mix);

// The message that ends a bounce whose slot `name` has failed: it did not
// answer a block within the stall limit, or it failed otherwise.
juce::String slotFailedDuringBounce(const juce::String& name, const EngineSlot& slot,
                                    std::chrono::milliseconds stallLimit);

// Renders `mix` (the engine's current snapshot, its transport begun at
// `request.from`) into `output` as the request's format holds it, the mix
// latency dropped so the first frame is mix frame "from". Calls `step` with
// the frames written so far and the total before each block, and
// `beforeBlock` (when given) with the transport position and length of the
// block; what they throw ends the bounce. Returns the frames written; throws
// "Mix produced a nonfinite sample" and "Output write failed". The output is
// left for the caller to commit.
std::int64_t renderBounce(Engine& engine, const EngineMix& mix, const BounceRequest& request, OutputFile& output,
                          const std::function<void(std::int64_t done, std::int64_t total)>& step,
                          const std::function<void(std::int64_t position, int frames)>& beforeBlock = {});
} // namespace vorn
