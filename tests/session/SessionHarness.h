#pragma once
// Starting an engine session on the virtual audio device and talking to it
// as the parent application does.
#include "LiveJob.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn::test
{
// The environment that routes ALSA's default device into the jackd server
// started in `audioFolder`, plus DISPLAY of the test display.
HostOptions liveOptions(const std::string& audioFolder = VORN_SESSION_AUDIO_48K);

// An "engine" session that has reported "ready".
std::unique_ptr<LiveJob> startSession(const TempDir& folder, const HostOptions& options = liveOptions());

// Writes a channel-planar stereo sine asset (both channels equal) of `frames`
// frames and returns the "asset" command that loads it under `id`.
std::string sineAsset(const TempDir& folder, int id, std::int64_t frames, double frequency, double rate = 48000.0,
                      float amplitude = 0.5f);

// A mix document of one clip per asset id at 48 kHz, each track running
// `chain` (a JSON array), with extra members for the mix ("reply": ...).
std::string toneMix(const std::vector<int>& assets, std::int64_t length, const std::string& chain = "[]",
                    const std::string& extra = "");

// Sends the command (a JSON object) with "reply": tag added and waits for its answer.
juce::var ask(LiveJob& host, const std::string& command, const juce::var& tag, double seconds = 30.0);

// The answer with this "reply" value, as it arrives.
juce::var answerTo(LiveJob& host, const juce::var& tag, double seconds = 30.0);

// JSON text of a value, written by the program's own writer: an event shows
// as the line it came in, so tests compare it with literal text (member order
// and number kinds included: 0.0 is not 0).
std::string show(const juce::var& value);

// The member names of a JSON object, in order.
std::vector<std::string> memberNames(const juce::var& value);

// Ends the session (closing standard input unless `closeInput` is false) and
// expects exit status 0 with the result {"ok": true, "engine": "stopped"}.
HostRun expectStopped(LiveJob& host, bool closeInput = true, double seconds = 60.0);

// Matches "levels" events that pass `test`.
LiveJob::Match levelsWhere(std::function<bool(const juce::var&)> test);
// Left peak of a track, and of the master, in a "levels" event.
double trackPeak(const juce::var& levels, int track = 0);
double masterPeak(const juce::var& levels);
// The next "levels" event whose track's left peak is within 0.01 of `value`
// (peaks of blocks that have not run yet read 0, so one event alone proves
// nothing under load); void when none comes within 15 s.
juce::var levelsNear(LiveJob& host, int track, double value);

// The test effect module, loaded in this process under `slot`.
std::string testEffectSlot(const std::string& slot, const std::string& extra = "");
} // namespace vorn::test

namespace vorn::test
{
// vorn_jack_record on a jackd server: records every other client's output
// for `seconds`, started and ready when the constructor returns.
class JackRecording
{
public:
    JackRecording(const std::string& server, double seconds, std::filesystem::path file);
    ~JackRecording();
    JackRecording(const JackRecording&) = delete;
    JackRecording& operator=(const JackRecording&) = delete;

    bool ready() const { return started; }
    // Waits for the recorder to end; the left channel of what it recorded.
    std::vector<float> left();

private:
    std::filesystem::path file;
    int child = -1;
    bool started = false;
};
} // namespace vorn::test
