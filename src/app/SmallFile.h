#pragma once
// Whole-file reader for request, state and other small files.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vorn
{
inline constexpr std::uintmax_t smallFileLimit = 64u * 1024u * 1024u;

// The file's bytes; throws when it exceeds 64 MiB or cannot be read whole.
std::vector<char> readSmallFile(const std::filesystem::path& file);
} // namespace vorn
