// Placeholder until the "preview" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::preview(const juce::var&)
{
    throw std::runtime_error("Action not built yet: preview");
}
