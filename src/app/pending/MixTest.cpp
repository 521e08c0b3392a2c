// Placeholder until the "mixtest" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::mixtest(const juce::var&)
{
    throw std::runtime_error("Action not built yet: mixtest");
}
