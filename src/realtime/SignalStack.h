#pragma once
// An alternate signal stack for the thread that creates it, for as long as it
// lives, so the crash report (installed for the process, on the alternate
// stack) covers that thread too, a stack overflow included. Construct one at
// the top of every thread the program starts. Any thread; not the audio
// thread's block work (it maps memory).
#include <sys/mman.h>

#include <csignal>
#include <cstddef>

namespace vorn
{
constexpr std::size_t signalStackBytes = 65536;

// Makes `memory` the calling thread's alternate signal stack.
inline void useSignalStack(void* memory, std::size_t size)
{
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
}

class SignalStack
{
public:
    SignalStack()
    {
        // Mapped, not allocated: a thread's start may be on a real-time
        // path's set-up, and the pages are only touched when a signal comes.
        void* mapped = mmap(nullptr, signalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        memory = mapped;
        useSignalStack(memory, signalStackBytes);
    }
    ~SignalStack()
    {
        if (memory == nullptr)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, signalStackBytes);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* memory = nullptr;
};
} // namespace vorn
