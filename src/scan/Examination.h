#pragma once
// One module examined in a child process: another run of this program with
// an "inspect" request for it, in a process group of its own with no
// descriptor of this process but standard error, ended with every helper it
// started when its time runs out. Main thread.
#include "app/Json.h"
#include "scan/Modules.h"
#include "sandbox/parent/Child.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace vorn::scan
{
class Examination
{
public:
    // Starts the child; a child that cannot be started makes an examination
    // that is finished at once, reporting the failure as a crash.
    Examination(const Module& module, std::chrono::steady_clock::time_point deadline);
    // Ends the child's process group if it still runs; removes the request file.
    ~Examination();
    Examination(const Examination&) = delete;
    Examination& operator=(const Examination&) = delete;

    // The descriptors to wait on: its output, and one that becomes readable
    // when it ends (-1 when absent or once finished).
    int output() const { return finished ? -1 : child.fromChild; }
    int ending() const { return finished ? -1 : endWatch; }
    std::chrono::steady_clock::time_point deadline() const { return due; }

    // Reads what the child wrote and looks whether it ended or its time ran
    // out; true once finished.
    bool advance();
    bool isFinished() const { return finished; }

    // The module report: {"format", "outcome", then "plugins", "error",
    // "signal" or "exitStatus" as the outcome has them}. Once finished.
    const juce::var& report() const { return result; }
    const Module& module() const { return examined; }

private:
    void readAvailable();
    void finish(bool timedOut);

    Module examined;
    std::chrono::steady_clock::time_point due;
    std::filesystem::path requestFile;
    sandbox::Child child;
    int endWatch = -1; // a process descriptor of the child
    std::string written; // the child's standard output: its result line
    bool finished = false;
    juce::var result;
};

// The "plugins" of a module report from an "inspect" reply: each plug-in's
// members but its parameter list.
juce::var scannedPlugins(const juce::var& inspectReply);
} // namespace vorn::scan
