#include "hosting/PluginLatency.h"

#include "realtime/PluginCalls.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#pragma GCC diagnostic pop

namespace vorn
{
namespace
{
// The interface id, spelled out so that this file does not need the VST3
// hosting's definition of IAudioProcessor::iid at link time.
const Steinberg::TUID audioProcessorId = INLINE_UID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

struct Vst3Interface final : juce::ExtensionsVisitor
{
    void visitVST3Client(const VST3Client& client) override
    {
        if (auto* component = client.getIComponentPtr())
            if (component->queryInterface(audioProcessorId, reinterpret_cast<void**>(&audio))
                != Steinberg::kResultOk)
                audio = nullptr;
    }
    Steinberg::Vst::IAudioProcessor* audio = nullptr; // one reference, owned by the caller
};
} // namespace

LatencyReader::LatencyReader(juce::AudioProcessor& p) : processor(p)
{
    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*>(&processor))
    {
        Vst3Interface visitor;
        instance->getExtensions(visitor);
        vst3 = visitor.audio;
    }
}

LatencyReader::~LatencyReader()
{
    if (vst3 != nullptr)
        vst3->release();
}

int LatencyReader::current() const VORN_NONBLOCKING
{
    if (vst3 != nullptr)
        return static_cast<int>(callPlugin([this] { return vst3->getLatencySamples(); }));
    return processor.getLatencySamples();
}
} // namespace vorn
