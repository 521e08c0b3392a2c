#include "app/LargeBuffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace vorn
{
namespace
{
constexpr std::size_t hugePage = 2u * 1024u * 1024u;

std::size_t roundedUp(std::size_t bytes)
{
    return (bytes + hugePage - 1) / hugePage * hugePage;
}
} // namespace

void* allocateLargeBlock(std::size_t bytes)
{
    if (bytes < hugePage)
        return ::operator new(bytes);
    void* block = std::aligned_alloc(hugePage, roundedUp(bytes));
    if (block == nullptr)
        throw std::bad_alloc();
    // Only a hint: without huge pages the block works the same, just slower to fill.
    ::madvise(block, roundedUp(bytes), MADV_HUGEPAGE);
    return block;
}

void freeLargeBlock(void* block, std::size_t bytes) noexcept
{
    if (bytes < hugePage)
        ::operator delete(block);
    else
        std::free(block);
}
} // namespace vorn
