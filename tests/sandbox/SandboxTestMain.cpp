// The sandbox tests' program. A client starts "this same program" as its
// sandbox child; in these tests that is this binary, so when it is started
// with a sandbox request file it runs the program's own entry instead of the
// tests, exactly as the host binary would.
#include "app/Run.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
bool isSandboxRequest(const std::string& argument)
{
    const auto name = argument.substr(argument.find_last_of('/') + 1);
    return name.rfind("sandbox-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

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
    if (argc == 2 && isSandboxRequest(argv[1]))
        return vorn::run(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
    return RUN_ALL_TESTS();
}
