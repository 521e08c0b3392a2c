/*
 * Runs one plug-in instance inside the engine's own process. loadInProcessSlot selects, creates
 * and configures the instance; the engine then prepares it and calls process and automate from its
 * real-time path. These paths tolerate a slot without an instance, while the command methods use
 * the instance unchecked and so need a loaded slot. Program changes, state saves and editor
 * openings call their callbacks before they return. The editor window belongs to the slot, and its
 * close callback leads back here to delete it.
 */
#include "session/InProcessSlot.h"

#include "app/Fields.h"
#include "hosting/AudioThreadCalls.h"
#include "hosting/AutomateParameter.h"
#include "hosting/ParameterEdit.h"
#include "hosting/ParameterLookup.h"
#include "hosting/Programs.h"
#include "hosting/PluginSettings.h"
#include "hosting/SelectedPlugin.h"
#include "live/EditorWindow.h"
#include "realtime/PluginCalls.h"

#include <algorithm>

namespace vorn
{
InProcessSlot::InProcessSlot() = default;

InProcessSlot::~InProcessSlot() = default;

void InProcessSlot::usePlayHead(juce::AudioPlayHead& playHead)
{
    if (instance != nullptr)
        instance->setPlayHead(&playHead);
}

void InProcessSlot::prepare(double sampleRate, int maxBlock)
{
    if (instance == nullptr)
        return;
    // The framework's stored rate and block size are set first, so a plug-in that asks for them
    // inside prepareToPlay gets the new values.
    instance->setRateAndBufferSizeDetails(sampleRate, maxBlock);
    instance->prepareToPlay(sampleRate, maxBlock);
}

void InProcessSlot::release()
{
    if (instance != nullptr)
        instance->releaseResources();
}

void InProcessSlot::runOffline(bool offline, std::chrono::milliseconds)
{
    if (instance != nullptr)
        instance->setNonRealtime(offline);
}

void InProcessSlot::automate(int index, float value) VORN_NONBLOCKING
{
    if (instance == nullptr)
        return;
    const auto& parameters = rt::parametersOf(*instance);
    // getUnchecked below relies on this test: with 10 parameters, indices 0 to 9 pass, while -1
    // and 10 are ignored.
    if (index < 0 || index >= parameters.size())
        return;
    automateParameter(*parameters.getUnchecked(index), value);
}

void InProcessSlot::process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                            const juce::AudioPlayHead::PositionInfo&, double,
                            std::chrono::steady_clock::time_point, KeyChannels key) VORN_NONBLOCKING
{
    // The plug-in reads the position through the engine's play head.
    if (instance == nullptr)
        return;
    auto& plugin = *instance;
    // A block that does not return normally sets `threw`, which failed() reads. Nothing resets it,
    // so the slot counts as failed for the rest of its life.
    if (!returnsNormally([&]() VORN_NONBLOCKING { processStereo(plugin, buses, buffer, midi, key); }))
        threw.store(true);
}

int InProcessSlot::latency() const
{
    if (instance == nullptr)
        return 0;
    // The reader is made at the end of loading; before that the framework's own figure is used.
    return latencyReader != nullptr ? latencyReader->current() : instance->getLatencySamples();
}

void InProcessSlot::setParameter(const juce::var& command, Saved)
{
    const auto setting = resolveSetting(*instance, readParameterSetting(command));
    editParameter(*instance->getParameters()[setting.index], setting.value);
}

void InProcessSlot::setProgram(const juce::var& command, Saved done)
{
    applyProgram(*instance, readProgramChoice(command));
    // One program can move many parameters, so the whole list is read after the change.
    done(object({ { "parameters", parameterList(*instance) } }), {});
}

void InProcessSlot::saveState(const juce::var& command, Saved saved)
{
    if (readStateFormat(command) == StateFormat::vstpreset)
        savePreset(*instance, text(command, "path"), "path");
    else
        vorn::saveState(*instance, text(command, "path"), "path");
    // Reached only after the write succeeded: if it throws, the exception leaves this method and
    // `saved` is not called.
    saved(object({ { "parameters", parameterList(*instance) } }), {});
}

int InProcessSlot::parameterIndex(const ParameterKey& key)
{
    return findParameter(*instance, key);
}

void InProcessSlot::openEditor(EditorClosed closed, EditorAnswer shown)
{
    if (editorWindow != nullptr)
    {
        // The open window is raised and keeps the callback it was made with; this call's `closed`
        // is dropped. The leading false marks a window that is not new.
        editorWindow->toFront(true);
        shown({ false, editorWindow->getWidth(), editorWindow->getHeight(), {} });
        return;
    }
    // Runs on the message thread after the close button: the slot may be gone.
    std::weak_ptr<InProcessSlot> weakSlot = weak_from_this();
    // The slot owns the window, so a shared pointer in the window's callback would make a cycle
    // that keeps both alive.
    editorWindow = std::make_unique<EditorWindow>(*instance, [weakSlot, closed = std::move(closed)] {
        // The locked pointer holds the slot and its instance until the parameters have been read.
        const auto slot = weakSlot.lock();
        if (slot == nullptr)
            return;
        slot->editorWindow.reset();
        closed(parameterList(*slot->instance));
    });
    shown({ true, editorWindow->getWidth(), editorWindow->getHeight(), {} });
}

void InProcessSlot::closeEditor()
{
    // Deletes the window directly instead of going through its close button; without a window this
    // does nothing.
    editorWindow.reset();
}

bool InProcessSlot::closeEditorAsUser()
{
    // A window already marked `closed` counts as not open, even while editorWindow still holds it.
    if (editorWindow == nullptr || editorWindow->closed)
        return false;
    editorWindow->closeButtonPressed();
    return true;
}

std::shared_ptr<InProcessSlot> loadInProcessSlot(const PluginReference& reference, double sampleRate, int maxBlock,
                                                 bool key)
{
    auto slot = std::make_shared<InProcessSlot>();
    slot->selection = std::make_shared<SelectedPlugin>(reference);
    const auto* description = slot->selection->choose(reference);
    slot->description = *description;
    slot->isInstrument = description->isInstrument;
    slot->instance = slot->selection->create(*description, sampleRate, maxBlock);
    loadSettings(*slot->instance, reference);
    // The layout is set after the saved settings are applied, so it acts on the plug-in in its
    // restored state.
    slot->buses = configureStereo(*slot->instance, description->isInstrument,
                                  {key, slot->selection->embeddedKeyChannels(*description)});
    // Follows the layout obtained, not the request: with `key` true but no key channels in the
    // result, this stays false.
    slot->hasKeyInput = slot->buses.keys > 0;
    slot->instance->setNonRealtime(false);
    // process hands over float buffers, so the instance must run in single precision.
    slot->instance->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    slot->latencyReader = std::make_unique<LatencyReader>(*slot->instance);
    return slot;
}
} // namespace vorn
