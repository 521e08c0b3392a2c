#pragma once
// Whole-file reader for request, state and other small files.
#include "app/LargeBuffer.h"

#include <cstdint>
#include <filesystem>

namespace vorn
{
inline constexpr std::uintmax_t smallFileLimit = 64u * 1024u * 1024u;

// The file's bytes; throws when it exceeds 64 MiB or cannot be read whole.
LargeVector<char> readSmallFile(const std::filesystem::path& file);
} // namespace vorn
