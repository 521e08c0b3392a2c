#pragma once
// Storage for asset samples. Large blocks are aligned to 2 MiB and marked for
// huge pages, so loading gigabytes of audio costs few page faults, and new
// elements are left uninitialised because the file read fills them anyway.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace vorn
{
void* allocateSampleBlock(std::size_t bytes);
void freeSampleBlock(void* block, std::size_t bytes) noexcept;

template <typename T>
struct SampleAllocator
{
    using value_type = T;

    SampleAllocator() = default;
    template <typename U>
    SampleAllocator(const SampleAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(allocateSampleBlock(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept { freeSampleBlock(block, count * sizeof(T)); }

    // Default-initialise: resize() leaves floats uninitialised.
    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const SampleAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const SampleAllocator<U>&) const noexcept
    {
        return false;
    }
};

using SampleVector = std::vector<float, SampleAllocator<float>>;
} // namespace vorn
