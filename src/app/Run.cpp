#include "app/Run.h"

#include "app/CrashReport.h"
#include "app/Display.h"
#include "app/Execute.h"
#include "app/Fields.h"
#include "app/OutputLines.h"
#include "app/ProtocolChannel.h"
#include "app/SmallFile.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace vorn
{
namespace
{
juce::var errorReply(const juce::String& message)
{
    return object({{"ok", false}, {"error", message}});
}

juce::var readRequest(const char* requestPath)
{
    const auto bytes = readSmallFile(path(juce::String::fromUTF8(requestPath)));
    require(!bytes.empty(), "Request file is empty");
    const auto request = parseJson(std::string_view(bytes.data(), bytes.size()));
    require(request.getDynamicObject() != nullptr, "Request must be a JSON object");
    return request;
}
} // namespace

int run(int argc, char** argv)
{
    installCrashReport();
    // Before any plug-in can print: standard output carries protocol lines only.
    claimStandardOutput();
    prepareDisplayEnvironment();

    juce::var result;
    int status = 0;
    try
    {
        require(argc == 2, "Usage: VornVstHost.exe <request.json>");
        const auto request = readRequest(argv[1]);
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
        if (!runsOwnCodeOnly(request))
        {
            // Before any plug-in or window can make an X call.
            prepareX11();
            // Makes this thread the GUI message thread for the action's lifetime.
            initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }
        result = execute(request);
    }
    catch (const std::exception& error)
    {
        result = errorReply(juce::String::fromUTF8(error.what()));
        status = 1;
    }
    catch (...)
    {
        result = errorReply("Unknown native exception");
        status = 1;
    }

    writeResultLine(result);
    return status;
}
} // namespace vorn
