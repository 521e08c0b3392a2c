#pragma once
// The transport a hosted plug-in sees: one position, replaced before each block.
#include "hosting/RenderRequest.h"
#include "realtime/Nonblocking.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace vorn
{
class PlayHead final : public juce::AudioPlayHead
{
public:
    // Asked by the plug-in during its block, on the audio thread.
    juce::Optional<PositionInfo> getPosition() const VORN_NONBLOCKING override { return position; }
    void setPosition(const PositionInfo& newPosition) VORN_NONBLOCKING { position = newPosition; }

private:
    PositionInfo position;
};

// A playing transport at timeline frame `frame`: time, tempo, signature,
// musical position and the last bar start; everything else absent.
juce::AudioPlayHead::PositionInfo playingPosition(std::int64_t frame, double sampleRate, double tempo,
                                                  TimeSignature signature) VORN_NONBLOCKING;
} // namespace vorn
