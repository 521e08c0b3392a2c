#include "app/OutputLines.h"

#include <cstdio>

namespace vorn
{
namespace
{
void writeText(const char* text)
{
    std::fputs(text, stdout);
}

void writePrefixedLine(const char* prefix, const juce::var& value)
{
    const auto json = toJsonLine(value);
    writeText(prefix);
    writeText(json.toRawUTF8());
    writeText("\n");
    std::fflush(stdout);
}
} // namespace

juce::String toJsonLine(const juce::var& value)
{
    // The framework writes U+0007 as \a, which JSON does not have; every
    // other escape it writes is JSON's own.
    const auto framework = juce::JSON::toString(value, true, 15);
    if (!framework.contains("\\a"))
        return framework;
    juce::String line;
    line.preallocateBytes(framework.getNumBytesAsUTF8() + 16);
    for (auto c = framework.getCharPointer(); !c.isEmpty(); ++c)
    {
        line += *c;
        if (*c == '\\')
        {
            ++c;
            line += *c == 'a' ? juce::String("u0007") : juce::String::charToString(*c);
        }
    }
    return line;
}

void emit(const juce::var& value)
{
    writePrefixedLine("@@vorn ", value);
}

void writeResultLine(const juce::var& reply)
{
    writeText("\n");
    writeText(toJsonLine(reply).toRawUTF8());
    writeText("\n");
    std::fflush(stdout);
}

namespace sandbox
{
void say(const juce::var& value)
{
    writePrefixedLine("@@sbx ", value);
}
} // namespace sandbox
} // namespace vorn
