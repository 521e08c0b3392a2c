/*
 * Turns a mix document into the mix the engine plays, at once or in two stages. When new effects
 * are needed, start keeps the draft and a worker fills it; follow polls without blocking, then
 * completes and publishes on the caller's thread. A held draft is what marks a build as running.
 */
#include "session/MixBuild.h"

#include "app/Fields.h"
#include "app/OutputLines.h"
#include "engine/Mix.h"
#include "session/Answers.h"
#include "session/Session.h"

#include <chrono>

namespace vorn
{
namespace
{
// Publishes a completed mix as the session's and returns the reply's members.
juce::var publish(Session& session, const juce::var& document, std::shared_ptr<EngineMix> mix,
                  const juce::StringArray& missing)
{
    // Read before the move, which leaves `mix` empty.
    const auto latency = mix->latency;
    session.engine.setMix(std::move(mix));
    session.mixJson = document;
    session.mixMissing = missing;
    return object({ { "missing", missing.size() }, { "latency", latency } });
}
} // namespace

MixBuild::~MixBuild()
{
    drop();
}

juce::var MixBuild::start(Session& session, const juce::var& document)
{
    juce::StringArray found;
    auto drafted = draftMix(session.engine, document, found);
    if (!hasNewEffects(*drafted))
        return publish(session, document, completeMix(session.engine, *drafted), found);
    command = document;
    missing = found;
    draft = std::move(drafted);
    // The worker shares ownership of the draft, which follow must not touch until the future is
    // ready.
    making = std::async(std::launch::async, [made = draft] {
        juce::Thread::setCurrentThreadName("vorn mix build");
        makeNewEffects(*made);
    });
    return {};
}

bool MixBuild::follow(Session& session)
{
    if (draft == nullptr || making.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    // Taken out before answering, so running() is already false even if the build failed.
    const auto document = std::move(command);
    const auto drafted = std::move(draft);
    command = juce::var();
    draft = nullptr;
    emit(answerWith(document, [&] {
        // Rethrows what the worker threw, before publish can replace the session's current mix.
        making.get();
        return publish(session, document, completeMix(session.engine, *drafted), missing);
    }));
    return true;
}

void MixBuild::drop()
{
    // Waiting on a future without a task is undefined, so an idle build skips it.
    if (making.valid())
        making.wait();
    making = {};
    draft = nullptr;
    command = juce::var();
}
} // namespace vorn
