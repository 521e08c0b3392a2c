/*
 * Writes a text into a new temporary file and reports a failed create, write or close as an empty
 * path.
 */
#include "sandbox/parent/RequestFile.h"

#include "app/WriteAll.h"

#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vorn::sandbox
{
std::filesystem::path requestFolder()
{
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

std::filesystem::path writeRequestFile(const std::string& prefix, const std::string& text)
{
    const auto folder = requestFolder();
    // mkostemps replaces the six X in place, so this becomes the real path; its 5 is the length of
    // ".json".
    std::string pattern = (folder / (prefix + "XXXXXX.json")).string();
    // mkostemps creates the file exclusively, mode 0600.
    const int descriptor = mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (descriptor < 0)
        return {};
    const bool written = writeAll(descriptor, text.data(), text.size());
    // close is tested first so that the descriptor is released even after a failed write.
    if (close(descriptor) != 0 || !written)
    {
        unlink(pattern.c_str());
        return {};
    }
    return pattern;
}
} // namespace vorn::sandbox
