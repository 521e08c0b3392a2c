// Fuzz target: a request file as the process entry reads it. The text goes
// through the JSON reader, the request checks and the render request's
// readers (which stop before any file is opened); whatever fails, its
// message must make a result line that is valid JSON.
#include "app/Fields.h"
#include "app/Json.h"
#include "app/OutputLines.h"
#include "hosting/RenderRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace
{
void expectValidLine(const juce::var& reply)
{
    const auto line = vorn::toJsonLine(reply).toStdString();
    vorn::parseJson(line); // throws, and so aborts, when the line is not JSON
}

void readRequest(std::string_view text)
{
    const auto request = vorn::parseJson(text);
    vorn::require(request.getDynamicObject() != nullptr, "Request must be a JSON object");
    const auto action = vorn::text(request, "action");
    if (action == "render" || action == "preview")
        vorn::RenderRequest(request, action == "render");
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
        try
        {
            expectValidLine(vorn::object({{"ok", false}, {"error", juce::String::fromUTF8(error.what())}}));
        }
        catch (...)
        {
            std::abort();
        }
    }
    return 0;
}
