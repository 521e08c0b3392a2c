#include "sandbox/protocol/SharedObjects.h"

#include "realtime/Clocks.h"
#include "realtime/Sanctioned.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::sandbox
{
void initialise(SharedBlock& block)
{
    std::memset(static_cast<void*>(&block), 0, sizeof(SharedBlock));
    block.bpm = 120.0;
    block.timeSigNumerator = 4;
    block.timeSigDenominator = 4;
    block.version = kWireVersion;
}

SandboxNames SandboxNames::next()
{
    static std::atomic<int> counter { 0 };
    const int n = ++counter;
    const juce::String middle = juce::String(static_cast<int>(getpid())) + "-" + juce::String(n);
    SandboxNames names;
    names.mapping = "/KestrinSandbox-" + middle;
    names.go = names.mapping + "-go";
    names.done = names.mapping + "-done";
    names.requestFile = "vorn-sandbox-" + middle + "-";
    return names;
}

Region::Region(const juce::String& objectName, bool create)
{
    const int descriptor = create ? shm_open(objectName.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL, 0600)
                                  : shm_open(objectName.toRawUTF8(), O_RDWR, 0);
    if (descriptor < 0 && create && errno == EEXIST)
        throw NameTaken("Could not create the plugin sandbox's shared memory");
    if (descriptor < 0)
        throw std::runtime_error(create ? "Could not create the plugin sandbox's shared memory"
                                        : "Sandbox shared memory not found");
    // A failure after creating the object removes it again: nobody else knows it yet.
    auto fail = [&](const char* message) {
        close(descriptor);
        if (create)
            shm_unlink(objectName.toRawUTF8());
        throw std::runtime_error(message);
    };
    if (create && ftruncate(descriptor, sizeof(SharedBlock)) != 0)
        fail("Could not size the plugin sandbox's shared memory");
    // Pages of a full /dev/shm fail on their first touch with SIGBUS, which
    // would end this process (and every sandbox with it): all of them are
    // taken now, where a refusal is an error.
    if (create && posix_fallocate(descriptor, 0, sizeof(SharedBlock)) != 0)
        fail("Not enough shared memory for the plugin sandbox (/dev/shm is full)");
    struct stat object {};
    if (!create && (fstat(descriptor, &object) != 0 || object.st_size < static_cast<off_t>(sizeof(SharedBlock))))
        fail("Sandbox shared memory is smaller than the shared block");
    void* mapped = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED)
        fail("Could not map the plugin sandbox's shared memory");
    close(descriptor);
    map = mapped;
    if (create)
        name = objectName;
}

Region::~Region()
{
    if (map != nullptr)
        munmap(map, sizeof(SharedBlock));
    if (name.isNotEmpty())
        shm_unlink(name.toRawUTF8());
}

Signal::Signal(const juce::String& objectName, bool create)
{
    handle = create ? sem_open(objectName.toRawUTF8(), O_CREAT | O_EXCL, 0600, 0u) : sem_open(objectName.toRawUTF8(), 0);
    if (handle == SEM_FAILED && create && errno == EEXIST)
        throw NameTaken("Could not create the plugin sandbox's events");
    if (handle == SEM_FAILED)
        throw std::runtime_error(create ? "Could not create the plugin sandbox's events" : "Sandbox events not found");
    if (create)
        name = objectName;
}

Signal::~Signal()
{
    if (handle != SEM_FAILED)
        sem_close(handle);
    if (name.isNotEmpty())
        sem_unlink(name.toRawUTF8());
}

void Signal::post() VORN_NONBLOCKING
{
    // Waking the other process is a system call by nature; it never waits.
    runSanctioned([this] { sem_post(handle); });
}

bool Signal::waitUntil(const timespec& deadline) VORN_NONBLOCKING
{
    // The one bounded wait of the audio paths: it ends at the deadline at the latest.
    return runSanctioned([&] {
        while (sem_clockwait(handle, CLOCK_MONOTONIC, &deadline) != 0)
            if (errno != EINTR)
                return false;
        return true;
    });
}

void unlinkSandboxNames(const juce::String& mapping, const juce::String& go, const juce::String& done)
{
    shm_unlink(mapping.toRawUTF8());
    sem_unlink(go.toRawUTF8());
    sem_unlink(done.toRawUTF8());
}
} // namespace vorn::sandbox
