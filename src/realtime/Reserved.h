#pragma once
// Containers filled on the audio thread within storage reserved beforehand:
// they never grow there, and what does not fit is refused.
#include "realtime/Nonblocking.h"

#include <vector>

namespace vorn
{
// Appends `value` when the vector has room for it without reallocating;
// false (and nothing appended) when it is full.
template <typename T>
bool appendWithinCapacity(std::vector<T>& vector, const typename std::vector<T>::value_type& value) VORN_NONBLOCKING
{
    if (vector.size() >= vector.capacity())
        return false;
    // Below the capacity push_back constructs in place and never allocates.
    VORN_UNCHECKED_BEGIN
    vector.push_back(value);
    VORN_UNCHECKED_END
    return true;
}
} // namespace vorn
