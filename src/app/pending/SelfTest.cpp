// Placeholder until the "selftest" action is built; removed with its implementation.
#include "app/Actions.h"

#include <stdexcept>

juce::var vorn::selftest()
{
    throw std::runtime_error("Action not built yet: selftest");
}
