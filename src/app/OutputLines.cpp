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
