#pragma once
// The session's audio device: listing drivers and devices, switching them,
// and the driver's own settings panel.
#include "session/Session.h"

namespace vorn
{
// {"types": [{"type", "outputs"}...], "current": {...} or null}. Rescans
// every device type.
juce::var deviceList(juce::AudioDeviceManager& manager);

// "devices": {"devices"}.
juce::var listDevices(Session& session);

// "setDevice": changes driver type, device, rate or buffer size, then
// rebuilds the mix at the new rate. {"devices", "latency"}, plus
// "unavailable" with the requested rate or size the device did not take.
juce::var setDevice(Session& session, const juce::var& command);

// "controlPanel": shows the driver's panel and restarts the device when the
// user changed something, then rebuilds the mix. {"devices", "latency"}.
juce::var showControlPanel(Session& session);
} // namespace vorn
