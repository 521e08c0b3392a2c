/*
 * Picks an action's handler by comparing the request's "action" with fixed names and returns its
 * reply; an unmatched name throws. run() asks runsOwnCodeOnly() first and, when it returns false,
 * sets up X11 and the GUI message thread before calling execute().
 */
#include "main/Execute.h"

#include "main/Actions.h"
#include "app/Fields.h"

#include <stdexcept>

namespace vorn
{
bool runsOwnCodeOnly(const juce::var& request)
{
    // A missing "action" matches none of the names, so it counts as needing the GUI set-up.
    const auto action = request.getProperty("action", {});
    // "scan" examines every module in a child process of its own.
    return action == "status" || action == "fxtest" || action == "scan";
}

juce::var execute(const juce::var& request)
{
    const auto action = text(request, "action");

    if (action == "status")   return statusReply();
    if (action == "inspect")  return inspect(request);
    if (action == "editor")   return edit(request);
    if (action == "preview")  return preview(request);
    if (action == "engine")   return runEngine(request);
    if (action == "sandbox")  return sandbox::runSandbox(request);
    if (action == "fxtest")   return fxtest(request);
    if (action == "mixtest")  return mixtest(request);
    if (action == "bounce")   return bounce(request);
    if (action == "selftest") return selftest();
    if (action == "render")   return renderAction(request);
    if (action == "scan")     return scanAction(request);

    throw std::runtime_error("Unknown action; expected status, inspect, render, editor, preview, engine, or selftest");
}
} // namespace vorn
