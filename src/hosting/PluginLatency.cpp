#include "hosting/PluginLatency.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#pragma GCC diagnostic pop

#include <optional>

namespace vorn
{
namespace
{
struct Vst3Latency final : juce::ExtensionsVisitor
{
    void visitVST3Client(const VST3Client& client) override
    {
        auto* component = client.getIComponentPtr();
        Steinberg::Vst::IAudioProcessor* audio = nullptr;
        if (component != nullptr
            && component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&audio))
                   == Steinberg::kResultOk
            && audio != nullptr)
        {
            latency = static_cast<int>(audio->getLatencySamples());
            audio->release();
        }
    }
    std::optional<int> latency;
};
} // namespace

int currentLatency(juce::AudioProcessor& processor)
{
    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*>(&processor))
    {
        Vst3Latency visitor;
        instance->getExtensions(visitor);
        if (visitor.latency)
            return *visitor.latency;
    }
    return processor.getLatencySamples();
}
} // namespace vorn
