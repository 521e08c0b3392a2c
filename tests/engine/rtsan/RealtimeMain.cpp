// Renders a mix with clips, buses, sends, automation and built-in effects,
// and an instrument track looping over held notes, through the engine's
// block procedure under the real-time sanitizer, with worker threads
// rendering the tracks that are independent of the others. Any
// allocation, blocking lock or system call on that path aborts the program.
// With "--violate" it allocates inside a real-time function instead, to show
// that the sanitizer is active. A sandboxed slot is served by this same
// program started as a pass-through sandbox child (the client starts its own
// executable), so the parent's side of the block exchange runs in the
// checked callback.
#include "RealtimeViolation.h"
#include "app/OutputLines.h"
#include "engine/Engine.h"
#include "realtime/Clocks.h"
#include "engine/Mix.h"
#include "sandbox/protocol/SharedObjects.h"
#include "session/SandboxedSlot.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using vorn::Engine;

std::shared_ptr<vorn::EngineAsset> asset(int channels, int frames)
{
    auto made = std::make_shared<vorn::EngineAsset>();
    made->channels = channels;
    made->frames = frames;
    made->samples.resize(static_cast<std::size_t>(channels * frames));
    for (std::size_t i = 0; i < made->samples.size(); ++i)
        made->samples[i] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i * (i % 7 + 1))));
    return made;
}

