#include "main/Run.h"

#include "app/CrashReport.h"
#include "app/Display.h"
#include "main/Execute.h"
#include "app/Fields.h"
#include "app/OutputLines.h"
#include "app/PluginExit.h"
#include "app/ProtocolChannel.h"
#include "app/SmallFile.h"
#include "app/WorkingFolder.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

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

// What a job of the action does, for the out-of-memory message.
juce::String jobOf(const juce::String& action)
{
    if (action == "render")
        return "render through the plugin";
    if (action == "mixtest" || action == "bounce")
        return "render the mix";
    if (action == "fxtest")
        return "run the effect";
    if (action == "inspect")
        return "inspect the plugin";
    return action.isEmpty() ? juce::String("read the request") : "run the \"" + action + "\" job";
}
} // namespace

int run(int argc, char** argv)
{
    installCrashReport();
    // Before any plug-in can print: standard output carries protocol lines only.
    claimStandardOutput();
    rememberWorkingFolder();
    prepareDisplayEnvironment();

    juce::var result;
    int status = 0;
    juce::String action;
    try
    {
        require(argc == 2, "Usage: VornVstHost.exe <request.json>");
        const auto request = readRequest(argv[1]);
        action = request.getProperty("action", {}).toString();
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
        if (!runsOwnCodeOnly(request))
        {
            // Before any plug-in or window can make an X call.
            prepareX11();
            // Makes this thread the GUI message thread for the action's lifetime.
            initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }
        armPluginExitReport();
        result = execute(request);
    }
    catch (const std::bad_alloc&)
    {
        // Whatever was half built is freed by now, and output files are only
        // committed at the end, so nothing was written.
        result = errorReply("Not enough memory to " + jobOf(action));
        status = 1;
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

    // A plug-in's exit() on another thread is writing the result and ending
    // the process: this thread has nothing more to say.
    if (!disarmPluginExitReport())
        for (;;)
            pause();
    writeResultLine(result);
    return status;
}
} // namespace vorn
