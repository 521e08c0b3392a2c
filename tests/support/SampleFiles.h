#pragma once
// Raw headerless 32-bit float sample files, as the host reads and writes them.
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test
{
void writeFloats(const std::filesystem::path& file, const std::vector<float>& samples);
std::vector<float> readFloats(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);
std::string readText(const std::filesystem::path& file);
// A JSON string literal for a path (quotes and escapes included).
std::string jsonString(const std::string& text);
} // namespace vorn::test
