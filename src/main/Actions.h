#pragma once
// Entry points of the actions the dispatch table calls, each declared beside
// its code in the layer it belongs to. Each returns the reply object or throws
// a runtime error whose message becomes the error reply. Main thread.
#include "app/Json.h"
#include "engine/MixTest.h"
#include "fx/FxTest.h"
#include "hosting/InspectAction.h"
#include "hosting/RenderAction.h"
#include "hosting/SelfTest.h"
#include "live/EditorAction.h"
#include "live/PreviewAction.h"
#include "sandbox/child/SandboxAction.h"
#include "scan/ScanAction.h"
#include "session/BounceAction.h"
#include "session/EngineAction.h"

namespace vorn
{
// The "status" reply: what this host supports.
juce::var statusReply();
} // namespace vorn
