#include "session/Devices.h"

#include "app/AudioDriverModules.h"
#include "app/Fields.h"

#include <stdexcept>

namespace vorn
{
namespace
{
juce::var currentDevice(juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return {};
    juce::Array<juce::var> rates;
    for (const auto rate : device->getAvailableSampleRates())
        rates.add(rate);
    juce::Array<juce::var> buffers;
    for (const auto size : device->getAvailableBufferSizes())
        buffers.add(size);
    return object({ { "type", manager.getCurrentAudioDeviceType() },
                    { "name", device->getName() },
                    { "sampleRate", device->getCurrentSampleRate() },
                    { "bufferSize", device->getCurrentBufferSizeSamples() },
                    { "outputLatency", device->getOutputLatencyInSamples() },
                    { "rates", rates },
                    { "buffers", buffers },
                    { "controlPanel", device->hasControlPanel() } });
}

using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

// A rate or size the open device does not offer leaves that setting as it
// is when the same device stays: the framework would reopen it at its own
// choice (the default buffer size), a dropout for nothing asked.
void keepWhatTheOpenDeviceLacks(juce::AudioDeviceManager& manager, Setup& setup)
{
    auto* device = manager.getCurrentAudioDevice();
    const auto current = manager.getAudioDeviceSetup();
    if (device == nullptr || setup.outputDeviceName != current.outputDeviceName)
        return;
    if (!device->getAvailableSampleRates().contains(setup.sampleRate))
        setup.sampleRate = current.sampleRate;
    if (!device->getAvailableBufferSizes().contains(setup.bufferSize))
        setup.bufferSize = current.bufferSize;
}

// The requested rate and size the open device does not run at, as the
// caller wrote them; void when it took both (or none was requested).
juce::var notTaken(const Setup& requested, bool rateRequested, bool sizeRequested, juce::AudioIODevice& device)
{
    juce::DynamicObject::Ptr missing = new juce::DynamicObject();
    if (rateRequested && device.getCurrentSampleRate() != requested.sampleRate)
        missing->setProperty("sampleRate", requested.sampleRate);
    if (sizeRequested && device.getCurrentBufferSizeSamples() != requested.bufferSize)
        missing->setProperty("bufferSize", requested.bufferSize);
    return missing->getProperties().isEmpty() ? juce::var() : juce::var(missing.get());
}

juce::var changedDevice(Session& session)
{
    const int latency = session.rebuildMix();
    return object({ { "devices", deviceList(session.devices) }, { "latency", latency } });
}
} // namespace

juce::var deviceList(juce::AudioDeviceManager& manager)
{
    juce::Array<juce::var> types;
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        juce::Array<juce::var> outputs;
        for (const auto& name : type->getDeviceNames(false))
            outputs.add(name);
        types.add(object({ { "type", type->getTypeName() }, { "outputs", outputs } }));
    }
    return object({ { "types", types }, { "current", currentDevice(manager) } });
}

juce::var listDevices(Session& session)
{
    return object({ { "devices", deviceList(session.devices) } });
}

juce::var setDevice(Session& session, const juce::var& command)
{
    auto& manager = session.devices;
    const auto type = text(command, "type");
    if (type != manager.getCurrentAudioDeviceType())
        manager.setCurrentAudioDeviceType(type, true);
    require(manager.getCurrentAudioDeviceType() == type, "Unknown audio driver type");

    auto requested = manager.getAudioDeviceSetup();
    if (has(command, "name"))
        requested.outputDeviceName = text(command, "name");
    requested.inputDeviceName = {}; // the session never records
    const bool rateRequested = has(command, "sampleRate");
    const bool sizeRequested = has(command, "bufferSize");
    if (rateRequested)
        requested.sampleRate = number(command, "sampleRate", 8000.0, 384000.0);
    if (sizeRequested)
        requested.bufferSize = static_cast<int>(integer(command, "bufferSize", 16, 16384));
    requested.useDefaultOutputChannels = true;

    // A device whose server went away stays open but takes no audio; the
    // framework sees an unchanged setup as nothing to do, so it is closed
    // first and opened anew.
    if (session.deviceLost)
        manager.closeAudioDevice();
    auto setup = requested;
    keepWhatTheOpenDeviceLacks(manager, setup);
    const auto error = manager.setAudioDeviceSetup(setup, true);
    if (manager.getCurrentAudioDevice() == nullptr)
        manager.initialiseWithDefaultDevices(0, 2);
    if (error.isNotEmpty())
        throw std::runtime_error(error.toStdString());
    auto* device = manager.getCurrentAudioDevice();
    require(device != nullptr, "The audio device did not open");
    keepAudioDriverModulesLoaded();

    // The device runs at what "devices" shows; what it did not take of the
    // request is named, so the caller need not compare.
    auto reply = changedDevice(session);
    const auto unavailable = notTaken(requested, rateRequested, sizeRequested, *device);
    if (!unavailable.isVoid())
        reply.getDynamicObject()->setProperty("unavailable", unavailable);
    return reply;
}

juce::var showControlPanel(Session& session)
{
    auto* device = session.devices.getCurrentAudioDevice();
    require(device != nullptr && device->hasControlPanel(), "This driver has no settings panel");
    if (device->showControlPanel())
        session.devices.restartLastAudioDevice();
    return changedDevice(session);
}
} // namespace vorn
