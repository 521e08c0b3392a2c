#pragma once
// What the sandboxes of this test process leave behind in the system: named
// objects, request files, child processes, threads and open descriptors.
#include <string>
#include <vector>

namespace vorn::test
{
struct Footprint
{
    int namedObjects = 0; // shared memory and semaphores named after this process
    int requestFiles = 0; // sandbox request files of this process in the working folder
    int children = 0;     // child processes, zombies included
    int threads = 0;
    int descriptors = 0;

    bool operator==(const Footprint& other) const;
    std::string describe() const;
};

Footprint footprint();

// The process ids of this process's children.
std::vector<int> childProcesses();
} // namespace vorn::test
