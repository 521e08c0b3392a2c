// The memory charged for a built-in effect before it is made must cover what
// the effect really allocates, without overstating it: counted here with a
// global allocator that tallies the bytes one thread asks for.
#include "engine/EffectMemory.h"
#include "fx/Factory.h"
#include "fx/TypicalSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
// Kept per thread, so allocations that other threads make during a measurement do not enter the
// tally.
thread_local bool counting = false;
// Freed memory is not subtracted. The tally is the sum of everything requested, including blocks
// released again before counting stops.
thread_local std::int64_t counted = 0;

// Counts the size asked for, before any rounding. An alignment of 0 means the default one. A
// request of 0 bytes there becomes 1, because malloc may return null for 0, which would look like
// a failure. aligned_alloc gets a multiple of the alignment, so 100 bytes aligned to 64 become
// 128.
void* allocate(std::size_t size, std::size_t alignment)
{
    if (counting)
        counted += static_cast<std::int64_t>(size);
    void* memory = alignment <= alignof(std::max_align_t)
                       ? std::malloc(size == 0 ? 1 : size)
                       : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}
} // namespace

// Every form is replaced, so that whatever allocates (the library's
// non-throwing and array forms too) frees through the same pair.
void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
// These forms report failure by null. The exception from allocate has to be caught here, since
// leaving a noexcept function with it would end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size, 0); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocate(size, static_cast<std::size_t>(alignment)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocate(size, static_cast<std::size_t>(alignment)); } catch (...) { return nullptr; }
}
// Every form of delete can use free, because it takes memory from malloc as well as from
// aligned_alloc and ignores null.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }

namespace vorn::test
{
namespace
{
TEST(EffectMemory, CoversWhatEachEffectAllocatesAndLittleMore)
{
    for (const char* name : fx::test::allEffectNames)
    {
        // The rates span a wide range, so an estimate that fits at one rate but grows differently
        // from the effect's real buffers is found out.
        for (const double rate : { 8000.0, 44100.0, 96000.0, 384000.0 })
        {
            // Only the creation lies between the two switches of the flag. The assertions and the
            // estimate may allocate too, and their bytes must not be counted.
            counted = 0;
            counting = true;
            auto effect = fx::create(name, rate);
            counting = false;
            ASSERT_NE(effect, nullptr) << name;
            // For 1000000 counted bytes, a charge from 1000000 up to 65536 + 1000000 + 10000 =
            // 1075536 passes. Charging less would let an effect take more memory than was
            // accounted for.
            const auto charged = effectBytes(name, rate);
            EXPECT_GE(charged, counted) << name << " at " << rate;
            // Beyond the fixed allowance of 64 KiB, within 1 % of the truth.
            EXPECT_LE(charged, 64 * 1024 + counted + counted / 100) << name << " at " << rate;
        }
    }
}
} // namespace
} // namespace vorn::test
