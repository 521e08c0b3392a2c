#pragma once
// For the real-time sanitizer programs: with "--violate" as the argument,
// allocates inside a function marked non-blocking, which a live sanitizer
// reports (ending the program); returns whether it was asked to.
#include "realtime/Nonblocking.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vorn::test
{
inline void allocateInRealtime(std::vector<float>& grow) VORN_NONBLOCKING
{
    // The violation is the point: hidden from the compile-time check so that
    // the run-time one can show it is awake.
    VORN_UNCHECKED_BEGIN
    grow.resize(grow.size() + 1000000);
    VORN_UNCHECKED_END
}

inline bool violatedOnRequest(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--violate") != 0)
        return false;
    std::vector<float> grow;
    allocateInRealtime(grow);
    std::puts("no violation reported");
    return true;
}
} // namespace vorn::test
