#include "app/WorkingFolder.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vorn
{
namespace
{
int folderDescriptor = -1;
std::filesystem::path folderPath; // empty when its name could not be read
} // namespace

void rememberWorkingFolder()
{
    if (folderDescriptor >= 0)
        return;
    folderDescriptor = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (!error)
        folderPath = current;
    else if (folderDescriptor >= 0)
        // Deleted before the start: reached through the descriptor, where
        // every create fails as it would in the folder itself.
        folderPath = "/proc/self/fd/" + std::to_string(folderDescriptor);
}

std::filesystem::path inWorkingFolder(const std::filesystem::path& file)
{
    if (file.is_absolute() || folderPath.empty() || file.empty())
        return file;
    return folderPath / file;
}

int workingFolderDescriptor()
{
    return folderDescriptor;
}
} // namespace vorn
