#include "app/OutputLines.h"

#include "app/ProtocolChannel.h"

#include <string>

namespace vorn
{
namespace
{
// One write per line, so a line from one thread never interleaves with
// another's and a reader sees whole lines.
void writeLine(const char* prefix, const juce::var& value)
{
    std::string line(prefix);
    line += toJsonLine(value).toStdString();
    line += '\n';
    writeProtocol(line.data(), line.size());
}
} // namespace

void emit(const juce::var& value)
{
    writeLine("@@vorn ", value);
}

void writeResultLine(const juce::var& reply)
{
    writeLine("\n", reply);
}

namespace sandbox
{
void say(const juce::var& value)
{
    writeLine("@@sbx ", value);
}
} // namespace sandbox
} // namespace vorn
