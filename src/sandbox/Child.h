#pragma once
// The sandbox process as its parent sees it: its process id and the two pipe
// ends, and how it ended once it has been reaped.
#include <juce_core/juce_core.h>

#include <atomic>

namespace vorn::sandbox
{
struct Child
{
    Child() = default;
    // Kills and reaps a child that is still running; closes open pipe ends.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reaps the child without blocking when it has ended (recording its
    // status); true once it has been reaped, or when there was none.
    bool poll();
    // Polls every `stepMs` for up to `totalMs`; true once reaped.
    bool waitFor(int totalMs, int stepMs);
    // SIGKILL and a blocking reap.
    void kill();
    // "killed by signal 11 (Segmentation fault)", "exited with code 1", ...
    juce::String exitReason();

    void closeToChild();
    void closeFromChild();

    // Atomic: the audio thread polls a late child while the session may ask for a report.
    std::atomic<int> pid { -1 }; // -1 once reaped, or when there is none
    int toChild = -1;   // write end of the child's standard input
    int fromChild = -1; // read end of the child's standard output
    int status = 0;     // wait status, valid once `exited` is set
    std::atomic<bool> exited { false };
};
} // namespace vorn::sandbox
