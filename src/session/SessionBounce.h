#pragma once
// The session's "bounce" command: the current mix, with the session's own
// slots and effects, rendered offline into a file on a thread of its own
// while the session loop goes on. Meanwhile the device plays silence (the
// engine is not its callback), the loop writes "progress" events instead of
// "pos", "levels" and "load", and takes only "cancel" and "quit". Once the
// render ends, the slots are live again, the transport is where it was, the
// engine is the device's callback again and the command is answered.
//
// Main thread only; the render thread is this class's own.
#include <juce_core/juce_core.h>

#include <memory>

namespace vorn
{
struct Session;

class SessionBounce
{
public:
    SessionBounce();
    // A bounce still running is cancelled and waited for.
    ~SessionBounce();
    SessionBounce(const SessionBounce&) = delete;
    SessionBounce& operator=(const SessionBounce&) = delete;

    bool running() const { return run != nullptr; }
    // Starts a bounce of the playing mix; throws what keeps it from starting
    // (the session is then as before).
    void start(Session& session, const juce::var& command);
    // Asks the render to end at its next block; the command is answered
    // "Cancelled" and the previous output stays.
    void cancel();
    // Session loop: a "progress" event when one is due; once the render has
    // ended, the session put back and the command answered. True on the
    // call that did so.
    bool follow(Session& session);
    // The session ends: a running bounce is cancelled, waited for and answered.
    void end(Session& session);

private:
    struct Run;
    std::unique_ptr<Run> run;
};
} // namespace vorn
