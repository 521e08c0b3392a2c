#pragma once
// What an engine session holds for its whole run: the mix engine, the audio
// device and the last accepted mix document.
#include "engine/Engine.h"
#include "session/MixBuild.h"
#include "session/SessionBounce.h"
#include "session/SlotLoads.h"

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
    // Stores a loaded slot under its name. When the mix that plays held the
    // slot it replaces, or missed the name, the mix is read again at once so
    // the new plug-in is heard; a failed read keeps the mix that plays.
    void putSlot(const juce::String& name, std::shared_ptr<EngineSlot> loaded);

    Engine engine;                     // constructed before the device manager
    juce::AudioDeviceManager devices;  // destroyed first, so the engine outlives its callbacks
    juce::var mixJson;                 // the last accepted "mix" command, void before one
    bool deviceLost = false;           // the open device stopped taking audio (its server went away or hangs)
    juce::StringArray mixMissing;      // what its last read did not find
    SlotLoads loads;                   // sandboxed slots still loading
    MixBuild mixBuild;                 // a "mix" command whose effects are still being made
    SessionBounce bounce;              // last: its render thread ends before the engine goes
};
} // namespace vorn
