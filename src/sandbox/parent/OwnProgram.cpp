#include "sandbox/parent/OwnProgram.h"

#include "app/WorkingFolder.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace vorn
{
pid_t startOwnProgram(const std::string& requestFile, int input, int output, int errors)
{
    const auto program = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    std::signal(SIGPIPE, SIG_IGN);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int ends[] = { input, output, errors };
    for (int target = 0; target < 3; ++target)
    {
        if (ends[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, ends[target], target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // In the folder this process started in, whatever a plug-in made of its
    // own: the child reads relative paths against it too.
    if (workingFolderDescriptor() >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, workingFolderDescriptor());
    // Nothing else of this process (the framework's sockets, other plug-ins' files).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    char* arguments[] = { const_cast<char*>(program.toRawUTF8()), const_cast<char*>(requestFile.c_str()), nullptr };
    pid_t pid = -1;
    const int failure = posix_spawn(&pid, program.toRawUTF8(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failure == 0 ? pid : -1;
}
} // namespace vorn
