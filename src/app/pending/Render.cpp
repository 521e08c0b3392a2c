// Placeholder until the "render" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::renderAction(const juce::var&)
{
    throw std::runtime_error("Action not built yet: render");
}
