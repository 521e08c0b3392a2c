#pragma once
// Names that sessions killed outright left behind. A sandbox's shared block
// and semaphores lose their names once the child opened them, and its request
// file goes once it loaded; a session killed in between (SIGKILL, a crash)
// leaves them. Each name carries its session's process id, so a later
// session can tell whose they are.
#include <filesystem>

namespace vorn::sandbox
{
// Removes the shared blocks and semaphores in `sharedFolder` (/dev/shm) and
// the request files in `requestFolder` (the temporary folder) that belong to
// this user and to a process that no longer exists. Main thread, at start.
void removeAbandonedNames(const std::filesystem::path& sharedFolder, const std::filesystem::path& requestFolder);

// The same in the system's folders.
void removeAbandonedNames();
} // namespace vorn::sandbox
