#pragma once
// What the fault tables of a session share: slot commands for the test
// effects, a session playing a tone through a chain, and waiting for a
// condition.
#include "SessionHarness.h"

#include "SampleFiles.h"

#include <chrono>
#include <string>
#include <thread>

namespace vorn::test
{
inline std::string slotCommand(const std::string& slot, bool sandboxed, const std::string& plugin,
                               const std::string& extra = "")
{
    return R"({"cmd": "slot", "slot": ")" + slot + R"(", "sandbox": )" + (sandboxed ? "true" : "false") +
           R"(, "pluginPath": )" + jsonString(plugin) + extra + "}";
}

// The unruly test effect with its per-block fault chosen (see tests/plugins/UnrulyEffect.cpp).
inline std::string unrulySlot(const std::string& slot, bool sandboxed, int fault)
{
    return slotCommand(slot, sandboxed, VORN_TEST_UNRULY_VST3,
                       R"(, "parameters": [{"index": 0, "value": )" + std::to_string(fault / 10.0) + "}]");
}

inline const char* modeName(bool sandboxed)
{
    return sandboxed ? "sandboxed" : "in process";
}

// Waits up to `seconds` for the condition.
template <typename Condition>
bool eventually(Condition&& condition, double seconds = 15.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A session playing one tone through the slots of `chain`, looping.
inline void playThrough(LiveJob& host, const TempDir& folder, const std::string& chain)
{
    ASSERT_EQ(ask(host, sineAsset(folder, 1, 96000, 440.0), "asset")["ok"], juce::var(true));
    ASSERT_EQ(ask(host, toneMix({ 1 }, 96000, chain), "mix")["missing"], juce::var(0));
    host.send(R"({"cmd": "play", "from": 0, "loop": [0, 96000]})");
    ASSERT_FALSE(host.waitFor(levelsWhere([](const juce::var& e) { return trackPeak(e, 0) > 0.4; })).isVoid());
}
} // namespace vorn::test
