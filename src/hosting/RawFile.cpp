/*
 * Owns one POSIX descriptor, with -1 meaning none, so a failed open yields an object that is not
 * open instead of an exception.
 */
#include "hosting/RawFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn
{
RawFile RawFile::openForReading(const std::filesystem::path& file)
{
    return RawFile(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

RawFile::RawFile(RawFile&& other) noexcept : descriptor(other.descriptor)
{
    // Leaves the moved-from object nothing to close, so the descriptor has one owner.
    other.descriptor = -1;
}

RawFile::~RawFile()
{
    close();
}

long long RawFile::size() const
{
    struct stat info{};
    return ::fstat(descriptor, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool RawFile::readExactly(void* destination, std::size_t count)
{
    auto* bytes = static_cast<char*>(destination);
    while (count > 0)
    {
        const auto got = ::read(descriptor, bytes, count);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early; bytes already read stay in `destination`.
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool RawFile::close()
{
    if (descriptor < 0)
        return true;
    const int result = ::close(descriptor);
    // Cleared even when closing failed, so the destructor does not close the same number again.
    descriptor = -1;
    return result == 0;
}
} // namespace vorn
