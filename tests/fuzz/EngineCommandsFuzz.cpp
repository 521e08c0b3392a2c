// Command lines to an engine session from a careless or hostile parent. Each
// input is a batch of lines run as the session loop runs them, on a fresh
// session; after every line the engine renders one block, so the mixes,
// transports and parameters the lines set are also played. Commands that
// reach outside the process (plug-in code, sandbox processes, state files,
// audio devices, windows) are skipped: their readers are tested elsewhere.
#include "FuzzTarget.h"
#include "app/Json.h"
#include "session/Commands.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
bool reachesOutside(const juce::String& name)
{
    return name == "slot" || name == "saveState" || name == "devices" || name == "setDevice" ||
           name == "controlPanel" || name == "editor";
}

constexpr int blockFrames = 256;

// Runs the target in a folder of its own holding "tone.raw", a stereo asset
// of 4800 frames the inputs can load by that relative name.
void enterAssetFolder()
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("vorn-fuzz-engine-" + juce::String(juce::Time::currentTimeMillis()) + "-" +
                                          juce::String(juce::Random::getSystemRandom().nextInt()));
    folder.createDirectory();
    juce::MemoryBlock samples(4800 * 2 * sizeof(float), true);
    auto* values = static_cast<float*>(samples.getData());
    for (int i = 0; i < 4800 * 2; ++i)
        values[i] = static_cast<float>(std::sin(i * 0.05) * 0.5);
    folder.getChildFile("tone.raw").replaceWithData(samples.getData(), samples.getSize());
    folder.setAsCurrentWorkingDirectory();
    static const juce::File removeAtExit = folder;
    std::atexit([] { removeAtExit.deleteRecursively(); });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI framework;
    static const bool entered = (enterAssetFolder(), true);
    (void)entered;
    static const bool echo = std::getenv("VORN_FUZZ_ECHO") != nullptr;
    const std::string text(reinterpret_cast<const char*>(data), size);

    vorn::Session session;
    // Sizes the engine's buffers for the blocks below.
    session.engine.renderOffline(blockFrames, blockFrames, nullptr, nullptr);
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const auto command = vorn::parseObjectLine(text.substr(start, end - start));
        start = end + 1;
        if (command.isVoid())
            continue;
        const auto name = command.getProperty("cmd", {}).toString();
        if (name == "quit")
            break;
        if (reachesOutside(name))
            continue;
        const auto answer = vorn::answerCommand(session, command);
        if (!answer.isVoid())
        {
            const auto line = juce::JSON::toString(answer, true);
            if (echo) // VORN_FUZZ_ECHO set: shows what an input did
                std::cout << line << std::endl;
        }
        session.engine.renderBlock(blockFrames);
        session.engine.publishBlock();
    }
    session.engine.setMix(nullptr);
    session.engine.releaseRetired(true);
    return 0;
}
