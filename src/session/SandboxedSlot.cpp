/*
 * Adapts one sandbox client to the slot interface the engine and session use. Audio calls pass
 * straight to the client, while commands that need an answer are posted with an id and a deadline
 * and kept in a waiting list. The session must keep calling deliverEvents, which hands out events,
 * matches replies to waiting commands and runs their callbacks; nothing else completes them before
 * destruction. Callbacks reach the client through this object, so it has to outlive them, and a
 * reply that never came reaches them as a void value.
 */
#include "session/SandboxedSlot.h"

#include "app/Fields.h"
#include "hosting/ParameterLookup.h"
#include "sandbox/parent/Client.h"

#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int stateSaveTimeoutMs = 30000;
constexpr int editorTimeoutMs = 30000;
constexpr int parameterTimeoutMs = 30000;
const char* const savingState = "saving its state";
} // namespace

SandboxedSlot::SandboxedSlot(const PluginReference& plugin, double sampleRate, int blockSize, bool key)
    : proxy(std::make_unique<sandbox::Client>(plugin, sampleRate, blockSize, key))
{
    isInstrument = proxy->isInstrument;
    hasKeyInput = proxy->keyInputs > 0;
}

SandboxedSlot::SandboxedSlot(std::unique_ptr<sandbox::Client> loaded) : proxy(std::move(loaded))
{
    isInstrument = proxy->isInstrument;
    hasKeyInput = proxy->keyInputs > 0;
}

SandboxedSlot::~SandboxedSlot()
{
    // Every command waiting for the sandbox is answered, as if it had not replied.
    auto waiting = std::move(awaited);
    // Runs in the destructor's body, while `proxy` and the other members still exist, because the
    // callbacks use them through `this`. The list is emptied first, so a callback that awaits
    // again does not change the one being walked.
    awaited.clear();
    for (auto& entry : waiting)
        entry.done({});
}

void SandboxedSlot::prepare(double sampleRate, int maxBlock)
{
    proxy->prepare(sampleRate, maxBlock);
}

void SandboxedSlot::release()
{
    proxy->release();
}

void SandboxedSlot::runOffline(bool offline, std::chrono::milliseconds stallLimit)
{
    proxy->runOffline(offline, stallLimit);
}

bool SandboxedSlot::stalled() const
{
    return proxy->stalled.load();
}

void SandboxedSlot::automate(int index, float value) VORN_NONBLOCKING
{
    // Travels with the next block the sandbox processes.
    proxy->automate(index, value);
}

void SandboxedSlot::process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                            const juce::AudioPlayHead::PositionInfo& position, double sampleRate,
                            std::chrono::steady_clock::time_point answerBy, KeyChannels key) VORN_NONBLOCKING
{
    // A sandbox that is switched off here fails the slot through its own flag.
    proxy->process(buffer, midi, position, sampleRate, answerBy, key);
}

int SandboxedSlot::latency() const
{
    return proxy->latencySamples();
}

void SandboxedSlot::setParameter(const juce::var& command, Saved done)
{
    // A command with neither "id", "name" nor "text" addresses the parameter by plain index and
    // skips the lookup in the reported list. Like a numeric setting by key, it is sent without
    // awaiting a reply, so `done` is not called.
    if (!has(command, "id") && !has(command, "name") && !has(command, "text"))
    {
        const auto value = static_cast<float>(number(command, "value", 0.0, 1.0));
        const auto index = integer(command, "index", 0, 1000000);
        proxy->setParameter(static_cast<int>(index), value);
        return;
    }
    const auto setting = readParameterSetting(command);
    const int index = parameterIndex(setting.key);
    if (!setting.text)
    {
        proxy->setParameter(index, setting.value);
        return;
    }
    // Only the plug-in can read its text.
    auto arguments = object({ { "index", index }, { "text", *setting.text } });
    // Success does not run `done`; it only records the value the plug-in made of the text, taken
    // from entry `index` of the parameters in the reply. A void reply has no "error", so a timeout
    // ends in the general message.
    await("param", arguments, parameterTimeoutMs, [this, index, done = std::move(done)](const juce::var& answer) {
        if (answer.isObject() && answer["ok"] == juce::var(true))
        {
            proxy->noteParameter(index, static_cast<float>(static_cast<double>(answer["parameters"][index]["value"])));
            return;
        }
        const auto error = answer["error"].toString();
        done({}, error.isNotEmpty() ? error : "The plugin's sandbox did not set the parameter");
    });
}

void SandboxedSlot::setProgram(const juce::var& command, Saved done)
{
    auto arguments = object({ { "program", programChoiceJson(readProgramChoice(command)) } });
    await("program", arguments, parameterTimeoutMs, [this, done = std::move(done)](const juce::var& answer) {
        // Done before the reply is looked at, so it also happens after a refusal or a timeout,
        // when the program may have changed without the parent hearing of it.
        proxy->forgetParameterValues();
        if (answer.isObject() && answer["ok"] == juce::var(true))
        {
            done(object({ { "parameters", answer["parameters"] } }), {});
            return;
        }
        const auto error = answer["error"].toString();
        done({}, error.isNotEmpty() ? error : "The plugin's sandbox did not change its program");
    });
}

