#include "live/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>

namespace
{
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

// The desktop only reads its displays through the application object's
// start-up path; a headless host has no application, so it borrows the
// creation hook for the refresh and puts it back.
float primaryDisplayScale()
{
    // The desktop hands its display list out read-only; refreshing it is
    // what the framework itself does when the screen configuration changes.
    auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
    auto* const saved = juce::JUCEApplicationBase::createInstance;
    juce::JUCEApplicationBase::createInstance = &noApplication;
    displays.refresh();
    const auto* primary = displays.getPrimaryDisplay();
    const bool hasPrimary = primary != nullptr;
    const double scale = hasPrimary ? primary->scale : 1.0;
    juce::JUCEApplicationBase::createInstance = saved;
    displays.refresh();
    if (!hasPrimary)
        return 1.0f;
    return std::clamp(static_cast<float>(scale), 1.0f, 4.0f);
}

float computeScale()
{
    const char* setting = std::getenv("KESTRIN_PLUGIN_SCALE");
    // Text that does not start with a number reads as 0, like the C library's
    // own conversion; NaN fails the comparison and falls through as well.
    const float requested = juce::String(setting != nullptr ? setting : "").getFloatValue();
    if (requested > 0.0f)
        return std::clamp(requested, 0.5f, 4.0f);
    return primaryDisplayScale();
}
} // namespace

namespace vorn
{
float pluginEditorScale()
{
    static const float scale = computeScale();
    return scale;
}

std::unique_ptr<juce::AudioProcessorEditor> createPluginEditor(juce::AudioProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    if (editor == nullptr)
        return std::make_unique<juce::GenericAudioProcessorEditor>(processor);
    const float scale = pluginEditorScale();
    if (scale != 1.0f)
        editor->setScaleFactor(scale);
    return editor;
}
} // namespace vorn
