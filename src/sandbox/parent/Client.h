#pragma once
// The parent's proxy of one plug-in that runs in a sandbox process of this
// same program: it starts and loads the child, talks to it with JSON lines
// over two pipes, moves each audio block through the shared block within a
// deadline, and switches the sandbox off when the child crashes or stays late.
#include "hosting/MainBuses.h"
#include "hosting/PluginReference.h"
#include "realtime/Nonblocking.h"
#include "sandbox/parent/Child.h"
#include "sandbox/parent/ChildOutput.h"
#include "sandbox/protocol/SharedObjects.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::sandbox
{
class Client
{
public:
    // Creates the shared objects, starts the child with a "sandbox" request
    // that carries `plugin` written out, and waits up to 60 s for
    // it to load. Throws the loading failure; a failed load leaves no process,
    // thread, file or named object behind.
    // With `key` the plug-in's side-chain input is enabled (a load failure
    // when it has none).
    Client(const PluginReference& plugin, double sampleRate, int blockSize, bool key = false);
    // Creates the shared objects and starts the child, without waiting for
    // it to load: loadFinished tells when it has. Throws what fails before the
    // child runs.
    struct StartOnly
    {
        bool key = false; // as for the constructor above
    };
    Client(const PluginReference& plugin, double sampleRate, int blockSize, StartOnly);
    // Shuts the child down ("quit", then a kill after 1.5 s; at once while it
    // still loads) and removes everything the client created.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A client made with StartOnly, on the thread that made it: waits for the
    // loading reply until `waitUntil` (a time already past only looks). False
    // while the child still loads and `giveUpAt` has not come; true once the
    // plug-in has loaded. Throws the loading failure ("... within
    // `limitSeconds` seconds" once `giveUpAt` has passed); the client then
    // only has to be destroyed.
    bool loadFinished(std::chrono::steady_clock::time_point waitUntil, std::chrono::steady_clock::time_point giveUpAt,
                      int limitSeconds);

    // One audio block through the sandbox, in place. True when the child
    // answered in time: by `answerBy` (a live device's share of its block
    // period) and within the deadline. False when the buffer was set to
    // silence (late block, or the sandbox is switched off). `key` feeds the
    // key input of a plug-in that has one (silence when null). Audio thread.
    bool process(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                 const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                 std::chrono::steady_clock::time_point answerBy = std::chrono::steady_clock::time_point::max(),
                 KeyChannels key = {}) VORN_NONBLOCKING;

    // Prepares the plug-in for a new rate and largest block, and waits until
    // the child has: blocks sent afterwards always meet the plug-in prepared
    // for them. A child that does not confirm within 10 s is switched off.
    void prepare(double sampleRate, int largestBlock);
    // Releases the plug-in's resources (the device stopped): in order with
    // the commands before and after it.
    void release();

    // Blocks from now on come offline (an export) or live again: the child's
    // plug-in is told (in order with the prepare that follows), and an offline
    // block is waited for up to `stallLimit`, without the live deadline and its
    // strikes; one that takes longer switches the sandbox off and sets `stalled`.
    void runOffline(bool offline, std::chrono::milliseconds stallLimit);

    // Sets a parameter directly through the pipe (the session's "param").
    void setParameter(int index, float value);
    // The child set a parameter itself (one named by text) or changed
    // program: the table of values last sent learns the value, or forgets
    // them all, so that automation sends what differs from the plug-in's.
    void noteParameter(int index, float value);
    void forgetParameterValues();
    // The automation path: queues a changed value for the next block when the
    // parameter lock is free; a busy lock skips it for this block. Audio thread.
    void automate(int index, float value) VORN_NONBLOCKING;

    // Writes one command line to the child; nothing once its input is closed.
    // Never waits long: a child whose input stays full for 250 ms has stopped
    // taking commands and is switched off.
    void send(const juce::var& message);
    // A command that expects a reply: the reply object, or void when none came
    // within `timeoutMs` or the child is gone.
    juce::var request(const juce::String& command, const juce::var& arguments, int timeoutMs);
    // The same without waiting: sends the command and returns its reply
    // number, which takeReply collects.
    std::int32_t post(const juce::String& command, const juce::var& arguments);
    // The reply numbered `id` once it has come, else void; `ended` tells
    // whether the child's output has ended (no reply will come).
    juce::var takeReply(std::int32_t id, bool& ended);
    // {"name", "doing", "editorOpen", "exit", "output"}: what the child was
    // doing, how it ended and its last plain output lines.
    juce::var report();
    // The event messages that came in since the last call, oldest first.
    std::vector<juce::var> takeEvents();
    // The plug-in's latency as the child last stored it in the shared block.
    int latencySamples() const;

    // From the loading reply.
    bool isInstrument = false;
    int keyInputs = 0; // channels of its key input, 0 without one
    juce::String name;
    juce::var parameters;

    juce::String mappingName;
    juce::String goName;
    juce::String doneName;

    std::atomic<bool> dead { false };       // switched off
    std::atomic<bool> editorOpen { false }; // "editor" sent, no "editorClosed" back yet
    std::atomic<bool> stalled { false };    // an offline block outlasted the stall limit
    std::atomic<std::int32_t> lateBlocks { 0 };
    // Frames of a block the child refused as longer than it was prepared for (0: none).
    std::atomic<std::int32_t> refusedFrames { 0 };
    std::atomic<const char*> doing { "loading" };

    // The per-block deadline for `frames` at `sampleRate`: eight block
    // durations, at least 250 ms.
    static int deadlineMs(int frames, double sampleRate) VORN_NONBLOCKING;
    // Parameters with a change waiting at most (one change each, the newest).
    static constexpr std::size_t pendingCapacity = 4096;

private:
    void createSharedObjects();
    void writeRequest(const PluginReference& plugin, double sampleRate, int blockSize, bool key);
    void spawnChild();
    void start(const PluginReference& plugin, double sampleRate, int blockSize, bool key);
    void takeReady(const juce::var& ready);
    void launch();
    void readOutput(); // the reader thread
    // Silence for a block the child did not answer in time; switches the
    // sandbox off at the third in a row once the child has owed an answer
    // for `deadline`, or at once when the child has ended.
    bool lateBlock(juce::AudioBuffer<float>& buffer, std::chrono::milliseconds deadline) VORN_NONBLOCKING;
    void removeRequestFile();
    void shutdown();
    bool childEnded(); // polls up to 1 s

    juce::String requestPrefix;         // the request file's name before its unique part
    std::filesystem::path requestFile;  // in the temporary folder
    std::unique_ptr<Region> region;
    std::unique_ptr<Signal> go;
    std::unique_ptr<Signal> done;
    std::unique_ptr<Child> child;
    SharedBlock* block = nullptr;
    std::thread reader;
    std::chrono::steady_clock::time_point askedAt; // audio thread: when the last block was asked for
    // Whether the calling audio thread's priority is in the shared block; a
    // device that starts again (prepare) may run another thread.
    std::atomic<bool> priorityShared { false };
    // The offline stall limit in milliseconds; 0 while blocks are live.
    std::atomic<std::int64_t> offlineStallMs { 0 };

    std::mutex stateLock; // guards output and readerEnded
    std::condition_variable arrived;
    ChildOutput output; // replies, events, the plain output's tail, the last error
    bool readerEnded = false;

    std::mutex paramLock;
    std::vector<std::pair<std::int32_t, float>> pendingChanges;
    std::vector<std::int32_t> pendingSlots; // per parameter: its place in pendingChanges, or -1
    std::vector<float> lastValues;

    std::atomic<std::int32_t> requestCounter { 0 };
    bool loadAnswered = false; // the child sent its loading reply
};
} // namespace vorn::sandbox
