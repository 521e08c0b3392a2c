#pragma once
// Offline render of one processor over a timeline into a raw sample file.
#include "hosting/RenderRequest.h"

namespace vorn
{
class JobProgress;
}

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn
{
inline constexpr int renderBlockFrames = 512;

// Runs `processor` (fresh, not prepared) over the request's timeline in blocks
// of 512 frames, compensating its latency. Returns
// {"ok", "peak", "frames", "sampleRate"}; throws on any failure. With
// `progress`, reports the frames written and stops when the job is cancelled.
// The request's key file feeds the first auxiliary input; an LV2 plug-in's
// key ports inside its main input (`SelectedPlugin::embeddedKeyChannels`)
// get the key, or silence without one.
juce::var render(juce::AudioProcessor& processor, bool isInstrument, const RenderRequest& request,
                 JobProgress* progress = nullptr, int embeddedKeyChannels = 0);
} // namespace vorn
