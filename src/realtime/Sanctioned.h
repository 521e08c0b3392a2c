#pragma once
// The operations the audio thread is allowed although they break the rule of
// VORN_NONBLOCKING: a wait with a known bound, a system call that does not
// wait, and working storage growing once for a block longer than any before.
// runSanctioned runs one of them where both checks accept it: the run-time
// sanitizer is told to look away (SanctionedScope) and the compile-time
// check stops at the call. Every use says in a comment why its operation is
// allowed; everything else on the audio thread is checked by both.
#include "realtime/Nonblocking.h"

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define VORN_RTSAN 1
#endif
#endif

namespace vorn
{
// While it lives, the run-time sanitizer ignores what this thread does.
// Alone (without runSanctioned) it covers code the compile-time check stops
// at for another reason, such as a plug-in's own code.
class SanctionedScope
{
public:
#ifdef VORN_RTSAN
    SanctionedScope() VORN_NONBLOCKING
    {
        VORN_UNCHECKED_BEGIN
        __rtsan_disable(); // sets a counter of this thread
        VORN_UNCHECKED_END
    }

    ~SanctionedScope() VORN_NONBLOCKING
    {
        VORN_UNCHECKED_BEGIN
        __rtsan_enable();
        VORN_UNCHECKED_END
    }
#else
    SanctionedScope() VORN_NONBLOCKING {}
#endif

    SanctionedScope(const SanctionedScope&) = delete;
    SanctionedScope& operator=(const SanctionedScope&) = delete;
};

// Runs `operation` (a lambda that does only the allowed operation) and
// returns its result.
template <typename Operation>
decltype(auto) runSanctioned(Operation&& operation) VORN_NONBLOCKING
{
    [[maybe_unused]] const SanctionedScope sanctioned;
    VORN_UNCHECKED_BEGIN
    return operation();
    VORN_UNCHECKED_END
}
} // namespace vorn