std::string mixDocument(double eqGain, double reverbMix)
{
    const std::string eq = R"({"fx": "eq", "slot": "eq", "params": {"lowGain": )" + std::to_string(eqGain) +
                           R"(, "lowFreq": 200, "mid1Gain": 3, "mid1Freq": 1000, "mid1Q": 1}})";
    return R"({"sampleRate": 44100, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
      "tempoMap": {"tempos": [[0, 120, 0], [48000, 90, 2]], "meters": [[0, 3, 4]]},
      "tracks": [
        {"id": 1, "clips": [{"asset": 1, "start": 100, "offset": 0, "length": 40000, "fadeIn": 500, "fadeOut": 900, "gain": 0.8}],
         "gain": 1, "pan": 0, "audible": true, "key": true,
         "automation": {"gain": [0, 1, 0.5, 2], "pan": [-1, 1, 0]},
         "chain": [)" + eq + R"(],
         "sends": [{"to": 2, "level": 0.5, "pre": true}, {"to": 3, "level": 0.25}]},
        {"id": 2, "clips": [{"asset": 2, "start": 0, "offset": 10, "length": 30000, "fadeIn": 0, "fadeOut": 100, "gain": 1}],
         "gain": 0.7, "pan": 0.3, "audible": true, "output": 2,
         "chain": [{"fx": "compressor", "slot": "comp", "params": {"threshold": -20, "ratio": 4, "attack": 5, "release": 50}, "key": 0},
                   {"fx": "delay", "slot": "delay", "params": {"time": 120, "feedback": 40, "mix": 30},
                    "automation": [{"param": "feedback", "values": [10, 60, 20, 70, 30]}]}]},
        {"id": 3, "gain": 0.9, "pan": -0.2, "audible": true, "bus": true, "output": 3,
         "chain": [{"fx": "reverb", "slot": "verb", "params": {"size": 60, "damping": 40, "width": 100, "mix": )" +
           std::to_string(reverbMix) + R"(}}]},
        {"id": 4, "gain": 1, "pan": 0, "audible": false, "bus": true,
         "sends": [], "chain": [{"fx": "limiter", "slot": "busLimit", "params": {"gain": 3, "ceiling": -1, "release": 80}}]},
        {"id": 5, "gain": 1, "pan": 0, "audible": true, "bus": true},
        {"id": 6, "clips": [{"asset": 1, "start": 0, "offset": 0, "length": 48000, "fadeIn": 100, "fadeOut": 100, "gain": 0.5}],
         "gain": 0.6, "pan": -0.5, "audible": true,
         "chain": [{"fx": "chorus", "slot": "chorus6", "params": {"rate": 1, "depth": 50, "mix": 50}}]},
        {"id": 7, "clips": [{"asset": 2, "start": 200, "offset": 0, "length": 30000, "fadeIn": 0, "fadeOut": 0, "gain": 0.7}],
         "gain": 0.6, "pan": 0.5, "audible": true, "automation": {"gain": [0, 1, 0.5]},
         "chain": [{"fx": "eq", "slot": "eq7", "params": {"highGain": -3}}]},
        {"id": 8, "clips": [{"asset": 1, "start": 50, "offset": 0, "length": 30000, "fadeIn": 0, "fadeOut": 0, "gain": 0.7}],
         "gain": 0.5, "pan": 0, "audible": true,
         "chain": [{"fx": "eq", "slot": "eq8", "params": {"highGain": 4}}]}
      ],
      "master": {"chain": [{"fx": "limiter", "slot": "master", "params": {"gain": 0, "ceiling": -0.3, "release": 60},
                            "automation": [{"param": "gain", "values": [0, 2, 4, 1]}]}],
                 "automation": {"gain": [1, 0.8, 1.2]}}})";
}

std::shared_ptr<const vorn::EngineMix> read(Engine& engine, const std::string& text)
{
    juce::StringArray missing;
    auto mix = vorn::readMix(engine, juce::JSON::parse(juce::String(text)), missing);
    if (!missing.isEmpty())
    {
        std::fprintf(stderr, "unresolved: %s\n", missing.joinIntoString(",").toRawUTF8());
        std::exit(2);
    }
    return mix;
}


// The child side of a sandbox that passes audio through unchanged: enough of
// the protocol for the parent's client, outside the sanitizer's checks.
int servePassThrough(const juce::var& request)
{
    using namespace vorn::sandbox;
    Region region(request["mapping"].toString(), false);
    Signal go(request["go"].toString(), false);
    Signal done(request["done"].toString(), false);
    auto& block = region.block();
    vorn::sandbox::say(juce::JSON::parse(R"({"event": "ready", "ok": true, "isInstrument": false, "name": "Pass",
        "parameters": [{"index": 0, "name": "Level", "value": 1.0, "label": ""}], "latency": 0,
        "wireVersion": )" + juce::String(static_cast<int>(kWireVersion)) + R"(, "keyInputs": )"
        + juce::String(request.hasProperty("key") ? 2 : 0) + "}"));

    std::atomic<bool> quit { false };
    std::thread([&quit] {
        std::string line;
        while (std::getline(std::cin, line) && line.find("\"quit\"") == std::string::npos)
        {
            // The engine waits for its "prepare" to be confirmed.
            const auto command = juce::JSON::parse(juce::String(line));
            if (command["cmd"].toString() == "prepare" && command.hasProperty("reply"))
                vorn::sandbox::say(juce::JSON::parse(R"({"ok": true, "reply": )" + command["reply"].toString() + "}"));
        }
        quit.store(true);
    }).detach();

    // Counted from the last block done: the parent may ask for its first
    // block before this loop starts, and waits for that answer.
    auto last = block.doneSeq.load();
    while (!quit.load())
    {
        go.waitUntil(vorn::monotonicIn(100));
        const auto seq = block.requestSeq.load();
        if (seq == last)
            continue;
        last = seq;
        block.doneSeq.exchange(seq);
        done.post();
    }
    return 0;
}

bool isSandboxRequest(const char* file)
{
    const auto request = juce::JSON::parse(juce::File(file));
    return request["action"].toString() == "sandbox";
}

// A track of its own beside the one under test, so that the two render in a batch.
const std::string beside =
    R"({"clips": [{"asset": 2, "start": 0, "offset": 0, "length": 40000, "fadeIn": 0, "fadeOut": 0, "gain": 0.5}],
        "gain": 0.5, "pan": 0, "audible": true, "chain": [{"fx": "eq", "slot": "eqBeside", "params": {"lowGain": 2}}]})";

