// One automation step, as the render and the mix engine's chains take it.
#include "hosting/AutomateParameter.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorn
{
namespace
{
// Reports `reported` and counts the values it is set to.
struct CountingParameter final : juce::AudioProcessorParameter
{
    float reported = 0.0f;
    int sets = 0;
    float getValue() const override { return reported; }
    void setValue(float value) override
    {
        ++sets;
        reported = value;
    }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName(int) const override { return "c"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText(const juce::String&) const override { return 0.0f; }
};

TEST(AutomateParameter, SetsOnlyWhatDiffersAndAlwaysANaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct { float reported; float target; int sets; } rows[] = {
        {0.5f, 0.5f, 0},
        {0.5f, 0.5000005f, 0},
        {0.5f, 0.502f, 1},
        {nan, 0.5f, 1},
        {nan, 0.0f, 1},
        {std::numeric_limits<float>::infinity(), 1.0f, 1},
    };
    for (const auto& row : rows)
    {
        CountingParameter parameter;
        parameter.reported = row.reported;
        automateParameter(parameter, row.target);
        EXPECT_EQ(parameter.sets, row.sets) << row.reported << " -> " << row.target;
    }
}
} // namespace
} // namespace vorn
