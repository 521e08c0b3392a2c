/*
 * Reads automation values into floats and looks them up by position, held per step or interpolated
 * between neighbours. Both lookups go through locate, which needs at least one value; readCurve
 * refuses empty arrays.
 */
#include "engine/Curve.h"

#include "app/Fields.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorn
{
namespace
{
struct GridPoint
{
    double x;
    std::size_t index;
};

GridPoint locate(double p, std::size_t count) VORN_NONBLOCKING
{
    const double x = p > 0.0 ? p / EngineCurve::step : 0.0;
    const double whole = std::floor(x);
    // Positions past the end use the last value: with 3 values and p = 1000, x is about 3.9 and
    // the index 2.
    const double last = static_cast<double>(count - 1);
    return { x, static_cast<std::size_t>(whole < last ? whole : last) };
}
} // namespace

float EngineCurve::stepped(double p) const VORN_NONBLOCKING
{
    return values[locate(p, values.size()).index];
}

float EngineCurve::interpolated(double p) const VORN_NONBLOCKING
{
    const auto point = locate(p, values.size());
    const auto i = point.index;
    if (i + 1 >= values.size())
        return values[i];
    // With values 0, 0.2 and 0.6, p = 384 gives x = 1.5 and index 1, so the result is 0.4.
    const double a = values[i];
    const double b = values[i + 1];
    return static_cast<float>(a + (b - a) * (point.x - static_cast<double>(i)));
}

std::vector<float> readCurve(const juce::var& value, double min, double max)
{
    const auto* array = value.getArray();
    if (array == nullptr || array->isEmpty() || array->size() > 4194304)
        throw std::runtime_error("Invalid automation curve");
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(array->size()));
    for (const auto& element : *array)
    {
        const double x = numberElement(element, "automation");
        // Checked before clamping, which would turn an infinity into a limit.
        if (!std::isfinite(x))
            throw std::runtime_error("Invalid automation value");
        values.push_back(static_cast<float>(std::max(std::min(x, max), min)));
    }
    return values;
}
} // namespace vorn
