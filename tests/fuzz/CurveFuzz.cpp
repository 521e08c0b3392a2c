// Fuzz target: an automation curve as the mix reader reads it, then
// evaluated at positions around and beyond its grid.
#include "app/Json.h"
#include "engine/Curve.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        const auto value = vorn::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
        vorn::EngineCurve curve;
        curve.values = vorn::readCurve(value, -2.0, 2.0);
        const double end = static_cast<double>(curve.values.size()) * vorn::EngineCurve::step;
        for (const double p : {-1e300, -1.0, 0.0, 0.5, 255.9, 256.0, end - 1.0, end, end * 2.0, 1e300})
        {
            const float a = curve.stepped(p);
            const float b = curve.interpolated(p);
            if (!(std::isfinite(a) && std::isfinite(b) && std::abs(a) <= 2.0f && std::abs(b) <= 2.0f))
                std::abort();
        }
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
