#pragma once
// Calls from the audio thread into a hosted plug-in's code. This host cannot
// vouch for that code, so the compile-time check stops at these calls; the
// run-time sanitizer still sees everything the plug-in does, unless a caller
// also holds a SanctionedScope (the sandbox child, whose whole purpose is to
// contain a plug-in). Each lambda passed here makes only the plug-in call.
#include "realtime/Nonblocking.h"

namespace vorn
{
template <typename Call>
decltype(auto) callPlugin(Call&& call) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    return call();
    VORN_UNCHECKED_END
}

// Runs `work`, which calls a plug-in that may throw, and tells whether it
// returned normally. Catching costs nothing until something is thrown, and a
// throw is the plug-in's doing. Mark `work` VORN_NONBLOCKING so that its own
// body stays checked.
template <typename Work>
bool returnsNormally(Work&& work) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    try
    {
        work();
        return true;
    }
    catch (...)
    {
        return false;
    }
    VORN_UNCHECKED_END
}
} // namespace vorn
