// Fuzz target: a request file as the process entry reads it. The text goes
// through the JSON reader, the request checks and each action's readers up
// to its first file access: render's and preview's timelines, preview's
// chain, the "pluginPath" of render, preview, inspect and editor (the module
// is looked at next), and fxtest's effect with its parameters set. "status",
// "engine" and "selftest" read nothing more than the action; mixtest's
// document has its own target (Mix). Whatever fails, its message must make a
// result line that is valid JSON.
#include "app/Fields.h"
#include "app/Json.h"
#include "app/OutputLines.h"
#include "fx/FxTestRequest.h"
#include "hosting/RenderRequest.h"
#include "hosting/SelectedPlugin.h"
#include "live/PreviewRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace
{
// Aborts when the line written for `reply` is not JSON the parent can read.
void expectValidLine(const juce::var& reply)
{
    try
    {
        vorn::parseJson(vorn::toJsonLine(reply).toStdString());
    }
    catch (...)
    {
        std::abort();
    }
}

void readRequest(std::string_view text)
{
    const auto request = vorn::parseJson(text);
    vorn::require(request.getDynamicObject() != nullptr, "Request must be a JSON object");
    const auto action = vorn::text(request, "action");
    if (action == "render")
    {
        vorn::RenderRequest(request, true);
        vorn::readPluginReference(request);
    }
    else if (action == "preview")
    {
        const vorn::PreviewRequest preview(request);
        vorn::readPluginReference(preview.members.getFirst());
    }
    else if (action == "inspect" || action == "editor")
        vorn::readPluginReference(request);
    else if (action == "fxtest")
        vorn::FxTestRequest(request).createEffect();
    expectValidLine(request);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        readRequest(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    catch (const std::exception& error)
    {
        expectValidLine(vorn::object({{"ok", false}, {"error", juce::String::fromUTF8(error.what())}}));
    }
    return 0;
}
