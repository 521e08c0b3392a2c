// Placeholder until the "sandbox" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::sandbox::runSandbox(const juce::var&)
{
    throw std::runtime_error("Action not built yet: sandbox");
}
