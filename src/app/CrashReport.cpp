#include "app/CrashReport.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn
{
namespace
{
constexpr int maxStackFrames = 40;
alignas(16) char mainThreadStack[signalStackBytes];

// Files to remove on a crash. A slot is claimed, then its path written, then
// it is published; the handler reads published paths only.
enum SlotState : int { slotFree, slotClaimed, slotPublished };
constexpr int removableSlots = 8;
constexpr std::size_t removablePathBytes = 4096;
char removablePaths[removableSlots][removablePathBytes];
std::atomic<int> removableState[removableSlots];

// A fixed buffer the report is formatted into without the C library's
// formatted output, which may allocate or lock.
struct ReportText
{
    char bytes[200];
    std::size_t length = 0;

    void add(const char* text)
    {
        while (*text != '\0' && length < sizeof bytes - 1)
            bytes[length++] = *text++;
    }
    void addDecimal(long long value)
    {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        do
            digits[count++] = static_cast<char>('0' + magnitude % 10);
        while ((magnitude /= 10) != 0);
        if (negative)
            add("-");
        while (count > 0 && length < sizeof bytes - 1)
            bytes[length++] = digits[--count];
    }
    void addAddress(const void* address)
    {
        if (address == nullptr)
        {
            add("(nil)");
            return;
        }
        auto value = reinterpret_cast<std::uintptr_t>(address);
        char digits[2 * sizeof value];
        int count = 0;
        while (value != 0)
        {
            digits[count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        }
        add("0x");
        while (count > 0 && length < sizeof bytes - 1)
            bytes[length++] = digits[--count];
    }
};

// Runs on the alternate stack; touches no heap, lock or buffered stream.
void crashed(int signal, siginfo_t* info, void*)
{
    removeFilesMarkedForCrash();

    const long thread = static_cast<long>(syscall(SYS_gettid));
    void* address = info != nullptr ? info->si_addr : nullptr;
    const char* description = sigdescr_np(signal);

    ReportText report;
    report.add("\n*** Plugin process ");
    report.addDecimal(getpid());
    report.add(" crashed: signal ");
    report.addDecimal(signal);
    report.add(" (");
    report.add(description != nullptr ? description : "Unknown signal");
    report.add(") at address ");
    report.addAddress(address);
    report.add(", in thread ");
    report.addDecimal(thread);
    report.add(". Stack:\n");
    [[maybe_unused]] const auto written = write(STDERR_FILENO, report.bytes, report.length);

    // Both were made safe to call here by the warm-up in installCrashReport.
    void* frames[maxStackFrames];
    const int depth = backtrace(frames, maxStackFrames);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);

    // The disposition was reset on entry, so this ends the process.
    raise(signal);
}


} // namespace

void installCrashReport()
{
    // The core-file limit is the caller's to choose: raising it would drop a
    // large core file in the parent's working folder on every crash, and the
    // report below already carries the stack.

    // The first backtrace call loads libgcc; doing it now keeps the handler
    // from allocating later.
    void* warmUp[1];
    backtrace(warmUp, 1);

    useSignalStack(mainThreadStack, sizeof mainThreadStack);

    struct sigaction action{};
    action.sa_sigaction = crashed;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(signal, &action, nullptr);
}



int removeOnCrash(const char* path)
{
    if (std::strlen(path) >= removablePathBytes)
        return -1;
    for (int slot = 0; slot < removableSlots; ++slot)
    {
        int expected = slotFree;
        if (!removableState[slot].compare_exchange_strong(expected, slotClaimed))
            continue;
        std::strcpy(removablePaths[slot], path);
        removableState[slot].store(slotPublished);
        return slot;
    }
    return -1;
}

void removeFilesMarkedForCrash()
{
    for (int slot = 0; slot < removableSlots; ++slot)
        if (removableState[slot].load() == slotPublished)
            unlink(removablePaths[slot]);
}

void keepOnCrash(int ticket)
{
    if (ticket >= 0 && ticket < removableSlots)
        removableState[ticket].store(slotFree);
}
} // namespace vorn
