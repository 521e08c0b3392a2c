// The master chain and master gain automation.
#include "engine/Engine.h"

namespace vorn
{
void Engine::renderMaster(const EngineMix& mix, int n) VORN_NONBLOCKING
{
    runChain(mix.masterChain, master, n, nullptr, blockLanes[0].empty, mix);
    // A buffer flagged as cleared is silent, so gain would change nothing, and getWritePointer
    // would drop the flag.
    if (mix.masterGain == nullptr || n < 1 || master.hasBeenCleared())
        return;
    float* left = master.getWritePointer(0);
    float* right = master.getWritePointer(1);
    for (int k = 0; k < n; ++k)
    {
        // Read per frame, so the gain follows the curve inside a block.
        const float g = mix.masterGain->interpolated(positions[static_cast<std::size_t>(k)]);
        left[k] *= g;
        right[k] *= g;
    }
}
} // namespace vorn
