/*
 * Renders the current mix to a file on a separate thread, borrowing the session's engine
 * meanwhile. Starting checks the request, takes the engine off the device, swaps in a private mix
 * and launches the thread; the render reports through atomics, and the session loop polls these to
 * emit progress. Once the finished flag is seen, the main thread joins the render, restores the
 * live state in the engine, commits or drops the file and answers the command. Engine state is
 * swapped only before the thread starts and after it has been joined, which is what keeps the two
 * threads apart.
 */
#include "session/SessionBounce.h"

#include "app/Fields.h"
#include "app/OutputFile.h"
#include "app/OutputLines.h"
#include "engine/Bounce.h"
#include "engine/Mix.h"
#include "session/Answers.h"
#include "session/Session.h"

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vorn
{
namespace
{
constexpr auto progressInterval = std::chrono::milliseconds(100);

// The message of a slot of the mix that failed, or empty.
juce::String slotFailure(const EngineMix& mix, const std::map<const EngineSlot*, juce::String>& names,
                         std::chrono::milliseconds stallLimit)
{
    // Returns at the first failed slot in the mix's own order, so several failures give one
    // message. A slot without an entry in `names` is reported as "?".
    for (const auto& entry : mix.slotLatencies)
    {
        if (!entry.slot->failed())
            continue;
        const auto found = names.find(entry.slot.get());
        return slotFailedDuringBounce(found != names.end() ? found->second : juce::String("?"), *entry.slot,
                                      stallLimit);
    }
    return {};
}
} // namespace

// All that one bounce owns, kept at a fixed address because the render thread holds a raw pointer
// to it. While that thread runs, the main thread touches only the atomics and `lastProgress`; the
// plain results are read after the join.
struct SessionBounce::Run
{
    juce::var command;
    BounceRequest request;
    std::shared_ptr<const EngineMix> mix;
    std::map<const EngineSlot*, juce::String> slotNames;
    std::unique_ptr<OutputFile> output;
    std::thread thread;
    std::atomic<bool> cancelAsked { false };
    std::atomic<std::int64_t> done { 0 };
    std::atomic<std::int64_t> total { 0 };
    std::atomic<bool> finished { false };
    // Written by the render thread before `finished`.
    std::int64_t frames = 0;
    juce::String error;
    std::chrono::steady_clock::time_point lastProgress;
    // What plays live, put back once the render has ended.
    std::shared_ptr<const EngineMix> liveMix;
    std::map<juce::String, std::shared_ptr<EngineFx>> liveEffects;
    std::map<Engine::DelayKey, std::shared_ptr<DelayLine>> liveDelays;
    double deviceRate = 0.0;

    // The render's own snapshot, read from the last mix document at the
    // mix's rate: fresh effect and delay states, so a bounce does not depend
    // on what played before, with the values the live effects have now.
    void readOwnMix(Session& session)
    {
        // Emptying the engine's effect and delay maps before the read makes readMix build new
        // states instead of finding the live ones. Everything needed to undo this is saved before
        // readMix can throw, so putLiveMixBack works after a failure too. The device rate is
        // replaced for the read, so a mix made at 48000 is read again at 48000 whatever the device
        // now runs at.
        auto& engine = session.engine;
        liveMix = engine.currentMix();
        liveEffects = std::exchange(engine.effects, {});
        liveDelays = std::exchange(engine.delays, {});
        deviceRate = engine.deviceSampleRate;
        engine.deviceSampleRate = liveMix->sampleRate;
        juce::StringArray missing;
        std::shared_ptr<const EngineMix> own = readMix(engine, session.mixJson, missing);
        for (auto& [name, entry] : engine.effects)
        {
            const auto live = liveEffects.find(name);
            if (live == liveEffects.end() || live->second == nullptr || live->second->type != entry->type)
                continue;
            auto& from = *live->second;
            const std::lock_guard<std::mutex> guard(from.lock);
            // Values still waiting to be applied are the newest the user set, so they win over the
            // base values, and the tempo is chosen the same way. Both are read under the live
            // effect's lock.
            const auto& values = from.pending.load() ? from.pendingValues : from.baseValues;
            const double tempo = from.pending.load() ? from.pendingTempo : from.tempo;
            entry->effect->setParams(values, tempo);
            entry->baseValues = values;
            entry->appliedValues = values;
            entry->tempo = tempo;
        }
        engine.setMix(own);
        mix = std::move(own);
    }

    void putLiveMixBack(Engine& engine)
    {
        engine.effects = std::move(liveEffects);
        engine.delays = std::move(liveDelays);
        engine.deviceSampleRate = deviceRate;
        engine.setMix(liveMix);
    }

    void render(Engine& engine)
    {
        try
        {
            frames = renderBounce(engine, *mix, request, *output, [this](std::int64_t at, std::int64_t of) {
                // Throwing is how the callback stops the render: the exception leaves renderBounce
                // and its text becomes `error`. A cancel therefore takes effect at the next
                // callback, and it is tested before slot failures, so "Cancelled" wins when both
                // hold.
                if (cancelAsked.load())
                    throw std::runtime_error("Cancelled");
                const auto failure = slotFailure(*mix, slotNames, request.stallLimit);
                if (failure.isNotEmpty())
                    throw std::runtime_error(failure.toStdString());
                total.store(of);
                done.store(at);
            });
            // A slot that failed in the last block.
            error = slotFailure(*mix, slotNames, request.stallLimit);
        }
        catch (const std::bad_alloc&)
        {
            error = "Not enough memory for the bounce";
        }
        catch (const std::exception& failure)
        {
            error = juce::String::fromUTF8(failure.what());
        }
        // Must stay the last step: once the main thread sees the flag, it relies on `frames` and
        // `error` being complete.
        finished.store(true);
    }

    void progress(std::int64_t at)
    {
        lastProgress = std::chrono::steady_clock::now();
        emit(object({ { "event", "progress" },
                      { "done", static_cast<juce::int64>(at) },
                      { "total", static_cast<juce::int64>(total.load()) } }));
    }
};

SessionBounce::SessionBounce() = default;

SessionBounce::~SessionBounce()
{
    if (run != nullptr && run->thread.joinable())
    {
        run->cancelAsked.store(true);
        run->thread.join();
    }
}

void SessionBounce::start(Session& session, const juce::var& command)
{
    // Whatever can be refused is checked before the audio callback is removed, so an exception up
    // to there leaves engine and device untouched. Until `run` is set, the new Run is local and is
    // destroyed with the exception.
    auto& engine = session.engine;
    auto next = std::make_unique<Run>();
    next->command = command;
    next->request = readBounceRequest(command);
    next->mix = engine.currentMix();
    require(next->mix != nullptr && session.mixJson.isObject(), "No mix to bounce: send a \"mix\" first");
    if (!session.mixMissing.isEmpty())
        throw std::runtime_error(("The mix misses assets or plugins: " + session.mixMissing.joinIntoString(", ")).toStdString());
    next->total.store(bounceFrames(next->request, *next->mix));
    for (const auto& [name, entry] : engine.allSlots())
        next->slotNames.emplace(entry.get(), name);
    const auto failed = slotFailure(*next->mix, next->slotNames, next->request.stallLimit);
    if (failed.isNotEmpty())
        throw std::runtime_error((failed.replace("during the bounce", "before the bounce") + ": load it again").toStdString());
    next->output = std::make_unique<OutputFile>(next->request.outputPath, "outputPath must be a regular file",
                                                "Output write failed");

    // From here no device block runs until the engine is its callback again.
    session.devices.removeAudioCallback(&engine);
    try
    {
        next->readOwnMix(session);
    }
    catch (...)
    {
        next->putLiveMixBack(engine);
        session.devices.addAudioCallback(&engine);
        throw;
    }
    engine.runSlotsOffline(true, next->request.stallLimit);
    engine.beginOffline(static_cast<double>(next->request.from));
    next->progress(0);
    // The pointer stays valid when ownership moves to `run`, since moving a unique_ptr does not
    // move the object. `run` is set before the thread exists, so the thread's handle has its
    // owner.
    auto* const started = next.get();
    run = std::move(next);
    run->thread = std::thread([started, &engine] { started->render(engine); });
}

void SessionBounce::cancel()
{
    if (run != nullptr)
        run->cancelAsked.store(true);
}

bool SessionBounce::follow(Session& session)
{
    if (run == nullptr)
        return false;
    if (!run->finished.load())
    {
        const auto at = run->done.load();
        // Limits the events, not the polling: with the last one at 0 ms, calls at 40 and 80 ms
        // emit nothing and one at 120 ms does.
        if (std::chrono::steady_clock::now() - run->lastProgress >= progressInterval)
            run->progress(at);
        return false;
    }
    if (run->thread.joinable())
        run->thread.join();
    // Leaves `run` null, so running() is already false when the answer goes out.
    const auto ended = std::move(run);

    auto& engine = session.engine;
    // Undoes the start with the device still detached; the callback is added last, so the first
    // live block meets the restored mix and slots.
    engine.runSlotsOffline(false, {});
    engine.endOffline();
    ended->putLiveMixBack(engine);
    session.devices.addAudioCallback(&engine);

    auto error = ended->error;
    if (error.isEmpty())
    {
        try
        {
            ended->output->commit("Output write failed");
        }
        catch (const std::exception& failure)
        {
            error = juce::String::fromUTF8(failure.what());
        }
    }
    // The partial file goes before the answer.
    ended->output.reset();
    if (error.isNotEmpty())
    {
        emit(failureAnswer(ended->command, error));
        return true;
    }
    // Closes the progress at done equal to total, which the time limit above may have held back.
    ended->progress(ended->total.load());
    emit(successReply(ended->command, object({ { "frames", static_cast<juce::int64>(ended->frames) } })));
    return true;
}

void SessionBounce::end(Session& session)
{
    if (run == nullptr)
        return;
    run->cancelAsked.store(true);
    // Joining first guarantees that follow finds `finished` set and completes the bounce in this
    // one call. A render that got past its last callback before the cancel is still answered as a
    // success.
    run->thread.join();
    follow(session);
}
} // namespace vorn
