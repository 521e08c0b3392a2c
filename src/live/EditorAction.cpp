// The "editor" action: a plug-in's editor in a native window, without audio;
// when the user closes it, the state is saved and the parameters reported.
#include "live/EditorAction.h"

#include "app/Fields.h"
#include "app/TerminationSignals.h"
#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"
#include "live/EditorWindow.h"

#include <iostream>

namespace vorn
{
namespace
{
void progress(const char* line)
{
    std::cerr << "Editor: " << line << std::endl;
}

// Shows the editor until the user closes the window (or the message loop
// quits); the editor is gone before this returns.
void showUntilClosed(juce::AudioProcessor& instance)
{
    progress("creating native window");
    EditorWindow window(instance, nullptr);
    progress("window open");
    runWindowLoop(window, [] {});
}
} // namespace

juce::var edit(const juce::var& request)
{
    watchTerminationSignals();
    const auto reference = readPluginReference(request);
    progress(("loading selected " + juce::String(formatName(reference.format))).toRawUTF8());
    SelectedPlugin selection(reference);
    const auto* description = selection.choose(reference);
    const double sampleRate = has(request, "sampleRate") ? number(request, "sampleRate", 8000, 384000) : 48000.0;
    const auto instance = selection.create(*description, sampleRate);
    loadSettings(*instance, reference);
    instance->setRateAndBufferSizeDetails(sampleRate, 512);

    requireDisplay();
    showUntilClosed(*instance);
    progress("window closed");

    const bool saving = has(request, "statePath");
    if (saving)
        saveState(*instance, text(request, "statePath"));
    auto reply = object({{"ok", true},
                         {"identifier", description->createIdentifierString()},
                         {"parameters", parameterList(*instance)},
                         {"stateSaved", saving}});
    if (has(request, "presetPath"))
    {
        savePreset(*instance, text(request, "presetPath"));
        reply.getDynamicObject()->setProperty("presetSaved", true);
    }
    return reply;
}
} // namespace vorn
