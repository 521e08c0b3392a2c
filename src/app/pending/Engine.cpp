// Placeholder until the "engine" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::runEngine()
{
    throw std::runtime_error("Action not built yet: engine");
}
