/*
 * Loads a whole file into memory in one read, taking its size first so that the limit is checked
 * before anything is opened or allocated.
 */
#include "app/SmallFile.h"

#include <fstream>
#include <stdexcept>

namespace vorn
{
LargeVector<char> readSmallFile(const std::filesystem::path& file)
{
    // A missing file fails here with the file system's own message.
    const auto size = std::filesystem::file_size(file);
    if (size > smallFileLimit)
        throw std::runtime_error("Request/state file exceeds 64 MiB");

    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open())
        throw std::runtime_error("Cannot open request/state file");

    LargeVector<char> bytes(static_cast<std::size_t>(size));
    if (size > 0)
    {
        stream.read(bytes.data(), static_cast<std::streamsize>(size));
        // A file that shrank since its size was taken ends the read early and fails here.
        if (!stream || stream.gcount() != static_cast<std::streamsize>(size))
            throw std::runtime_error("Cannot read request/state file");
    }
    return bytes;
}
} // namespace vorn
