// The "status" action: what this host supports.
#include "main/Actions.h"
#include "app/Fields.h"

namespace vorn
{
juce::var statusReply()
{
    return object({{"ok", true},
                   {"engine", "JUCE VST3"},
                   {"version", "3"},
                   {"livePreview", true},
                   {"liveEngine", true},
                   {"formats", juce::Array<juce::var>{"VST3", "LV2"}}});
}
} // namespace vorn
