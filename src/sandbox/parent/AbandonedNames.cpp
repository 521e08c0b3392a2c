#include "sandbox/parent/AbandonedNames.h"

#include "sandbox/parent/RequestFile.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::sandbox
{
namespace
{
// The process id after `prefix` in `name`, up to the next hyphen; 0 when the
// name does not have that shape.
pid_t ownerOf(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const auto end = name.find('-', prefix.size());
    if (end == std::string::npos)
        return 0;
    const auto digits = name.substr(prefix.size(), end - prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stol(digits));
}

bool ended(pid_t process)
{
    return process > 0 && ::kill(process, 0) != 0 && errno == ESRCH;
}

// Whether the entry is this user's: another user's names are theirs to remove.
bool mine(const std::filesystem::path& entry)
{
    struct stat status {};
    return ::lstat(entry.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

template <typename Remove>
void sweep(const std::filesystem::path& folder, const std::string& prefix, Remove&& remove)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        const auto name = entry.path().filename().string();
        if (ended(ownerOf(name, prefix)) && mine(entry.path()))
            remove(entry.path(), name);
    }
}
} // namespace

void removeAbandonedNames(const std::filesystem::path& sharedFolder, const std::filesystem::path& requestFolder)
{
    // Shared blocks "KestrinSandbox-<pid>-<n>" and semaphores
    // "sem.KestrinSandbox-<pid>-<n>-go"/"-done", removed as the system
    // removes them (the folder is where the system keeps them).
    const auto unlinkEntry = [](const std::filesystem::path& path, const std::string&) { ::unlink(path.c_str()); };
    sweep(sharedFolder, "KestrinSandbox-", unlinkEntry);
    sweep(sharedFolder, "sem.KestrinSandbox-", unlinkEntry);
    sweep(requestFolder, "vorn-sandbox-", [](const std::filesystem::path& path, const std::string& name) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
            ::unlink(path.c_str());
    });
}

void removeAbandonedNames()
{
    removeAbandonedNames("/dev/shm", requestFolder());
}
} // namespace vorn::sandbox
