#pragma once
// The real display and audio device the live tests run against (an Xvfb
// display and a jackd dummy server at 48 kHz, started by the suite's CTest
// fixture), and the tools that drive them: closing windows as a window
// manager does and recording what reached the audio device.
#include "LiveJob.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test
{
using Environment = std::vector<std::pair<std::string, std::string>>;

// DISPLAY of the test display (always the first entry of liveOptions()).
Environment displayEnvironment();
// HOME, JACK_DEFAULT_SERVER and JACK_NO_START_SERVER of the test audio device.
Environment audioEnvironment();
// A DISPLAY value where no X server listens.
inline const std::string noDisplay = ":4242";
// Both, plus `extra`.
HostOptions liveOptions(const Environment& extra = {});

// Waits up to `seconds` for a mapped window whose title contains `title`;
// returns its size as "<width>x<height>", or "" when none appeared. With
// `size` given, waits until the window has that size (a plug-in's view may
// size its window only after it is shown) and returns the last size seen.
std::string waitForWindow(const std::string& title, double seconds, const std::string& size = "");
// Sends WM_DELETE_WINDOW to the windows whose title contains `title`.
bool closeWindow(const std::string& title);

// Runs the binary on `requestJson` and, once a window titled `title` shows
// (and has the size `size`, when given), closes it as a window manager
// would. Gives the run and the window's size ("" when no window showed).
std::pair<HostRun, std::string> runAndCloseWindow(const std::filesystem::path& folder, const std::string& requestJson,
                                                  const std::string& title, const HostOptions& options,
                                                  const std::string& size = "");

// Records what other clients play on the test audio device.
class DeviceRecording
{
public:
    // Starts recording `seconds` into `file`; returns once the recorder is ready.
    DeviceRecording(const std::filesystem::path& file, double seconds);
    ~DeviceRecording();
    // Waits for the recording to end; interleaved stereo frames.
    std::vector<float> finish();

private:
    std::filesystem::path file;
    FILE* recorder = nullptr;
};
} // namespace vorn::test
