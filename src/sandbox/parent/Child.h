#pragma once
// The sandbox process as its parent sees it: its process id (also the id of
// the process group it leads), the pipe ends, and how it ended.
//
// An ended child stays a zombie until `kill` reaps it (the client's reader
// does as soon as it sees the child has ended): while it is one, its id can
// name no other process or group, so the group's helpers are ended safely
// first, and every thread may ask whether it ended without taking the exit
// status from another. Signalling and reaping happen under one lock, so no
// thread signals an id another thread has just reaped (and the system may
// already have given to an unrelated process).
#include <juce_core/juce_core.h>

#include <atomic>
#include <shared_mutex>

namespace vorn::sandbox
{
struct Child
{
    Child() = default;
    // Ends the child's whole process group and reaps the child; closes open
    // pipe ends.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the child has ended (recording its status), is being or was
    // reaped, or when there was none. Never blocks and never reaps: any thread.
    bool poll();
    // Polls every `stepMs` for up to `totalMs`; true once ended.
    bool waitFor(int totalMs, int stepMs);
    // SIGKILL to the child's process group (the child and any helper its
    // plug-in started), then a blocking reap.
    void kill();
    // "killed by signal 11 (Segmentation fault)", "exited with code 1", ...
    juce::String exitReason();

    void closeToChild();
    void closeFromChild();
    void closeErrorsFromChild();

    // Atomic: the audio thread polls a late child while the session may ask for a report.
    std::atomic<int> pid { -1 }; // -1 once reaped, or when there is none
    int toChild = -1;         // write end of the child's standard input
    int fromChild = -1;       // read end of the child's standard output: the protocol only
    int errorsFromChild = -1; // read end of its standard error: whatever its plug-in prints
    std::atomic<int> status { 0 }; // wait status, valid once `exited` is set
    std::atomic<bool> exited { false };

private:
    // Shared while a thread polls, exclusive while `kill` signals and reaps.
    std::shared_mutex reaping;
};
} // namespace vorn::sandbox
