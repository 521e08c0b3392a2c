/*
 * Finds parameters by index, id or name, and turns display text into normalised values. Live
 * processors and reported lists share one search, which differs only in how an id or name is
 * fetched. Text is judged by a round trip: the plug-in reads it, the resulting value is shown
 * again, and the two texts are compared with unit labels removed. When they differ, the
 * parameter's steps, a numeric comparison and a probe with meaningless text decide in that order.
 */
#include "hosting/ParameterLookup.h"

#include "app/Fields.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int longestText = 1024;

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

[[noreturn]] void fail(const juce::String& message)
{
    throw std::runtime_error(message.toStdString());
}

// Whole text that reads as one decimal number.
bool isNumber(const juce::String& text)
{
    // Only the characters are checked: "-6.5" passes, while "1.2 k" and "inf" do not.
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.containsOnly("0123456789+-.eE") && trimmed.containsAnyOf("0123456789");
}

int decimalsOf(const juce::String& number)
{
    const auto trimmed = number.trim();
    const int point = trimmed.indexOfChar('.');
    // "0.50" has 2 decimals; text without a point or with an exponent counts as 0.
    return point < 0 || trimmed.containsAnyOf("eE") ? 0 : trimmed.length() - point - 1;
}

// The same number to the precision `shown` has, or to that of the 32-bit
// value behind it.
bool sameNumber(const juce::String& given, const juce::String& shown)
{
    const double a = given.trim().getDoubleValue();
    const double b = shown.trim().getDoubleValue();
    // Shown as "0.50", a value may be off by 0.005, so 0.504 matches and 0.51 does not.
    const double halfStep = 0.5 * std::pow(10.0, -decimalsOf(shown));
    // The factor 1.0001 lets a difference of exactly half a step pass despite rounding. The second
    // bound grows with the numbers: near 20000 it allows 0.2, however many decimals are shown.
    return std::abs(a - b) <= std::max(halfStep * 1.0001, 1e-5 * std::max({1.0, std::abs(a), std::abs(b)}));
}

juce::String withoutLabel(const juce::String& text, const juce::String& label)
{
    const auto trimmed = text.trim();
    const auto unit = label.trim();
    // Text that is nothing but the unit is kept, so the result is not emptied. With the label "%",
    // "50 %" becomes "50".
    if (unit.isNotEmpty() && trimmed.length() > unit.length() && trimmed.endsWith(unit))
        return trimmed.dropLastCharacters(unit.length()).trimEnd();
    return trimmed;
}

// Bounds the search below, which asks the plug-in for a text at each step.
constexpr int stepsSearched = 1024;

// The value of the step the plug-in shows as `given`, for a parameter of
// few steps that shows texts it does not read back (an LV2 toggle's "On").
std::optional<float> stepShowing(const juce::AudioProcessorParameter& parameter, const juce::String& given)
{
    const int steps = parameter.getNumSteps();
    // At least two steps are needed, since the values are spaced by dividing by steps - 1.
    if (!parameter.isDiscrete() || steps < 2 || steps > stepsSearched)
        return std::nullopt;
    for (int k = 0; k < steps; ++k)
    {
        // Steps are spread evenly from 0 to 1: with 5 steps, k = 2 gives 0.5.
        const float value = static_cast<float>(k) / static_cast<float>(steps - 1);
        if (withoutLabel(parameter.getText(value, longestText), parameter.getLabel()).equalsIgnoreCase(given))
            return value;
    }
    return std::nullopt;
}
} // namespace

juce::String parameterId(const juce::AudioProcessorParameter& parameter, int index)
{
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter))
    {
        // The LV2 host marks a control port's symbol; a parameter's URI stands alone.
        const auto id = hosted->getParameterID();
        return id.startsWith("sym:") ? id.substring(4) : id;
    }
    if (const auto* own = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter))
        return own->paramID;
    return juce::String(index);
}

juce::String displayText(const juce::AudioProcessorParameter& parameter, float value)
{
    return withoutLabel(parameter.getText(value, longestText), parameter.getLabel());
}

namespace
{
// The one position among `count` whose id (or name) `key` gives.
template <typename IdAt, typename NameAt>
int findAmong(int count, const ParameterKey& key, IdAt idAt, NameAt nameAt)
{
    if (key.by == ParameterKey::By::index)
    {
        require(key.index >= 0 && key.index < count, "Out-of-range/nonfinite number: index");
        return key.index;
    }
    int found = -1;
    // The loop goes on after a match, so that a second one is reported instead of the first being
    // taken silently.
    for (int i = 0; i < count; ++i)
    {
        if ((key.by == ParameterKey::By::id ? idAt(i) : nameAt(i)) != key.text)
            continue;
        if (found >= 0)
            fail("Several parameters are named " + quoted(key.text) + "; name it by id or index");
        found = i;
    }
    if (found < 0)
        fail(key.by == ParameterKey::By::id ? "No parameter has the id " + quoted(key.text)
                                            : "No parameter is named " + quoted(key.text));
    return found;
}
} // namespace

int findParameter(juce::AudioProcessor& processor, const ParameterKey& key)
{
    const auto& parameters = processor.getParameters();
    return findAmong(
        parameters.size(), key, [&](int i) { return parameterId(*parameters.getUnchecked(i), i); },
        [&](int i) { return parameters.getUnchecked(i)->getName(longestText); });
}

int findParameterInReports(const juce::var& reports, const ParameterKey& key)
{
    // Reports that are not an array count as an empty list, so any key then fails as not found.
    const auto* list = reports.getArray();
    const int count = list != nullptr ? list->size() : 0;
    return findAmong(
        count, key, [&](int i) { return (*list)[i]["id"].toString(); },
        [&](int i) { return (*list)[i]["name"].toString(); });
}

float valueForText(const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto given = withoutLabel(text, parameter.getLabel());
    const float value = parameter.getValueForText(given);
    const auto refuse = [&] {
        fail("Parameter " + quoted(parameter.getName(longestText)) + " cannot take the text " + quoted(text));
    };
    // The value must be finite and within 0 to 1 before it is handed back to the plug-in for
    // display.
    if (!std::isfinite(value) || value < 0.0f || value > 1.0f)
        refuse();
    const auto shown = displayText(parameter, value);
    // A toggle that reads "On" as 0 shows "Off" here; the step search then finds "On" at step 1
    // and returns 1.0.
    if (!shown.equalsIgnoreCase(given))
        if (const auto step = stepShowing(parameter, given))
            return *step;
    if (shown.equalsIgnoreCase(given))
        return value;
    if (isNumber(given) && isNumber(shown))
    {
        // Two numbers are settled here either way and never reach the probe below.
        if (!sameNumber(given, shown))
            refuse();
        return value;
    }
    // Shown otherwise ("1.2 k" for "1200"): the plug-in must have read
    // something, not fallen back to what it makes of nonsense.
    const float nonsense = parameter.getValueForText(juce::String::charToString(juce::juce_wchar(0x1)) + "?");
    if (std::abs(value - nonsense) <= 1e-6f)
        refuse();
    return value;
}

ResolvedSetting resolveSetting(juce::AudioProcessor& processor, const ParameterSetting& setting)
{
    const int index = findParameter(processor, setting.key);
    // A setting without text passes its value on unchanged; only text is read through the plug-in.
    if (!setting.text)
        return {index, setting.value};
    return {index, valueForText(*processor.getParameters().getUnchecked(index), *setting.text)};
}
} // namespace vorn
