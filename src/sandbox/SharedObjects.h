#pragma once
// The named objects of one sandbox: the shared block (`Region`) and the two
// semaphores that wake the other side (`Signal`). The parent creates them and
// removes them again when it lets go; the child only opens them by name.
#include "fx/Nonblocking.h"
#include "sandbox/SharedBlock.h"

#include <juce_core/juce_core.h>

#include <semaphore.h>

namespace vorn::sandbox
{
// The names of one sandbox of this process: the counter value n (1 for the
// first sandbox) and the process id keep parallel sandboxes and parallel
// processes apart.
struct SandboxNames
{
    juce::String mapping;     // "/KestrinSandbox-<pid>-<n>"
    juce::String go;          // mapping + "-go"
    juce::String done;        // mapping + "-done"
    juce::String requestFile; // "sandbox-<pid>-<n>.json"

    // Takes the next counter value of this process.
    static SandboxNames next();
};

class Region
{
public:
    // Creates (exclusively, then sized) or opens the shared block and maps it.
    Region(const juce::String& name, bool create);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    SharedBlock& block() const { return *static_cast<SharedBlock*>(map); }

private:
    juce::String name; // set by the creator only: destruction unlinks it
    void* map = nullptr;
};

class Signal
{
public:
    // Creates (exclusively, count 0) or opens a named semaphore.
    Signal(const juce::String& name, bool create);
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void post() VORN_NONBLOCKING;
    // Waits until posted or until the absolute CLOCK_REALTIME deadline;
    // false on time-out. An interrupted wait is resumed.
    bool waitUntil(const timespec& deadline) VORN_NONBLOCKING;

private:
    sem_t* handle = SEM_FAILED;
    juce::String name; // set by the creator only: destruction unlinks it
};

// Now + `milliseconds` on CLOCK_REALTIME, the clock the semaphore waits use.
timespec realtimeIn(std::int64_t milliseconds) VORN_NONBLOCKING;
} // namespace vorn::sandbox
