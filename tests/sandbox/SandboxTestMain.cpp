// The sandbox tests' program. A client starts "this same program" as its
// sandbox child; in these tests that is this binary, so when it is started
// with a sandbox request file it runs the program's own entry instead of the
// tests, exactly as the host binary would.
#include "SandboxChild.h"
#include "app/Run.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// In-process plug-ins need the framework's message thread, as in the program.
class JuceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main(int argc, char** argv)
{
    if (vorn::test::startedAsSandbox(argc, argv))
        return vorn::run(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
    return RUN_ALL_TESTS();
}
