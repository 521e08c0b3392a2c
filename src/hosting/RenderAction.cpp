// The "render" action: one plug-in over a timeline, offline, into a raw file.
#include "hosting/RenderAction.h"

#include "app/Fields.h"
#include "app/JobProgress.h"
#include "hosting/ParameterLookup.h"
#include "hosting/PluginReference.h"
#include "hosting/PluginSettings.h"
#include "hosting/Render.h"
#include "hosting/RenderRequest.h"
#include "hosting/SelectedPlugin.h"

namespace vorn
{
juce::var renderAction(const juce::var& request)
{
    // First, so that a signal during the plug-in's load cancels the job too.
    JobProgress progress(request);
    RenderRequest timeline(request, true);
    const auto reference = readPluginReference(request);
    SelectedPlugin selection(reference);
    require(!selection.contains(timeline.outputPath), "outputPath must not lie inside the plug-in");
    const auto* description = selection.choose(reference);
    const auto instance = selection.create(*description, timeline.sampleRate, renderBlockFrames);
    loadSettings(*instance, reference);
    for (auto& lane : timeline.automation)
        if (lane.key)
            lane.index = findParameter(*instance, *lane.key);
    return render(*instance, description->isInstrument, timeline, &progress,
                  selection.embeddedKeyChannels(*description));
}
} // namespace vorn
