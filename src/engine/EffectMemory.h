#pragma once
// Memory of a built-in effect instance, known before the instance is made,
// so that a mix can be refused before any of its effects is built.
#include <cstdint>
#include <string>

namespace vorn
{
// Upper bound of the bytes one instance of the named effect allocates at
// `sampleRate`: its sample lines, which grow with the rate, plus a fixed
// allowance for the instance itself and its small tables.
std::int64_t effectBytes(const std::string& type, double sampleRate);
} // namespace vorn
