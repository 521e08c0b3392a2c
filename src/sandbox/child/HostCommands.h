#pragma once
// The sandbox process's command side: serves the parent's command lines on
// the main thread while the audio thread processes blocks.
#include "app/CommandQueue.h"
#include "hosting/PluginLatency.h"
#include "live/EditorWindow.h"
#include "sandbox/child/HostAudio.h"
#include "sandbox/protocol/SharedBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace vorn::sandbox
{
// The sandbox's editor window is the one plug-in window of the program.
using SandboxEditor = EditorWindow;

class HostCommands
{
public:
    HostCommands(juce::AudioPluginInstance& instance, const LatencyReader& latency, SharedBlock& block,
                 BlockWork& work);
    ~HostCommands();
    HostCommands(const HostCommands&) = delete;
    HostCommands& operator=(const HostCommands&) = delete;

    // Runs until "quit", the end of standard input or the message loop's end.
    void serve(CommandQueue& queue);

    // Runs one command line; a line that is not a JSON object is ignored, a
    // failing command answers only when it carries a "reply".
    void execute(const std::string& line);

    std::mutex processLock;
    std::atomic<bool> quitFlag { false };

private:
    void run(const juce::var& command, const juce::String& name);
    void reply(const juce::var& command);
    // True when it made a new window (false: the open one was raised).
    bool showEditor();

    juce::AudioPluginInstance& instance;
    const LatencyReader& latency;
    SharedBlock& block;
    BlockWork& work;
    std::unique_ptr<SandboxEditor> editor;
    // What a posted window callback holds instead of `this`: gone with these commands.
    std::shared_ptr<HostCommands*> self = std::make_shared<HostCommands*>(this);
};
} // namespace vorn::sandbox
