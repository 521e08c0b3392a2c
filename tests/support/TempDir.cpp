/*
 * Creates a uniquely named folder through mkdtemp and deletes it on destruction, ignoring errors
 * from the removal.
 */
#include "TempDir.h"

#include <stdlib.h>

namespace vorn::test
{
TempDir::TempDir()
{
    auto pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
} // namespace vorn::test
