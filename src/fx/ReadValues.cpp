/*
 * Turns a JSON object into the array that effects index by number, with the i-th key of
 * fx::paramKeys filling slot i.
 */
#include "fx/ReadValues.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fx/Factory.h"

namespace vorn {

fx::Params readValues(const std::string& name, const juce::var& params)
{
    fx::Params values {};
    const std::vector<std::string>* keys = fx::paramKeys(name);
    if (keys == nullptr) throw std::runtime_error("Unknown built-in effect");

    // The name is checked first, so an unknown effect throws even when params isn't an object.
    const juce::DynamicObject* members = params.getDynamicObject();
    if (members == nullptr) return values;
    const std::size_t count = std::min(values.size(), keys->size());
    for (std::size_t i = 0; i < count; ++i)
    {
        const juce::var& member = members->getProperty(juce::Identifier((*keys)[i]));
        // Strings and booleans are skipped without conversion: "3" leaves 0.
        if (!(member.isInt() || member.isInt64() || member.isDouble())) continue;
        const double value = static_cast<double>(member);
        if (!std::isfinite(value)) throw std::runtime_error("Nonfinite effect parameter");
        values[i] = value;
    }
    return values;
}

} // namespace vorn