void playLive(Engine& engine, int blocks)
{
    std::vector<float> left(512), right(512);
    float* outputs[] = { left.data(), right.data() };
    for (int b = 0; b < blocks; ++b)
        engine.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 512, {});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--violate") != 0 && isSandboxRequest(argv[1]))
        return servePassThrough(juce::JSON::parse(juce::File(argv[1])));
    if (vorn::test::violatedOnRequest(argc, argv))
        return 0;

    Engine engine;
    engine.deviceSampleRate = 48000.0;
    engine.useRenderThreads(3);
    engine.assets[1] = asset(2, 48000);
    engine.assets[2] = asset(3, 40000);
    engine.setMix(read(engine, mixDocument(2, 20)));
    engine.scopeSource.store(1);

    // Offline: the render loop drives the same block procedure.
    std::vector<float> left(30000), right(30000);
    engine.renderOffline(512, 30000, left.data(), right.data());

    // Live: transport requests, loops, panic, new parameters for running
    // effects, an effect lock held by the session, and the end of the mix.
    vorn::TransportRequest request;
    request.id = 1;
    request.playing = true;
    request.start = 20000;
    request.rate = 1.5;
    request.loop = true;
    request.loopStart = 10000;
    request.loopEnd = 30000;
    engine.requestTransport(request);
    engine.scopeSource.store(-1);
    playLive(engine, 40);

    engine.setMix(read(engine, mixDocument(-4, 45)));
    engine.panicRequest.store(true);
    playLive(engine, 10);

    auto queued = read(engine, mixDocument(1, 10));
    {
        // The audio thread's try-lock fails while the session holds the lock.
        const std::lock_guard<std::mutex> held(engine.effects.at("verb")->lock);
        engine.setMix(std::move(queued));
        playLive(engine, 4);
    }
    playLive(engine, 4);

    request.id = 2;
    request.loop = false;
    request.start = 90000;
    engine.requestTransport(request);
    playLive(engine, 60);
    const bool reachedEnd = engine.ended.load();

    request.id = 3;
    request.playing = false;
    engine.requestTransport(request);
    playLive(engine, 10);

    // A sandboxed slot with automation on a track: the client's block exchange
    // and its automation path run inside the checked callback.
    {
        // The pass-through child loads nothing: the reference names no plug-in.
        engine.putSlot("box", std::make_shared<vorn::SandboxedSlot>(vorn::PluginReference{}, 48000.0, 512));
    }
    engine.setMix(read(engine, std::string(R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
      "tracks": [{"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 40000, "fadeIn": 0, "fadeOut": 0, "gain": 1}],
                  "gain": 1, "pan": 0, "audible": true,
                  "chain": [{"vst": "box", "automation": [{"index": 0, "values": [0.2, 0.9, 0.4, 0.7]}]},
                            {"fx": "limiter", "slot": "boxLimit", "params": {"gain": 0, "ceiling": -1, "release": 50}}]},
                 )") + beside + R"(]})"));
    request.id = 4;
    request.playing = true;
    request.start = 0;
    request.loop = false;
    engine.requestTransport(request);
    engine.masterPeaks[0].store(0.0f);
    playLive(engine, 40);
    const bool sandboxAnswered = engine.masterPeaks[0].load() > 0.0f && !engine.slot("box")->failed();

    // A sandboxed slot with a key input listening to an earlier track: the
    // engine's key copy and the client's key channels run inside the checked
    // callback.
    engine.putSlot("keyed", std::make_shared<vorn::SandboxedSlot>(vorn::PluginReference{}, 48000.0, 512, true));
    engine.setMix(read(engine, R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
      "tracks": [{"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 40000, "fadeIn": 0, "fadeOut": 0, "gain": 1}],
                  "gain": 1, "pan": 0, "audible": false, "key": true},
                 {"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 40000, "fadeIn": 0, "fadeOut": 0, "gain": 1}],
                  "gain": 1, "pan": 0, "audible": true, "chain": [{"vst": "keyed", "key": 0}]}]})"));
    request.id = 41;
    engine.requestTransport(request);
    engine.masterPeaks[0].store(0.0f);
    playLive(engine, 40);
    const bool keyedAnswered = engine.masterPeaks[0].load() > 0.0f && !engine.slot("keyed")->failed();

    // An instrument track looping over notes held across the wrap, with
    // controllers and pitch bend before the loop: at the start and at every
    // wrap the track sends its all-notes-off, resets and the chased values.
    {
        auto slot = std::make_shared<vorn::SandboxedSlot>(vorn::PluginReference{}, 48000.0, 512);
        slot->isInstrument = true; // the pass-through child stands in for a synthesiser
        engine.putSlot("synth", std::move(slot));
    }
    engine.setMix(read(engine, std::string(R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
      "tracks": [{"gain": 1, "pan": 0, "audible": true, "chain": [{"vst": "synth"}],
                  "midi": [[100, 176, 7, 90], [200, 177, 10, 30], [300, 224, 0, 80], [400, 176, 7, 100],
                           [4000, 144, 60, 100], [9000, 128, 60, 0], [15000, 145, 64, 90], [15000, 177, 64, 127],
                           [16000, 225, 0, 20], [30000, 129, 64, 0], [30000, 177, 64, 0]]},
                 )") + beside + R"(]})"));
    request.id = 5;
    request.start = 1000;
    request.rate = 1.0;
    request.loop = true;
    request.loopStart = 2000;
    request.loopEnd = 20000;
    engine.requestTransport(request);
    playLive(engine, 1); // starts at 1000, chasing the values before it
    int wraps = 0;
    for (int b = 0; b < 140; ++b)
    {
        const double before = engine.publishedPosition.load();
        playLive(engine, 1);
        wraps += engine.publishedPosition.load() < before ? 1 : 0;
    }
    const bool instrumentLooped = wraps >= 3 && !engine.slot("synth")->failed();

    // A dense block: thousands of events at one sample and a chord of them
    // just before a loop's end, played over the wrap at twice the speed;
    // the track's MIDI is reserved before the mix or transport can need it.
    {
        std::string dense;
        for (int i = 0; i < 3000; ++i)
            dense += "[6000, 176, 1, " + std::to_string(i % 128) + "], ";
        for (int i = 0; i < 1000; ++i)
            dense += "[6900, 144, " + std::to_string(i % 128) + ", 100], ";
        dense += "[6950, 128, 60, 0]";
        engine.setMix(read(engine, R"({"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
          "tracks": [{"gain": 1, "pan": 0, "audible": true, "chain": [{"vst": "synth"}], "midi": [)" + dense + "]}, " +
                                            beside + "]}"));
    }
    request.id = 6;
    request.start = 5900;
    request.rate = 2.0;
    request.loopStart = 5990;
    request.loopEnd = 6960;
    engine.requestTransport(request);
    int denseWraps = 0;
    for (int b = 0; b < 12; ++b)
    {
        const double before = engine.publishedPosition.load();
        playLive(engine, 1);
        denseWraps += engine.publishedPosition.load() < before ? 1 : 0;
    }
    const bool denseLooped = denseWraps >= 2 && !engine.slot("synth")->failed();

    engine.setMix(nullptr);
    engine.releaseRetired(true);
    engine.slots.clear();
    std::printf("rendered; reached the end: %s, sandbox answered: %s, keyed sandbox answered: %s, instrument loop "
                "wraps: %d, dense wraps: %d, peak %.3f\n",
                reachedEnd ? "yes" : "no", sandboxAnswered ? "yes" : "no", keyedAnswered ? "yes" : "no", wraps,
                denseWraps, engine.masterPeaks[0].load());
    return reachedEnd && sandboxAnswered && keyedAnswered && instrumentLooped && denseLooped ? 0 : 3;
}
