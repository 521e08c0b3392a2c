/*
 * Reads checked values out of parsed JSON and reports bad input as runtime errors, which in most
 * cases name the member. The typed readers go through field, which insists on an object and a
 * present member, and then add their own type and range tests. The last two functions turn text
 * into paths and compare them, for files that may not exist yet.
 */
#include "app/Fields.h"

#include "app/WorkingFolder.h"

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
    // The var shares ownership of the reference-counted object, so nobody deletes it by hand.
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

// The result refers into the value's own array, so it must not be used after that array is gone.
// Anything that is not an array reads as the shared empty one, which is static so that the
// reference stays valid.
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
    // No NUL test is needed here: parseJson refuses a string holding U+0000
    // with this reader's message, and the framework's strings end at the
    // first NUL, so no member can carry one.
    return value.toString();
}

double numberElement(const juce::var& element, const char* arrayName)
{
    // The type is tested before the cast because a var would also convert true or a numeric string
    // to a number.
    if (!(element.isInt() || element.isInt64() || element.isDouble()))
        throw std::runtime_error(std::string("Expected number: ") + arrayName);
    return static_cast<double>(element);
}

double number(const juce::var& container, const char* name, double min, double max)
{
    const double x = numberElement(field(container, name), name);
    // NaN needs the isfinite test: it compares false with both limits and would otherwise pass.
    if (!std::isfinite(x) || x < min || x > max)
        throw std::runtime_error(std::string("Out-of-range/nonfinite number: ") + name);
    return x;
}

std::int64_t integer(const juce::var& container, const char* name, std::int64_t min, std::int64_t max)
{
    const auto outOfRange = std::string("Out-of-range/nonfinite number: ") + name;
    const auto value = field(container, name);
    // Integers are compared exactly; a double only when it is whole and
    // inside the 64-bit range, where the conversion is exact.
    if (value.isInt() || value.isInt64())
    {
        const auto x = static_cast<std::int64_t>(static_cast<juce::int64>(value));
        if (x < min || x > max)
            throw std::runtime_error(outOfRange);
        return x;
    }
    // A whole double such as 3.0 is accepted as 3, while 3.5 is refused just below.
    const double x = number(container, name, static_cast<double>(min), static_cast<double>(max));
    if (x != std::floor(x))
        throw std::runtime_error(std::string("Expected integer: ") + name);
    constexpr double twoToThe63 = 9223372036854775808.0;
    // Limits near the ends of the 64-bit range round when made doubles: the largest int64 becomes
    // 2^63, so a value of 2^63 passes number. It has to be stopped before the cast, which would be
    // undefined for it; the limits are then compared again as exact integers.
    if (x < -twoToThe63 || x >= twoToThe63 || static_cast<std::int64_t>(x) < min || static_cast<std::int64_t>(x) > max)
        throw std::runtime_error(outOfRange);
    return static_cast<std::int64_t>(x);
}

// Only a missing member gives the default; a present null, 0 or "true" is an error.
bool flag(const juce::var& container, const char* name, bool absent)
{
    if (!has(container, name))
        return absent;
    const auto value = field(container, name);
    if (!value.isBool())
        throw std::runtime_error(std::string("Expected true or false: ") + name);
    return static_cast<bool>(value);
}

std::filesystem::path path(const juce::String& text)
{
    return inWorkingFolder(std::filesystem::path(text.toStdString()));
}

// The file system's own test sees through links but needs existing files. Otherwise the resolved
// paths are compared as text without regard to case, so /a/Out.wav and /a/out.wav count as the
// same file even where the file system tells them apart.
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
