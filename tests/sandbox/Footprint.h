#pragma once
// What the sandboxes of a process (this test process, or a session it runs)
// leave behind in the system: named objects, request files, child processes,
// threads and open descriptors; and the memory the process holds.
#include <string>
#include <vector>

namespace vorn::test
{
struct Footprint
{
    int namedObjects = 0; // shared memory and semaphores named after this process
    int requestFiles = 0; // sandbox request files of this process in the temporary folder
    int children = 0;     // child processes, zombies included
    int threads = 0;
    int descriptors = 0;

    bool operator==(const Footprint& other) const;
    std::string describe() const;
};

// Of this process when `pid` is 0.
Footprint footprint(int pid = 0);

// The process ids of the children of `pid` (0: this process).
std::vector<int> childProcesses(int pid = 0);

// The process group of a live process; -1 when it is gone or a zombie.
int processGroupOf(int pid);
// Live processes (zombies aside) in any of these process groups.
int processesInGroups(const std::vector<int>& groups);

// Resident memory of `pid` in kilobytes (VmRSS), -1 when unreadable.
long residentKilobytes(int pid);
} // namespace vorn::test
