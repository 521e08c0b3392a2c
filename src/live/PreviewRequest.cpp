/*
 * Reads the preview's members in dependency order, each setting the limits of a later one.
 */
#include "live/PreviewRequest.h"

#include "app/Fields.h"
#include "live/PreviewChain.h"

namespace vorn
{
PreviewRequest::PreviewRequest(const juce::var& request) : timeline(request, false)
{
    // Without this, zero frames would give `startFrame` an upper limit of -1.
    require(timeline.frames > 0, "Live preview needs at least one frame");
    startFrame = has(request, "startFrame") ? integer(request, "startFrame", 0, timeline.frames - 1) : 0;
    members = chainMembers(request);
    editIndex = static_cast<int>(has(request, "editIndex") ? integer(request, "editIndex", 0, members.size() - 1) : 0);
}
} // namespace vorn
