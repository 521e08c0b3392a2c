#pragma once
// For the real-time sanitizer programs: with "--violate" as the argument,
// allocates inside a function marked non-blocking, which a live sanitizer
// reports (ending the program); returns whether it was asked to.
#include "fx/Nonblocking.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vorn::test
{
inline void allocateInRealtime(std::vector<float>& grow) VORN_NONBLOCKING
{
    grow.resize(grow.size() + 1000000);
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
