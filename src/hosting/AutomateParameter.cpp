/*
 * Writes an automated value to a plug-in parameter only when it differs, reading and writing
 * through callPlugin.
 */
#include "hosting/AutomateParameter.h"

#include "realtime/PluginCalls.h"

#include <cmath>

namespace vorn
{
void automateParameter(juce::AudioProcessorParameter& parameter, float target) VORN_NONBLOCKING
{
    const float current = callPlugin([&] { return parameter.getValue(); });
    // The negated <= is true for NaN; a plain > would skip the write.
    if (!(std::abs(static_cast<double>(current) - target) <= 0.000001))
        callPlugin([&] { parameter.setValue(target); });
}
} // namespace vorn
