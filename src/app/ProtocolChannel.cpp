#include "app/ProtocolChannel.h"

#include "app/WriteAll.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace vorn
{
namespace
{
std::atomic<int> protocolDescriptor{STDOUT_FILENO};
}

void claimStandardOutput()
{
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0)
        return; // no standard output at all: nothing to protect
    protocolDescriptor.store(kept);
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
    return writeAll(protocolDescriptor.load(), bytes, size);
}
} // namespace vorn
