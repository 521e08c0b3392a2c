#pragma once
// The session's "mix" command when its mix needs new built-in effect
// instances: their sample lines (seconds of audio each) are made on a thread
// of their own while the session loop goes on with events, so a document
// with hundreds of delays holds no "pos" or "levels" back. Meanwhile the loop
// takes no further command lines (commands run in input order) and stores no
// finished slot load. Once the instances are made, the mix is completed on the
// main thread, published and the command answered.
//
// Main thread only; the making thread touches nothing but its draft.
#include <juce_core/juce_core.h>

#include <future>
#include <memory>

namespace vorn
{
struct Session;
struct MixDraft;

class MixBuild
{
public:
    MixBuild() = default;
    // A build still running is waited for and dropped.
    ~MixBuild();
    MixBuild(const MixBuild&) = delete;
    MixBuild& operator=(const MixBuild&) = delete;

    bool running() const { return draft != nullptr; }
    // Reads `command` as a mix document; throws what the reading finds.
    // A mix without new effect instances is published at once and its reply
    // members returned; otherwise the making starts and void is returned.
    juce::var start(Session& session, const juce::var& command);
    // Session loop: once the instances are made, publishes the mix and
    // answers the command. True on the call that did so.
    bool follow(Session& session);
    // The session ends at once ("quit", a signal): the making is waited for
    // and the command is left unanswered.
    void drop();

private:
    juce::var command;
    juce::StringArray missing;
    std::shared_ptr<MixDraft> draft;
    std::future<void> making;
};
} // namespace vorn
