// Command lines to a sandbox process from a careless or hostile parent: each
// input is a batch of lines run by the sandbox's command side, against a
// plug-in with a parameter of every kind. "editor" (a window) and
// "saveState" (a file anywhere) are skipped.
#include "FuzzProcessor.h"
#include "FuzzTarget.h"
#include "sandbox/child/HostCommands.h"
#include "sandbox/protocol/SharedObjects.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI framework;
    static vorn::test::FuzzProcessor processor;
    static const vorn::LatencyReader latency(processor);
    static auto block = std::make_unique<vorn::sandbox::SharedBlock>();
    vorn::sandbox::initialise(*block);
    static vorn::sandbox::SandboxPlayHead playHead;
    static vorn::sandbox::BlockWork work(processor, latency, playHead);

    vorn::sandbox::HostCommands host(processor, latency, *block, work);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < text.size() && !host.quitFlag.load())
    {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const auto line = text.substr(start, end - start);
        start = end + 1;
        if (line.find("\"editor\"") != std::string::npos || line.find("\"saveState\"") != std::string::npos)
            continue;
        host.execute(line);
    }
    return 0;
}
