#pragma once
// A hosted plug-in as the engine sees it: a processing slot the session loads
// under a name. The engine prepares it, runs it in chains and asks its
// latency; the session sends it the per-slot commands. Where the plug-in
// runs (in this process or in a sandbox) and how its editor is shown is the
// implementation's business, which lives above the engine.
#include "hosting/MainBuses.h"
#include "hosting/PluginReference.h"
#include "realtime/Nonblocking.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace vorn
{
class EngineSlot
{
public:
    // Called on the main thread with the plug-in's current parameter list
    // when the user closed the editor window.
    using EditorClosed = std::function<void(const juce::var& parameters)>;
    // How showing the editor went: the window's size and whether it is new
    // (false: an open one was raised), or the error that kept it from showing.
    struct EditorShown
    {
        bool opened = false;
        int width = 0;
        int height = 0;
        juce::String error; // empty on success
    };
    // Called on the main thread once the window shows (or could not).
    using EditorAnswer = std::function<void(const EditorShown& shown)>;

    EngineSlot() = default;
    virtual ~EngineSlot() = default;
    EngineSlot(const EngineSlot&) = delete;
    EngineSlot& operator=(const EngineSlot&) = delete;

    // Engine side, main thread under the engine's slot lock: the play head a
    // plug-in in this process reads the transport from, and the device's
    // format before it starts and after it stopped.
    virtual void usePlayHead(juce::AudioPlayHead& playHead) = 0;
    virtual void prepare(double sampleRate, int maxBlock) = 0;
    virtual void release() = 0;
    // Engine side, main thread, while no block runs: whether blocks come as
    // fast as the work allows (an export) rather than at the device's pace,
    // from the next prepare on. A plug-in in another process is then waited
    // for up to `stallLimit` a block, without the live deadline.
    virtual void runOffline(bool offline, std::chrono::milliseconds stallLimit) = 0;
    // True once an offline block waited the whole stall limit (the slot failed then).
    virtual bool stalled() const { return false; }

    // Audio thread. An automated value for the next block; an index the
    // plug-in does not have is ignored.
    virtual void automate(int index, float value) VORN_NONBLOCKING = 0;
    // One block, in place. A plug-in that fails here leaves `failed` set; a
    // plug-in in another process that has not answered by `answerBy` leaves
    // silence. A slot with a key input gets the block's key in `key` (zeros
    // when the chain feeds it none), which it may overwrite.
    virtual void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                         const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                         std::chrono::steady_clock::time_point answerBy, KeyChannels key) VORN_NONBLOCKING = 0;

    // Samples of latency the plug-in reports now (negative values count 0).
    virtual int latency() const = 0;

    // Session side, main thread. The "param", "program" and "saveState"
    // commands on this slot: each reads the command's members in the order
    // and ranges its kind of slot accepts, throws what fails at once, else
    // runs `done` (at once or from a later deliverEvents) with the members
    // of its reply, or with the error that kept it from being done. "param"
    // runs `done` only when it failed (it has no reply).
    using Saved = std::function<void(const juce::var& members, const juce::String& error)>;
    virtual void setParameter(const juce::var& command, Saved done) = 0;
    virtual void setProgram(const juce::var& command, Saved done) = 0;
    virtual void saveState(const juce::var& command, Saved saved) = 0;
    // The position of the parameter `key` names (for automation lanes named
    // by id or name); throws naming it when there is none.
    virtual int parameterIndex(const ParameterKey& key) = 0;
    // Shows the plug-in's editor (raises it when shown); `shown` runs once it
    // is visible, at once or from a later deliverEvents; `closed` runs when
    // the user closes it. closeEditor closes it without calling `closed`;
    // closeEditorAsUser closes it as the close button does (false when no
    // window is open).
    virtual void openEditor(EditorClosed closed, EditorAnswer shown) = 0;
    virtual void closeEditor() = 0;
    virtual bool closeEditorAsUser() = 0;
    // Once per session loop: runs the callbacks of what the plug-in's side
    // announced since the last call.
    virtual void deliverEvents() = 0;
    // True while a command on this slot still waits for its answer (its
    // `done` or `shown` has not run): the end of input waits for it.
    virtual bool owesAnswers() const { return false; }
    // Any thread. True once the plug-in has failed: it threw or crashed in a
    // block, or its sandbox was switched off (also where no block saw it).
    // The chains skip it from then on, and the session announces it once.
    virtual bool failed() const VORN_NONBLOCKING = 0;
    // The diagnostic report of a failed slot, the first time it is asked
    // for; void after that or when there is none.
    virtual juce::var failureReport() = 0;

    bool isInstrument = false;
    bool hasKeyInput = false; // loaded with its side-chain input enabled
    bool failureAnnounced = false; // session side: its one "pluginFailed" was written
};
} // namespace vorn
