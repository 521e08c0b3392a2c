#pragma once
// The working folder relative paths in requests and commands are read
// against: the one the process started in. Plug-ins change the process's
// working folder (a module loader steps into its bundle and cannot step back
// when the old folder was deleted), which must not move where a relative
// "saveState" path writes.
#include <filesystem>

namespace vorn
{
// Holds on to the current working folder. Main thread, at start, before any
// plug-in code runs.
void rememberWorkingFolder();

// `file` when absolute, else `file` inside the remembered folder (also when
// that folder was deleted since: then nothing can be created there). Before
// `rememberWorkingFolder`, `file` as given. Any thread.
std::filesystem::path inWorkingFolder(const std::filesystem::path& file);

// A descriptor of the remembered folder (close-on-exec) for a started
// program to begin in; -1 when there is none.
int workingFolderDescriptor();
} // namespace vorn
