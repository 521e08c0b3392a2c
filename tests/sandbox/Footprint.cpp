#include "Footprint.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vorn::test
{
namespace
{
namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
#define VORN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_THREAD_SANITIZER 1
#endif
#endif

#ifdef VORN_THREAD_SANITIZER
// The thread sanitizer's runtime starts a thread of its own at the process's
// first thread creation and keeps it: started here, before any reading, so
// that it is never counted as a thread some test left behind.
const bool runtimeThreadStarted = [] {
    std::thread([] {}).join();
    return true;
}();
#endif

int countEntries(const fs::path& folder, const std::string& prefix = {}, const std::string& suffix = {})
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
    {
        const auto name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++count;
    }
    return count;
}

// The fields of /proc/<pid>/stat after the command name: state, parent,
// process group, ... Empty when the process is gone. Read with getline: a
// process that ends between the open and the read fails the read (ESRCH),
// and getline turns that into an empty line where a stream-buffer iterator
// would throw.
std::istringstream statFields(const fs::path& statFile)
{
    std::ifstream in(statFile);
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    return std::istringstream(close == std::string::npos ? std::string() : text.substr(close + 1));
}

// The parent process id, -1 when the process is gone.
int parentOf(const fs::path& statFile)
{
    auto fields = statFields(statFile);
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}
} // namespace

bool Footprint::operator==(const Footprint& other) const
{
    return namedObjects == other.namedObjects && requestFiles == other.requestFiles && children == other.children &&
           threads == other.threads && descriptors == other.descriptors;
}

std::string Footprint::describe() const
{
    return "named objects " + std::to_string(namedObjects) + ", request files " + std::to_string(requestFiles) +
           ", children " + std::to_string(children) + ", threads " + std::to_string(threads) + ", descriptors " +
           std::to_string(descriptors);
}

std::vector<int> childProcesses(int pid)
{
    std::vector<int> found;
    const int self = pid != 0 ? pid : static_cast<int>(getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (parentOf(entry.path() / "stat") == self)
            found.push_back(std::stoi(name));
    }
    return found;
}

Footprint footprint(int pid)
{
    const bool self = pid == 0;
    const auto id = std::to_string(self ? static_cast<int>(getpid()) : pid);
    const fs::path process = self ? fs::path("/proc/self") : fs::path("/proc") / id;
    const auto middle = "KestrinSandbox-" + id + "-";
    Footprint result;
    result.namedObjects = countEntries("/dev/shm", middle) + countEntries("/dev/shm", "sem." + middle);
    // Request files go to the temporary folder, which the sessions under test share with the tests.
    std::error_code error;
    const auto folder = fs::temp_directory_path(error);
    result.requestFiles = countEntries(error ? fs::path("/tmp") : folder, "vorn-sandbox-" + id + "-", ".json");
    result.children = static_cast<int>(childProcesses(pid).size());
    result.threads = countEntries(process / "task");
    // Listing our own descriptors holds one of its own while it counts.
    result.descriptors = countEntries(process / "fd") - (self ? 1 : 0);
    return result;
}

int processGroupOf(int pid)
{
    auto fields = statFields(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string state;
    int parent = -1;
    int group = -1;
    fields >> state >> parent >> group;
    return state == "Z" ? -1 : group;
}

int processesInGroups(const std::vector<int>& groups)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc"))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int group = processGroupOf(std::stoi(name));
        for (const int wanted : groups)
            count += group == wanted ? 1 : 0;
    }
    return count;
}

long residentKilobytes(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
} // namespace vorn::test
