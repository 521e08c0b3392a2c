#pragma once
// A plug-in slot whose plug-in runs in a sandbox process: the session's side
// of it (loading, commands, the events and failure report its sandbox sends
// back) over the parent's proxy, which the audio thread calls for each block.
#include "engine/Slot.h"
#include "hosting/PluginReference.h"

#include <memory>

namespace vorn
{
namespace sandbox
{
class Client;
}

class SandboxedSlot : public EngineSlot
{
public:
    // Starts the sandbox for `plugin` and waits until it has loaded it;
    // throws the loading failure.
    SandboxedSlot(const PluginReference& plugin, double sampleRate, int blockSize);
    ~SandboxedSlot() override;

    void usePlayHead(juce::AudioPlayHead&) override {} // the position travels with each block
    // Waits until the sandbox has confirmed (Client::prepare).
    void prepare(double sampleRate, int maxBlock) override;
    void release() override;
    void automate(int index, float value) VORN_NONBLOCKING override;
    // A late block comes back silent and the chain goes on; a sandbox that
    // has been switched off fails the slot.
    bool process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                 const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                 std::chrono::steady_clock::time_point answerBy) VORN_NONBLOCKING override;
    int latency() const override;
    // "value" first, then "index" (up to 1000000); an index the plug-in does
    // not have is ignored.
    void setParameter(const juce::var& command) override;
    // {"parameters"}, or {"skipped": true} once the slot has failed.
    juce::var saveState(const juce::var& command) override;
    // Asks the sandbox to show its window; its "editorClosed" runs `closed`.
    void openEditor(EditorClosed closed) override;
    void closeEditor() override;
    void deliverEvents() override;
    bool stopped() const override;
    juce::var failureReport() override;

    sandbox::Client& client() { return *proxy; }

private:
    std::unique_ptr<sandbox::Client> proxy;
    EditorClosed editorClosed;
    bool reported = false; // failure already announced with a report
};
} // namespace vorn
