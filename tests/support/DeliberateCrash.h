#pragma once

#include <cstdint>

namespace vorn::test
{
// Read at run time, so the compiler cannot prove the crash and drop it.
inline volatile std::uintptr_t deliberateCrashAddress = 0;

// Stores through a null pointer: a real SIGSEGV, as a careless plug-in makes
// one. The undefined-behaviour sanitizer would otherwise stop the process
// with its own report first, so the fault the tests are about never came.
__attribute__((no_sanitize("undefined"))) inline void crashBySegfault()
{
    *reinterpret_cast<volatile int*>(deliberateCrashAddress) = 1;
}
} // namespace vorn::test
