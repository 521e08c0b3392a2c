#pragma once
// The members of a "preview" request read before any file is looked at: the
// timeline, the frame the loop starts at, the chain's members and the one
// whose editor is shown.
#include "hosting/RenderRequest.h"

#include <cstdint>

namespace vorn
{
struct PreviewRequest
{
    // Throws the first problem found.
    explicit PreviewRequest(const juce::var& request);

    RenderRequest timeline;
    std::int64_t startFrame = 0;
    juce::Array<juce::var> members; // the "chain" entries, or the request itself
    int editIndex = 0;
};
} // namespace vorn
