#pragma once
// The named objects of one sandbox: the shared block (`Region`) and the two
// semaphores that wake the other side (`Signal`). The parent creates them;
// the child opens them by name and then removes the names (`unlinkSandboxNames`),
// so once both sides hold them nothing is left to clean up however either
// side ends. The parent removes names the child never got to.
#include "realtime/Nonblocking.h"
#include "sandbox/protocol/SharedBlock.h"

#include <juce_core/juce_core.h>

#include <semaphore.h>
#include <stdexcept>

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
    juce::String requestFile; // "vorn-sandbox-<pid>-<n>-": the request file's name up to its unique part

    // Takes the next counter value of this process.
    static SandboxNames next();
};

// Thrown by a creator when the name is taken (by an earlier process of the
// same id that could not remove its objects).
struct NameTaken : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class Region
{
public:
    // Creates (exclusively, then sized) or opens the shared block and maps
    // it. An opened object smaller than the block is refused: mapping past
    // its end would fault on the first access.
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
    // Waits until posted or until the absolute CLOCK_MONOTONIC deadline
    // (a step of the wall clock neither stretches nor cuts the wait); false
    // on time-out. An interrupted wait is resumed.
    bool waitUntil(const timespec& deadline) VORN_NONBLOCKING;

private:
    sem_t* handle = SEM_FAILED;
    juce::String name; // set by the creator only: destruction unlinks it
};

// Removes the three names of a sandbox (whichever still exist); the objects
// live on while they are open.
void unlinkSandboxNames(const juce::String& mapping, const juce::String& go, const juce::String& done);
} // namespace vorn::sandbox
