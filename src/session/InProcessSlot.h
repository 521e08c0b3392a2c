#pragma once
// A plug-in slot hosted in this process: the instance, its main buses, its
// latency reader and the session's editor window for it.
#include "engine/Slot.h"
#include "hosting/MainBuses.h"
#include "hosting/PluginReference.h"
#include "hosting/PluginLatency.h"

#include <atomic>
#include <memory>

namespace vorn
{
class EditorWindow;
class SelectedPlugin;

class InProcessSlot : public EngineSlot, public std::enable_shared_from_this<InProcessSlot>
{
public:
    InProcessSlot();
    ~InProcessSlot() override;

    void usePlayHead(juce::AudioPlayHead& playHead) override;
    void prepare(double sampleRate, int maxBlock) override;
    void release() override;
    // The framework's non-real-time flag (for LV2 it also sets the freewheeling port).
    void runOffline(bool offline, std::chrono::milliseconds stallLimit) override;
    void automate(int index, float value) VORN_NONBLOCKING override;
    void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                 const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                 std::chrono::steady_clock::time_point answerBy, KeyChannels key) VORN_NONBLOCKING override;
    int latency() const override;
    // The parameter ("index", "id" or "name") first, then "value" or "text".
    void setParameter(const juce::var& command, Saved done) override;
    // "program"; replies {"parameters"} at once.
    void setProgram(const juce::var& command, Saved done) override;
    // Saves to "path" (a .vstpreset with "format": "vstpreset"); replies
    // {"parameters"} at once.
    void saveState(const juce::var& command, Saved saved) override;
    int parameterIndex(const ParameterKey& key) override;
    // The window reports "editorClosed" with the instance's parameters.
    void openEditor(EditorClosed closed, EditorAnswer shown) override;
    void closeEditor() override;
    bool closeEditorAsUser() override;
    void deliverEvents() override {}
    bool failed() const VORN_NONBLOCKING override { return threw.load(); }
    juce::var failureReport() override { return {}; }

    // Declared before the instance so that the instance goes first.
    std::shared_ptr<SelectedPlugin> selection;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    MainBuses buses; // the instance's main-bus channel counts (mono or stereo)
    // Asks a hosted VST3 plug-in for its current latency, which the framework
    // only learns later through its message loop; after `instance`, which it uses.
    std::unique_ptr<LatencyReader> latencyReader;

private:
    std::atomic<bool> threw { false }; // the plug-in threw out of a block
    // Declared last so that it goes before the instance it shows.
    std::unique_ptr<EditorWindow> editorWindow;
};

// Selects the plug-in the reference names, creates it at `sampleRate` for
// blocks of up to `maxBlock` frames, applies its state and parameters, and
// forces the stereo layout, with its key input when `key`. Throws the
// loading errors of the plug-in hosting.
std::shared_ptr<InProcessSlot> loadInProcessSlot(const PluginReference& reference, double sampleRate, int maxBlock,
                                                 bool key = false);
} // namespace vorn
