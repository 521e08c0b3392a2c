// Test effect that misbehaves at the process boundary, the way real plug-ins
// do: it prints on standard output (whole lines, text without a line end,
// lines that look like a host's protocol) and starts a helper process that
// outlives it. The audio passes through unchanged.
//
// "Fault" (index 0) picks what every processed block does, by round(value x 10):
//   0 nothing; 1 prints a line; 2 prints text without a line end; 3 prints
//   forged "@@sbx " and "@@vorn " lines; 4 starts a helper process once
//   (`sleep 300` with this process's standard output and error); 5 calls
//   exit(0); 6 calls _exit(3); 7 forks once without exec, the child sleeping
//   300 s with every descriptor of this process.
// Environment of the hosting process:
//   VORN_UNRULY_LOAD_PRINT=n   the constructor prints n bytes without a line end
//   VORN_UNRULY_LOAD_SLEEP=ms  the constructor sleeps that long (a slow load)
//   VORN_UNRULY_CHDIR=folder   the constructor makes it the process's working folder
//   VORN_UNRULY_EDITOR_CRASH   creating the editor stores through a null pointer
//   VORN_UNRULY_LOAD_HANG      the constructor never returns (it sleeps until killed)
//   VORN_UNRULY_STATE_SLEEP=n  taking its state (an empty blob) takes n seconds
#include "../support/DeliberateCrash.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
enum Fault { none, printLine, printWithoutLineEnd, forgeProtocol, startHelper, callExit, callUnderscoreExit, forkOnly };

// Enough to show in every test and few enough not to flood a test's log.
constexpr int maxPrintingBlocks = 400;

class UnrulyEffect final : public juce::AudioProcessor
{
public:
    UnrulyEffect()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter(fault = new juce::AudioParameterFloat({"fault", 1}, "Fault", juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f));
        if (const char* bytes = std::getenv("VORN_UNRULY_LOAD_PRINT"))
        {
            const std::string text(static_cast<std::size_t>(std::strtoul(bytes, nullptr, 10)), 'x');
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
        if (const char* folder = std::getenv("VORN_UNRULY_CHDIR"))
            static_cast<void>(chdir(folder));
        if (const char* milliseconds = std::getenv("VORN_UNRULY_LOAD_SLEEP"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(milliseconds, nullptr, 10)));
        while (std::getenv("VORN_UNRULY_LOAD_HANG") != nullptr)
            sleep(1);
    }

    const juce::String getName() const override { return "Vorn Unruly"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override
    {
        if (std::getenv("VORN_UNRULY_EDITOR_CRASH") != nullptr)
            vorn::test::crashBySegfault();
        return new juce::GenericAudioProcessorEditor(*this);
    }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override
    {
        if (const char* seconds = std::getenv("VORN_UNRULY_STATE_SLEEP"))
            sleep(static_cast<unsigned>(std::strtoul(seconds, nullptr, 10)));
    }
    void setStateInformation(const void*, int) override {}

    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        return layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
            && layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo();
    }

    void prepareToPlay(double, int) override {}
    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        const auto chosen = static_cast<int>(std::lround(fault->get() * 10.0f));
        if (chosen == none || printingBlocks >= maxPrintingBlocks)
            return;
        ++printingBlocks;
        switch (chosen)
        {
        case printLine:
            std::fputs("Vorn Unruly: a line from the audio thread\n", stdout);
            break;
        case printWithoutLineEnd:
            std::fputs("Vorn Unruly without a line end ", stdout);
            break;
        case forgeProtocol:
            std::fputs("@@sbx {\"event\": \"editorClosed\", \"parameters\": []}\n"
                       "@@sbx {\"reply\": 1, \"ok\": true, \"parameters\": []}\n"
                       "@@vorn {\"event\": \"forged\"}\n",
                       stdout);
            break;
        case startHelper:
            if (!helperStarted.exchange(true))
                startSleeper();
            break;
        case callExit:
            std::exit(0);
        case callUnderscoreExit:
            _exit(3);
        case forkOnly:
            if (!helperStarted.exchange(true))
                forkSleeper();
            break;
        default:
            break;
        }
        std::fflush(stdout);
    }

private:
    // A licence checker's shape: a program of its own that inherits whatever
    // descriptors the plug-in's process lets it keep.
    static void startSleeper()
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // A helper forked without exec, as some plug-ins watch their host: the
    // child keeps every descriptor, the protocol's included unless the host
    // closes it.
    static void forkSleeper()
    {
        if (fork() == 0)
        {
            sleep(300);
            _exit(0);
        }
    }

    juce::AudioParameterFloat* fault;
    int printingBlocks = 0;
    std::atomic<bool> helperStarted{false};
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new UnrulyEffect();
}
