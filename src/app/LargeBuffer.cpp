#include "app/LargeBuffer.h"

#include <new>

namespace vorn
{
// Plain pages, no huge-page hint: on a virtual machine that hands freed
// memory back to its host, a fresh huge page waits for the host to back all
// of its 2 MiB, and filling a gigabyte of assets that way stalled for
// seconds where small pages took a fraction of one.
void* allocateLargeBlock(std::size_t bytes)
{
    return ::operator new(bytes);
}

void freeLargeBlock(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}
} // namespace vorn
