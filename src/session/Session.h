#pragma once
// What an engine session holds for its whole run: the mix engine, the audio
// device and the last accepted mix document.
#include "engine/Engine.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace vorn
{
struct Session
{
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads `mixJson` again (after a device change) and publishes it; returns
    // the new mix's latency, or 0 when no mix was accepted yet. Throws the
    // mix reader's errors and keeps the current snapshot then.
    int rebuildMix();

    Engine engine;                     // constructed before the device manager
    juce::AudioDeviceManager devices;  // destroyed first, so the engine outlives its callbacks
    juce::var mixJson;                 // the last accepted "mix" command, void before one
    bool deviceLost = false;           // the open device stopped taking audio (its server went away or hangs)
};
} // namespace vorn
