// Placeholder until the "inspect" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::inspect(const juce::var&)
{
    throw std::runtime_error("Action not built yet: inspect");
}
