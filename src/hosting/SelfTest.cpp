// The "selftest" action: renders the built-in gain fixture twice through the
// offline render and checks every output sample.
#include "hosting/SelfTest.h"

#include "app/Fields.h"
#include "app/SmallFile.h"
#include "hosting/GainFixture.h"
#include "hosting/Render.h"
#include "hosting/RenderRequest.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <stdexcept>
#include <vector>

namespace vorn
{
namespace
{
constexpr int inputFrames = 1537;
constexpr int outputFrames = 2017; // 1,537 + 480 tail frames
// Allows for float rounding only. The levels the checks tell apart differ by 0.2 or more, so a
// wrong level cannot pass as the right one.
constexpr float tolerance = 0.000001f;

// The scratch folder, removed on every exit.
class ScratchFolder
{
public:
    // A new folder with a unique name, made atomically, so self-tests
    // started together never share one or race for a name. TMPDIR is used
    // only when it names an existing folder: nothing is created above it.
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::error_code error;
        // The overload taking an error code makes a path that cannot be examined count as
        // unusable, where the other overload would throw.
        const bool usable = tmp != nullptr && *tmp != 0 && std::filesystem::is_directory(tmp, error);
        std::string pattern = std::string(usable ? tmp : "/tmp") + "/VornVstHost-selftest-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds
        // the real folder name only after this call.
        require(::mkdtemp(pattern.data()) != nullptr, "Cannot create selftest temp directory");
        folder = juce::File(juce::String::fromUTF8(pattern.c_str()));
    }
    // A copy's destructor would delete the folder while the original still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file(const char* name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};

juce::var midiEvent(int sample, int status, int data1, int data2)
{
    return object({{"sample", sample}, {"status", status}, {"data1", data1}, {"data2", data2}});
}

// Reads interleaved stereo floats. Any size but 2,017 * 8 = 16,136 bytes (two 4-byte samples a
// frame) gives an empty vector, so callers that reject an empty result can index all the output
// frames without further checks.
std::vector<float> readOutput(const juce::File& file)
{
    const auto bytes = readSmallFile(path(file.getFullPathName()));
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    if (bytes.size() != static_cast<size_t>(outputFrames) * 8)
        samples.clear();
    return samples;
}

// A NaN sample fails here too, because every comparison with NaN is false.
bool near(float value, float expected)
{
    return std::abs(value - expected) <= tolerance;
}
} // namespace

juce::var selftest()
{
    ScratchFolder scratch;
    const auto input = scratch.file("input.f32");
    const auto output = scratch.file("output.f32");

    // Left and right differ in level and sign, so swapped or merged channels show up in the
    // comparison below.
    std::vector<float> frames;
    for (int i = 0; i < inputFrames; ++i)
        frames.insert(frames.end(), {0.8f, -0.4f});
    require(input.replaceWithData(frames.data(), frames.size() * sizeof(float)), "Cannot write selftest input");

    // The tail is 0.01 s * 48,000 = 480 frames, which is where the expected output length comes
    // from.
    auto request = object({{"action", "render"},
                           {"inputPath", input.getFullPathName()},
                           {"outputPath", output.getFullPathName()},
                           {"sampleRate", 48000},
                           {"frames", inputFrames},
                           {"tempo", 123.0},
                           {"timeSig", object({{"num", 7}, {"den", 8}})},
                           {"tailSeconds", 0.01},
                           // Controller 7 on channels 3 and 2, given out of time order.
                           {"midi", juce::Array<juce::var>{midiEvent(1024, 178, 7, 127), midiEvent(511, 177, 7, 0)}}});

    GainFixture effect(false);
    const auto reply = render(effect, false, RenderRequest(request, true));

    // Read before the second render, which writes to the same path.
    const auto first = readOutput(output);
    require(!first.empty(), "Selftest length mismatch");
    for (int i = 0; i < outputFrames; ++i)
    {
        // Value 0 at frame 511 mutes and value 127 at frame 1024 restores, so 511 to 1023 are
        // silent, as is the tail. Output frame i is compared with input frame i, so a delay left
        // in by the render fails at these edges. Elsewhere 0.8 and -0.4 must come out halved.
        const bool silent = (i >= 511 && i <= 1023) || i >= inputFrames;
        const float left = first[static_cast<size_t>(2 * i)];
        const float right = first[static_cast<size_t>(2 * i + 1)];
        require(silent ? near(left, 0.0f) && near(right, 0.0f) : near(left, 0.4f) && near(right, -0.2f),
                "Selftest gain/MIDI/latency/tail mismatch");
    }

    // Note 60 on channel 4, on at 512 and off at 1025.
    request.getDynamicObject()->setProperty("midi", juce::Array<juce::var>{midiEvent(512, 147, 60, 127),
                                                                           midiEvent(1025, 131, 60, 0)});
    // The request still names the input file, so input samples leaking into the instrument's
    // buffer would break the exact levels expected below.
    GainFixture instrument(true);
    render(instrument, true, RenderRequest(request, true));

    const auto second = readOutput(output);
    require(!second.empty(), "Selftest synth/MIDI/input clearing mismatch");
    for (int i = 0; i < outputFrames; ++i)
    {
        // The note sounds from its own frame, 512, up to the last one before its note-off at 1025.
        // Both channels carry the same level.
        const float expected = i >= 512 && i <= 1024 ? 0.5f : 0.0f;
        require(near(second[static_cast<size_t>(2 * i)], expected) && near(second[static_cast<size_t>(2 * i + 1)], expected),
                "Selftest synth/MIDI/input clearing mismatch");
    }

    // Frames and peak are those of the first render; the reply of the second is dropped.
    return object({{"ok", true},
                   {"tests", "gain, stereo, latency37, MIDI sort/channels/block offsets, transport, synth silence, tail, streaming"},
                   {"frames", reply["frames"]},
                   {"peak", reply["peak"]}});
}
} // namespace vorn