int SandboxedSlot::parameterIndex(const ParameterKey& key)
{
    return findParameterInReports(proxy->parameters, key);
}

void SandboxedSlot::saveState(const juce::var& command, Saved saved)
{
    if (failed())
    {
        saved(object({ { "skipped", true } }), {});
        return;
    }
    // Resolved here, where the command was read: the sandbox's working folder is not the parent's business.
    const auto target = juce::String::fromUTF8(path(text(command, "path")).string().c_str());
    // What a report says while the child takes its time.
    const char* before = proxy->doing.exchange(savingState);
    auto arguments = object({ { "path", target } });
    if (readStateFormat(command) == StateFormat::vstpreset)
        arguments.getDynamicObject()->setProperty("format", "vstpreset");
    await("saveState", arguments, stateSaveTimeoutMs,
          [this, before, saved = std::move(saved)](const juce::var& answer) {
              // Puts the earlier activity back only if `doing` still holds this very pointer. If
              // something else replaced it during the save, the exchange fails and the newer text
              // stays. The comparison is by address, which is why `savingState` is one shared
              // constant.
              auto expected = savingState;
              proxy->doing.compare_exchange_strong(expected, before);
              if (answer.isObject() && answer["ok"] == juce::var(true))
              {
                  saved(object({ { "parameters", answer["parameters"] } }), {});
                  return;
              }
              const auto error = answer["error"].toString();
              saved({}, error.isNotEmpty() ? error : "The plugin's sandbox did not save its state");
          });
}

void SandboxedSlot::openEditor(EditorClosed closed, EditorAnswer shown)
{
    // Stored before the request goes out, so an "editorClosed" event finds its callback even when
    // it is delivered in the same pass as the reply.
    editorClosed = std::move(closed);
    await("editor", object({}), editorTimeoutMs, [this, shown = std::move(shown)](const juce::var& reply) {
        if (reply.isObject() && reply["ok"] == juce::var(true))
        {
            shown({ static_cast<bool>(reply["opened"]), static_cast<int>(reply["width"]),
                    static_cast<int>(reply["height"]), {} });
            return;
        }
        // Without a window the flag must not stay set, or closeEditorAsUser would report a close
        // that has nothing to act on.
        proxy->editorOpen.store(false);
        const auto error = reply["error"].toString();
        shown({ false, 0, 0, error.isNotEmpty() ? error : "The plugin's sandbox did not open its window" });
    });
}

void SandboxedSlot::closeEditor()
{
    proxy->send(object({ { "cmd", "closeEditor" } }));
}

bool SandboxedSlot::closeEditorAsUser()
{
    // False tells the caller that no request was sent, because no editor is open or the child is
    // gone.
    if (!proxy->editorOpen.load() || proxy->dead.load())
        return false;
    proxy->send(object({ { "cmd", "closeEditor" }, { "asUser", true } }));
    return true;
}

void SandboxedSlot::await(const juce::String& command, const juce::var& arguments, int timeoutMs,
                          std::function<void(const juce::var& reply)> done)
{
    // The id returned by the post is the only link between this entry and its reply. The deadline
    // counts from here, not from when the child starts on the command.
    const auto id = proxy->post(command, arguments);
    awaited.push_back({ id, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), std::move(done) });
}

void SandboxedSlot::deliverEvents()
{
    for (auto& message : proxy->takeEvents())
        if (message["event"].toString() == "editorClosed" && editorClosed)
            editorClosed(message["parameters"]);

    // Taken out first: a callback may await again.
    std::vector<std::pair<std::function<void(const juce::var&)>, juce::var>> finished;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = awaited.begin(); it != awaited.end();)
    {
        bool ended = false;
        auto reply = proxy->takeReply(it->id, ended);
        // An entry stays only while it has no reply, its reply can still come and its time is not
        // up. With a 30000 ms limit, a pass at 29999 ms keeps it and one at 30000 ms ends it with
        // a void reply. The reply is fetched before the clock is compared, so one that is already
        // there counts even after the deadline.
        if (reply.isVoid() && !ended && now < it->giveUpAt)
        {
            ++it;
            continue;
        }
        finished.emplace_back(std::move(it->done), std::move(reply));
        it = awaited.erase(it);
    }
    for (auto& [done, reply] : finished)
        done(reply);
}

bool SandboxedSlot::failed() const VORN_NONBLOCKING
{
    return proxy->dead.load();
}

juce::var SandboxedSlot::failureReport()
{
    // The first call uses up the report whatever the slot's state, so ask only after failed() has
    // turned true; later calls return void.
    if (reported)
        return {};
    reported = true;
    return proxy->report();
}
} // namespace vorn
