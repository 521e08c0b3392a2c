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

    auto setup = manager.getAudioDeviceSetup();
    if (has(command, "name"))
        setup.outputDeviceName = text(command, "name");
    setup.inputDeviceName = {}; // the session never records
    if (has(command, "sampleRate"))
        setup.sampleRate = number(command, "sampleRate", 8000.0, 384000.0);
    if (has(command, "bufferSize"))
        setup.bufferSize = static_cast<int>(integer(command, "bufferSize", 16, 16384));
    setup.useDefaultOutputChannels = true;

    const auto error = manager.setAudioDeviceSetup(setup, true);
    if (manager.getCurrentAudioDevice() == nullptr)
        manager.initialiseWithDefaultDevices(0, 2);
    if (error.isNotEmpty())
        throw std::runtime_error(error.toStdString());
    require(manager.getCurrentAudioDevice() != nullptr, "The audio device did not open");
    keepAudioDriverModulesLoaded();
    return changedDevice(session);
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
