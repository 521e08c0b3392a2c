#pragma once
// Progress lines and cancelling for a one-shot job that works through a
// known amount of work: frames ("render", "fxtest", "mixtest"), modules
// ("scan").
//
// With "progress": true in the request the job writes
// "@@vorn {"event": "progress", "done": d, "total": t}" lines, at most about
// ten a second, and the last one, at the total, just before its result line;
// it then also reads standard input, where a line "cancel" ends it. Without
// the member nothing is written and standard input is not read.
//
// Either way SIGTERM, SIGINT or SIGHUP end the job at its next step: the
// step throws "Cancelled", so the output file the job was writing is
// removed by its own clean-up and the previous output stays as it was.
//
// All calls on the job's own thread.
#include "app/Json.h"

#include <chrono>
#include <cstdint>

namespace vorn
{
class JobProgress
{
public:
    // Reads "progress" (a boolean when present) and starts watching the
    // termination signals, and, with progress, standard input.
    explicit JobProgress(const juce::var& request);
    JobProgress(const JobProgress&) = delete;
    JobProgress& operator=(const JobProgress&) = delete;

    bool reporting() const { return enabled; }

    // The work ahead: `total` frames. Throws "Cancelled" when asked to stop
    // already; with progress, writes the first line (done 0).
    void start(std::int64_t total);
    // Between two steps of the work: throws "Cancelled" when asked to stop;
    // with progress, writes a line when the last one is 100 ms old. `done`
    // may go back (a render that starts over); lines never do.
    void advance(std::int64_t done);
    // With progress, writes a line when the last one is 100 ms old; never
    // throws: for a job that looks at `cancelAsked` itself.
    void report(std::int64_t done);
    // Throws "Cancelled" when asked to stop; for the last moment before the
    // output replaces the previous one.
    void checkCancelled();
    // The work is complete: with progress, the last line, at the total.
    void finish();
    // True from the moment a termination signal or, with progress, a
    // "cancel" line came: for a job that keeps what it knows before it
    // ends with "Cancelled".
    bool cancelAsked();

private:
    void write(std::int64_t done);
    bool cancelLineArrived();

    bool enabled = false;
    bool cancelSeen = false;
    std::int64_t total = 0;
    std::int64_t written = -1; // the frames of the last line
    std::chrono::steady_clock::time_point lastLine;
    std::chrono::steady_clock::time_point lastInputCheck;
};
} // namespace vorn
