/*
 * Counts every effect instance and slot over the track chains and the master chain, then picks the
 * tracks that share none of them. The result rests on fields filled in late, so it has to run
 * after route buffers are numbered, keys mapped and effects attached.
 */
#include "engine/IndependentTracks.h"

#include "engine/Mix.h"

#include <map>

namespace vorn
{
std::vector<std::int32_t> independentTracks(const EngineMix& mix)
{
    // How often each effect instance and each slot appears in the mix's chains.
    std::map<const void*, int> uses;
    const auto countUses = [&](const Chain& chain) {
        for (const auto& item : chain)
        {
            if (item.fx != nullptr)
                ++uses[item.fx.get()];
            if (item.slot != nullptr)
                ++uses[item.slot.get()];
        }
    };
    for (const auto& track : mix.tracks)
        countUses(track.chain);
    countUses(mix.masterChain);

    const auto ownsItsChain = [&](const Chain& chain) {
        for (const auto& item : chain)
        {
            // Keys without a buffer have become -1 by now, so only a key that is really heard
            // rules the track out.
            if (item.key >= 0)
                return false;
            // An instance placed twice in one chain also counts 2.
            if (item.fx != nullptr && uses[item.fx.get()] > 1)
                return false;
            if (item.slot != nullptr && uses[item.slot.get()] > 1)
                return false;
            // Its key comes through the engine's own buffer.
            if (item.slot != nullptr && item.slot->hasKeyInput)
                return false;
        }
        return true;
    };

    std::vector<std::int32_t> independent;
    for (std::size_t i = 0; i < mix.tracks.size(); ++i)
    {
        const auto& track = mix.tracks[i];
        if (track.busIndex < 0 && track.sends.empty() && track.keyIndex < 0 && ownsItsChain(track.chain))
            independent.push_back(static_cast<std::int32_t>(i));
    }
    return independent;
}
} // namespace vorn
