// Placeholder until the "editor" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::edit(const juce::var&)
{
    throw std::runtime_error("Action not built yet: editor");
}
