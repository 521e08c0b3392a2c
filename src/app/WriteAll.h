#pragma once
// Writing a whole buffer to a descriptor: a write may take only part of it,
// or be interrupted by a signal, and both are resumed.
#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace vorn
{
// True when all `size` bytes were written; false at the first real failure
// (or a write that takes nothing).
inline bool writeAll(int descriptor, const void* source, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(source);
    while (size > 0)
    {
        const auto written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
} // namespace vorn
