#pragma once
// A plug-in slot whose plug-in runs in a sandbox process: the session's side
// of it (loading, commands, the events and failure report its sandbox sends
// back) over the parent's proxy, which the audio thread calls for each block.
#include "engine/Slot.h"
#include "hosting/PluginReference.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vorn
{
namespace sandbox
{
class Client;
}

class SandboxedSlot : public EngineSlot
{
public:
    // Starts the sandbox for `plugin` (with its side-chain input when `key`)
    // and waits until it has loaded the plug-in; throws the loading failure.
    SandboxedSlot(const PluginReference& plugin, double sampleRate, int blockSize, bool key = false);
    // Over a client that has loaded its plug-in.
    explicit SandboxedSlot(std::unique_ptr<sandbox::Client> loaded);
    ~SandboxedSlot() override;

    void usePlayHead(juce::AudioPlayHead&) override {} // the position travels with each block
    // Waits until the sandbox has confirmed (Client::prepare).
    void prepare(double sampleRate, int maxBlock) override;
    void release() override;
    // Tells the child's plug-in, in order with the prepare that follows.
    void runOffline(bool offline, std::chrono::milliseconds stallLimit) override;
    bool stalled() const override;
    void automate(int index, float value) VORN_NONBLOCKING override;
    // A late block comes back silent and the chain goes on; a sandbox that
    // has been switched off fails the slot.
    void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                 const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                 std::chrono::steady_clock::time_point answerBy, KeyChannels key) VORN_NONBLOCKING override;
    int latency() const override;
    // "value" first, then "index" (up to 1000000); an index the plug-in does
    // not have is ignored. A parameter named by id or name is found in the
    // list the sandbox reported; one given by "text" is set by the sandbox,
    // which reads the text, and a failure runs `done` once it answers.
    void setParameter(const juce::var& command, Saved done) override;
    // {"parameters"} once the sandbox has changed the program.
    void setProgram(const juce::var& command, Saved done) override;
    int parameterIndex(const ParameterKey& key) override;
    // {"parameters"} once the sandbox has saved (the session goes on
    // meanwhile), or {"skipped": true} at once when the slot has failed.
    void saveState(const juce::var& command, Saved saved) override;
    // Asks the sandbox to show its window; its reply runs `shown` and its
    // "editorClosed" runs `closed`.
    void openEditor(EditorClosed closed, EditorAnswer shown) override;
    void closeEditor() override;
    bool closeEditorAsUser() override;
    // Forwards the sandbox's events and runs the callbacks of replies that
    // came (or will not come).
    void deliverEvents() override;
    bool owesAnswers() const override { return !awaited.empty(); }
    // The sandbox has been switched off (it crashed, hung or refused a block).
    bool failed() const VORN_NONBLOCKING override;
    juce::var failureReport() override;

    sandbox::Client& client() { return *proxy; }

private:
    // A command sent to the sandbox whose reply the session loop collects.
    struct Awaited
    {
        std::int32_t id;
        std::chrono::steady_clock::time_point giveUpAt;
        std::function<void(const juce::var& reply)> done; // void: none came in time, or the child is gone
    };
    void await(const juce::String& command, const juce::var& arguments, int timeoutMs,
               std::function<void(const juce::var& reply)> done);

    std::unique_ptr<sandbox::Client> proxy;
    std::vector<Awaited> awaited;
    EditorClosed editorClosed;
    bool reported = false; // failure already announced with a report
};
} // namespace vorn
