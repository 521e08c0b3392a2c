#include "app/Fields.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vorn
{
void require(bool condition, const char* message)
{
    if (!condition)
        throw std::runtime_error(message);
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [key, value] : pairs)
        result->setProperty(juce::Identifier(key), value);
    return juce::var(result);
}

juce::var field(const juce::var& container, const char* name)
{
    auto* object = container.getDynamicObject();
    require(object != nullptr, "Expected a JSON object");
    const juce::Identifier id(name);
    if (!object->hasProperty(id))
        throw std::runtime_error(std::string("Missing field: ") + name);
    return object->getProperty(id);
}

bool has(const juce::var& container, const char* name)
{
    return container.hasProperty(juce::Identifier(name));
}

const juce::Array<juce::var>& arrayOrNone(const juce::var& value)
{
    static const juce::Array<juce::var> none;
    const auto* array = value.getArray();
    return array != nullptr ? *array : none;
}

juce::String text(const juce::var& container, const char* name)
{
    const auto value = field(container, name);
    if (!value.isString() || value.toString().isEmpty())
        throw std::runtime_error(std::string("Expected nonempty string: ") + name);
    // No NUL test is needed here: the JSON parser refuses a NUL inside a
    // string ("Unexpected EOF in string constant"), and the framework's
    // strings end at the first NUL, so no member can carry one.
    return value.toString();
}

double number(const juce::var& container, const char* name, double min, double max)
{
    const auto value = field(container, name);
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        throw std::runtime_error(std::string("Expected number: ") + name);
    const double x = static_cast<double>(value);
    if (!std::isfinite(x) || x < min || x > max)
        throw std::runtime_error(std::string("Out-of-range/nonfinite number: ") + name);
    return x;
}

std::int64_t integer(const juce::var& container, const char* name, std::int64_t min, std::int64_t max)
{
    const double x = number(container, name, static_cast<double>(min), static_cast<double>(max));
    if (x != std::floor(x))
        throw std::runtime_error(std::string("Expected integer: ") + name);
    return static_cast<std::int64_t>(x);
}

std::filesystem::path path(const juce::String& text)
{
    return std::filesystem::path(text.toStdString());
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error) && !error)
        return true;
    const auto canonicalA = juce::String(std::filesystem::weakly_canonical(a).string());
    const auto canonicalB = juce::String(std::filesystem::weakly_canonical(b).string());
    return canonicalA.equalsIgnoreCase(canonicalB);
}
} // namespace vorn
