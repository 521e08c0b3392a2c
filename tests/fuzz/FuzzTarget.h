#pragma once
// The entry point every fuzz target defines. libFuzzer calls it with each
// generated input; the replay program calls it with each regression case.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
