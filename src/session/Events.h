#pragma once
// The events the session loop writes by itself: "ready" and "device" for the
// audio device, and the periodic "levels", "load" and "pos", plus forwarded
// sandbox events and "pluginFailed".
#include "session/Session.h"

#include <cstdint>

namespace vorn
{
class SessionEvents
{
public:
    explicit SessionEvents(Session& session);

    // "ready" with the open device.
    void ready();
    // What the slots' plug-ins announced (a sandbox's "editorClosed"), replaced ones included.
    void forwardSlotEvents();
    // One "pluginFailed" per failed slot, replaced ones a mix still holds included.
    void reportFailures();
    // "levels", "load", "pos" and "device" when each is due.
    void periodic();
    // After a pause of the device's blocks on purpose (a bounce): the
    // position's standstill is counted from now.
    void resume();

private:
    void levels(std::uint32_t now);
    void device();
    // Whether the open device stopped taking audio: the transport plays and
    // the position has not moved for a few seconds (its server went away, or
    // hangs). Reports the loss once with a "device" event; cleared when the
    // position moves again or another device opens.
    bool deviceLost(bool playing, double position, std::uint32_t now);

    Session& session;
    std::uint32_t lastPosTime;
    double lastRate = 0.0;
    std::uint32_t lastLoadTime = 0;
    std::uint32_t lastPlayingTime = 0;
    std::uint32_t lastLevelsTime = 0;
    std::int64_t lastSeq = -1;
    bool lastPlaying = false;
    double lastPosition = -1.0;
    double lastMovedPosition = -1.0;
    std::uint32_t lastMoveTime = 0;
    juce::AudioIODevice* lostDevice = nullptr;
};
} // namespace vorn
