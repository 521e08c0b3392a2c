#pragma once
// The request file a sandbox child is started with: in the temporary folder
// (the working folder may be read-only, or shared), readable by this user
// only, under a name nobody can take first.
#include <filesystem>
#include <string>

namespace vorn::sandbox
{
// The temporary folder the request files go to.
std::filesystem::path requestFolder();

// Creates "<prefix>XXXXXX.json" with a fresh unique part in the temporary
// folder and writes `text` into it; the path, or an empty path when the file
// could not be created or written (nothing is left behind then).
std::filesystem::path writeRequestFile(const std::string& prefix, const std::string& text);
} // namespace vorn::sandbox
