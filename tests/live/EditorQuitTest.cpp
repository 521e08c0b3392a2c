// The editor action in this process, ended by the message loop's quit
// request instead of the close button: the state is still saved.
#include "LiveComponents.h"
#include "SampleFiles.h"
#include "TempDir.h"
#include "app/Display.h"
#include "live/EditorAction.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vorn::test
{
TEST(EditorAction, AQuittingMessageLoopClosesTheWindowAndStillSaves)
{
    ::setenv("DISPLAY", displayEnvironment().front().second.c_str(), 1);
    // As the program does: X errors are logged, not fatal.
    prepareX11();
    const juce::ScopedJuceInitialiser_GUI gui;
    TempDir folder;
    const auto state = folder / "quit.state";
    const auto request = juce::JSON::parse("{\"action\": \"editor\", \"pluginPath\": " +
                                           jsonString(VORN_TEST_EFFECT_VST3) + ", \"statePath\": " +
                                           jsonString(state.string()) + "}");
    // Runs inside the editor's message loop, so the window is open by then.
    juce::Timer::callAfterDelay(300, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });

    const auto reply = edit(request);
    EXPECT_TRUE(static_cast<bool>(reply["stateSaved"]));
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_GT(std::filesystem::file_size(state), 0u);
}
} // namespace vorn::test
