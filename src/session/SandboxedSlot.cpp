#include "session/SandboxedSlot.h"

#include "app/Fields.h"
#include "sandbox/parent/Client.h"

#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int stateSaveTimeoutMs = 30000;
} // namespace

SandboxedSlot::SandboxedSlot(const PluginReference& plugin, double sampleRate, int blockSize)
    : proxy(std::make_unique<sandbox::Client>(plugin, sampleRate, blockSize))
{
    isInstrument = proxy->isInstrument;
}

SandboxedSlot::~SandboxedSlot() = default;

void SandboxedSlot::prepare(double sampleRate, int maxBlock)
{
    proxy->prepare(sampleRate, maxBlock);
}

void SandboxedSlot::release()
{
    proxy->release();
}

void SandboxedSlot::automate(int index, float value) VORN_NONBLOCKING
{
    // Travels with the next block the sandbox processes.
    proxy->automate(index, value);
}

bool SandboxedSlot::process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                            const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                            std::chrono::steady_clock::time_point answerBy) VORN_NONBLOCKING
{
    if (proxy->process(buffer, midi, position, sampleRate, answerBy) || !proxy->dead.load())
        return true;
    // Flagged once, by whichever side sees it first (the session also looks).
    return failed.exchange(true);
}

int SandboxedSlot::latency() const
{
    return proxy->latencySamples();
}

void SandboxedSlot::setParameter(const juce::var& command)
{
    const auto value = static_cast<float>(number(command, "value", 0.0, 1.0));
    const auto index = integer(command, "index", 0, 1000000);
    proxy->setParameter(static_cast<int>(index), value);
}

juce::var SandboxedSlot::saveState(const juce::var& command)
{
    if (failed.load() || proxy->dead.load())
        return object({ { "skipped", true } });
    const auto answer = proxy->request("saveState", object({ { "path", text(command, "path") } }), stateSaveTimeoutMs);
    if (!answer.isObject() || answer["ok"] != juce::var(true))
    {
        const auto error = answer["error"].toString();
        throw std::runtime_error(error.isNotEmpty() ? error.toStdString() : "The plugin's sandbox did not save its state");
    }
    return object({ { "parameters", answer["parameters"] } });
}

void SandboxedSlot::openEditor(EditorClosed closed)
{
    editorClosed = std::move(closed);
    proxy->send(object({ { "cmd", "editor" } }));
}

void SandboxedSlot::closeEditor()
{
    proxy->send(object({ { "cmd", "closeEditor" } }));
}

void SandboxedSlot::deliverEvents()
{
    for (auto& message : proxy->takeEvents())
        if (message["event"].toString() == "editorClosed" && editorClosed)
            editorClosed(message["parameters"]);
}

bool SandboxedSlot::stopped() const
{
    return proxy->dead.load();
}

juce::var SandboxedSlot::failureReport()
{
    if (reported)
        return {};
    reported = true;
    return proxy->report();
}
} // namespace vorn
