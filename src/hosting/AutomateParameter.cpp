#include "hosting/AutomateParameter.h"

#include <cmath>

namespace vorn
{
void automateParameter(juce::AudioProcessorParameter& parameter, float target)
{
    if (!(std::abs(static_cast<double>(parameter.getValue()) - target) <= 0.000001))
        parameter.setValue(target);
}
} // namespace vorn
