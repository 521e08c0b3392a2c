#include "app/PluginExit.h"

#include "app/CrashReport.h"
#include "app/ProtocolChannel.h"

#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

namespace vorn
{
namespace
{
enum : int { idle, armed, reporting };
std::atomic<int> state{idle};

// Runs inside exit(), maybe on a plug-in's thread while others still run:
// no allocation and no framework object (their statics may be gone already).
void pluginEnded(int status, void*)
{
    int expected = armed;
    if (!state.compare_exchange_strong(expected, reporting))
        return;
    removeFilesMarkedForCrash();
    char line[96];
    std::size_t length = 0;
    const auto add = [&](const char* text) {
        while (*text != '\0' && length < sizeof line)
            line[length++] = *text++;
    };
    add("\n{\"ok\": false, \"error\": \"The plugin ended the process (exit code ");
    char digits[12];
    int count = 0;
    unsigned value = static_cast<unsigned>(status) & 0xffu; // what the parent would have seen
    do
        digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (count > 0 && length < sizeof line)
        line[length++] = digits[--count];
    add(")\"}\n");
    // The session's other threads may still be writing events: this line is
    // the last one the parent reads.
    writeLastProtocolLine(line, length);
    _exit(1);
}
} // namespace

// A helper forked by a plug-in ends as it likes: its exit is not the job's,
// and the partial files are the parent's.
void forgetJobInForkedChild()
{
    state.store(idle);
}

void armPluginExitReport()
{
    static const bool registered =
        on_exit(pluginEnded, nullptr) == 0 && pthread_atfork(nullptr, nullptr, forgetJobInForkedChild) == 0;
    if (registered)
        state.store(armed);
}

bool disarmPluginExitReport()
{
    int expected = armed;
    return state.compare_exchange_strong(expected, idle) || expected != reporting;
}
} // namespace vorn
