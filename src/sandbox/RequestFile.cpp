/*
 * Writes a text to a new, uniquely named file in the temporary folder and returns its path, or an
 * empty path on failure. A completely written file stays on disk for the caller to remove.
 */
#include "sandbox/RequestFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vorn::sandbox
{
std::filesystem::path writeRequestFile(const std::string& prefix, const std::string& text)
{
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error)
        folder = "/tmp";
    // mkostemps replaces the six X's in place, so `pattern` then holds the real path; 5 is the
    // length of ".json".
    std::string pattern = (folder / (prefix + "XXXXXX.json")).string();
    // mkostemps creates the file exclusively, mode 0600.
    const int descriptor = mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (descriptor < 0)
        return {};
    const char* bytes = text.data();
    std::size_t left = text.size();
    bool written = true;
    while (left > 0)
    {
        const auto put = write(descriptor, bytes, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            written = false;
            break;
        }
        bytes += put;
        left -= static_cast<std::size_t>(put);
    }
    // Closing comes first in the condition, so the descriptor is released even after a failed
    // write.
    if (close(descriptor) != 0 || !written)
    {
        unlink(pattern.c_str());
        return {};
    }
    return pattern;
}
} // namespace vorn::sandbox
