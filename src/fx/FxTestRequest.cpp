/*
 * Reads the leading members of a request in a fixed order, which decides the problem reported when
 * there are several, and builds effects from them on demand.
 */
#include "fx/FxTestRequest.h"

#include "app/Fields.h"
#include "fx/Factory.h"
#include "fx/ReadValues.h"

namespace vorn
{
FxTestRequest::FxTestRequest(const juce::var& request)
{
    type = text(request, "type").toStdString();
    sampleRate = number(request, "sampleRate", 8000, 384000);
    tempo = number(request, "tempo", 1, 1000);
    // The upper limit is 2^26 frames: 512 MiB as two channels of 4-byte floats.
    frames = integer(request, "frames", 1, 67108864);
    block = integer(request, "block", 1, 1048576);
    // Throws "Unknown built-in effect" first. A missing "params" sets every
    // parameter to 0.
    params = readValues(type, request.getProperty("params", {}));
    inputPath = path(text(request, "inputPath"));
}

std::unique_ptr<fx::Effect> FxTestRequest::createEffect() const
{
    auto effect = fx::create(type, sampleRate);
    require(effect != nullptr, "Unknown built-in effect");
    effect->setParams(params, tempo);
    return effect;
}
} // namespace vorn
