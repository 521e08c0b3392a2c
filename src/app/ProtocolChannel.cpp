#include "app/ProtocolChannel.h"

#include "app/WriteAll.h"

#include <atomic>
#include <mutex>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vorn
{
namespace
{
std::atomic<int> protocolDescriptor{STDOUT_FILENO};
// One line at a time; the last line of an ending process holds it for good.
std::mutex writing;

// In the child of a fork without exec (a plug-in's helper), which close-on-exec
// never reaches: holding the protocol open would keep the parent waiting for
// its end after the result line, for as long as the helper lives.
void closeProtocolInForkedChild()
{
    const int kept = protocolDescriptor.exchange(-1);
    if (kept > STDERR_FILENO)
        close(kept);
}
} // namespace

void claimStandardOutput()
{
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        return; // no standard output at all: nothing to protect
    protocolDescriptor.store(kept);
    pthread_atfork(nullptr, nullptr, closeProtocolInForkedChild);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    {
        // No standard error either: plug-in text goes nowhere rather than
        // into the protocol.
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0)
        {
            dup2(nowhere, STDOUT_FILENO);
            close(nowhere);
        }
    }
}

bool writeProtocol(const char* bytes, std::size_t size)
{
    const std::lock_guard<std::mutex> guard(writing);
    return writeAll(protocolDescriptor.load(), bytes, size);
}

void writeLastProtocolLine(const char* bytes, std::size_t size)
{
    writing.lock(); // never released: the process ends with this line last
    writeAll(protocolDescriptor.load(), bytes, size);
}
} // namespace vorn
