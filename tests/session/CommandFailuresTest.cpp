// Every way a command line can fail, as rows: the command and the exact
// failure answer. One session runs them all and must keep playing.
#include "SessionHarness.h"

#include "SampleFiles.h"

namespace vorn::test
{
namespace
{
// One failing command and the text its answer must carry in "error".
struct FailureRow
{
    // The complete JSON object as sent, without a "reply" member: the test hands the tag to ask
    // separately.
    std::string command;
    // Compared exactly, so a reworded engine message needs the same change here. It is held as
    // plain text; quotes in it are escaped when the expected answer is built.
    std::string message;
};

// A mix command of `count` bus tracks, each feeding the next.
std::string chainedBuses(int count)
{
    // Track indices count from 0, so track 0 feeds track 1 and, with 16400 tracks, 16399 of them
    // are fed by another. At 128 KiB for each buffer that is 16399 / 8 = 2049.875 MiB, the 2049.9
    // in the expected message and just over the budget of 2048. Changing the count changes the
    // figures in that row.
    std::string tracks;
    for (int i = 0; i < count; ++i)
        tracks += (i == 0 ? "" : ",") + std::string(R"({"gain": 1, "pan": 0, "audible": true, "bus": true, "output": )") +
                  std::to_string(i + 1) + "}";
    // The tracks have no clips and the mix is 10 frames long, so the buses alone push it over the
    // budget.
    return R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 10, "tracks": [)" +
           tracks + "]}";
}

// The rows rely on what the test sets up first: short.raw in the folder, a plug-in loaded as
// "hosted" and a built-in effect in the slot "level". They rely as much on what must not exist: no
// slot "nothing", no file missing.raw and no open editor for "hosted". Without the first group
// many rows would fail earlier, with another message.
std::vector<FailureRow> failureRows(const TempDir& folder)
{
    // Nothing creates this file. The rows use its path for a plug-in, a state and a preset, and
    // each of the three has its own message.
    const auto missingFile = jsonString((folder / "missing.raw").string());
    // A plug-in that does exist, so that a slot row fails on the member it is about and not on its
    // path. The text is already quoted JSON, which is why the rows join it without adding quotes.
    const auto effect = jsonString(VORN_TEST_EFFECT_VST3);
    // Each row should break one rule, or show which of several is checked first: the bare "asset"
    // lacks more than its id, yet id is what the answer names, and a zero timeoutSeconds is
    // reported although "none.vst3" is no real plug-in. Many numbers sit just past a bound:
    // 1099511627777 is 2^40 + 1, 1125899906842625 is 2^50 + 1 and 1048577 is 2^20 + 1. A loop of
    // [500, 500] is refused like a reversed one, because it is empty.
    return {
        // Commands.
        { R"({"cmd": "nope"})", "Unknown engine command" },
        { R"({"cmd": ""})", "Unknown engine command" },
        { R"({"cmd": "PLAY", "from": 0})", "Unknown engine command" },
        { R"({"cmd": ["quit"]})", "Unknown engine command" },
        // Assets.
        { R"({"cmd": "asset"})", "Missing field: id" },
        { R"({"cmd": "asset", "id": -1})", "Out-of-range/nonfinite number: id" },
        { R"({"cmd": "asset", "id": 1099511627777})", "Out-of-range/nonfinite number: id" },
        { R"({"cmd": "asset", "id": 1.5})", "Expected integer: id" },
        { R"({"cmd": "asset", "id": "1"})", "Expected number: id" },
        { R"({"cmd": "asset", "id": 3, "channels": 2, "frames": 10})", "Missing field: path" },
        { R"({"cmd": "asset", "id": 3, "channels": 0, "frames": 10, "path": "x"})", "Out-of-range/nonfinite number: channels" },
        { R"({"cmd": "asset", "id": 3, "channels": 2, "frames": 10, "path": )" + jsonString((folder / "short.raw").string()) + "}",
          "Asset file size does not match" },
        { R"({"cmd": "dropAsset", "id": null})", "Expected number: id" },
        // Slots.
        { R"({"cmd": "slot", "slot": "a", "sandbox": false})", "Missing field: pluginPath" },
        { R"({"cmd": "slot", "slot": "a", "sandbox": false, "pluginPath": )" + missingFile + "}",
          "pluginPath must select an existing .vst3 file or bundle, or an .lv2 bundle" },
        { R"({"cmd": "slot", "sandbox": false, "pluginPath": )" + effect + "}", "Missing field: slot" },
        { R"({"cmd": "slot", "slot": "", "sandbox": false, "pluginPath": )" + effect + "}", "Expected nonempty string: slot" },
        { R"({"cmd": "slot", "slot": "a", "sandbox": false, "pluginPath": )" + effect + R"(, "identifier": "nope"})",
          "identifier does not match a description in selected .vst3" },
        { R"({"cmd": "slot", "slot": "a", "sandbox": false, "pluginPath": )" + effect + R"(, "parameters": [{"index": 99, "value": 0}]})",
          "Out-of-range/nonfinite number: index" },
        { R"({"cmd": "slot", "slot": "a", "sandbox": false, "pluginPath": )" + effect + R"(, "statePath": )" + missingFile + "}",
          "State file does not exist" },
        // Key inputs: the test effect has none, in this process or in a sandbox.
        { R"({"cmd": "slot", "slot": "a", "sandbox": false, "key": true, "pluginPath": )" + effect + "}",
          "Plugin has no side-chain input for a key" },
        { R"({"cmd": "slot", "slot": "a", "key": true, "pluginPath": )" + effect + "}",
          "Plugin has no side-chain input for a key" },
        { R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 10,
              "tracks": [{"gain": 1, "pan": 0, "audible": true, "key": true},
                         {"gain": 1, "pan": 0, "audible": true, "chain": [{"vst": "hosted", "key": 0}]}]})",
          R"(Slot "hosted" has no side-chain input: load a plug-in that has one with "key": true)" },
        // Mixes.
        { R"({"cmd": "mix"})", "Missing field: sampleRate" },
        { R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 10, "tracks": 5})", "Invalid tracks" },
        { R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 10,
              "tracks": [{"gain": 1, "pan": 0, "audible": true}, null]})", "Expected a JSON object: tracks[1]" },
        { R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 10,
              "tracks": [{"id": 7, "gain": 1, "pan": 0, "audible": true}, {"gain": 1, "pan": 0, "audible": true},
                         {"id": 7, "gain": 1, "pan": 0, "audible": true}]})", "Duplicate track id: 7" },
        { R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 10,
              "tracks": [{"gain": 1, "pan": 0, "audible": true, "chain": [{"fx": "nofx", "slot": "n"}]}]})", "Unknown built-in effect" },
        { chainedBuses(16400), "Mix needs 2049.9 MiB, more than its memory budget of 2048 MiB: bus and key buffers "
                               "take 2049.9 MiB (16399 buffers, the largest 128 KiB for the bus of track 1)" },
        // Transport.
        { R"({"cmd": "play"})", "Missing field: from" },
        { R"({"cmd": "play", "from": -1})", "Out-of-range/nonfinite number: from" },
        { R"({"cmd": "play", "from": 0, "rate": 10})", "Out-of-range/nonfinite number: rate" },
        { R"({"cmd": "play", "from": 0, "rate": 0.04})", "Out-of-range/nonfinite number: rate" },
        { R"({"cmd": "play", "from": 0, "seq": -1})", "Out-of-range/nonfinite number: seq" },
        { R"({"cmd": "play", "from": 0, "loop": ["a", "b"]})", "Expected number: loop" },
        { R"({"cmd": "play", "from": 0, "loop": [1000, 500]})", "Out-of-range/nonfinite number: loop" },
        { R"({"cmd": "play", "from": 0, "loop": [500, 500]})", "Out-of-range/nonfinite number: loop" },
        { R"({"cmd": "play", "from": 0, "loop": [-1, 500]})", "Out-of-range/nonfinite number: loop" },
        { R"({"cmd": "play", "from": 0, "loop": [0, 1e16]})", "Out-of-range/nonfinite number: loop" },
        { R"({"cmd": "stop", "seq": 1.5})", "Expected integer: seq" },
        { R"({"cmd": "stop", "seq": 1125899906842625})", "Out-of-range/nonfinite number: seq" },
        // Built-in effect parameters.
        { R"({"cmd": "fxParams"})", "Missing field: slot" },
        { R"({"cmd": "fxParams", "slot": "nothing"})", "Unknown effect slot" },
        { R"({"cmd": "fxParams", "slot": "hosted", "params": {}})", "Unknown effect slot" },
        { R"({"cmd": "fxParams", "slot": "level", "tempo": 0, "params": {}})", "Out-of-range/nonfinite number: tempo" },
        // Output gain, scope, panic.
        { R"({"cmd": "volume"})", "Missing field: value" },
        { R"({"cmd": "volume", "value": 4.5})", "Out-of-range/nonfinite number: value" },
        { R"({"cmd": "volume", "value": "1"})", "Expected number: value" },
        { R"({"cmd": "scope", "source": -3})", "Out-of-range/nonfinite number: source" },
        { R"({"cmd": "scope", "source": 1048577})", "Out-of-range/nonfinite number: source" },
        // Per-slot commands.
        { R"({"cmd": "param", "slot": "nothing", "index": 0, "value": 0})", "Unknown slot" },
        { R"({"cmd": "editor", "slot": "nothing"})", "Unknown slot" },
        { R"({"cmd": "saveState", "slot": "nothing", "path": "x"})", "Unknown slot" },
        { R"({"cmd": "closeEditor", "slot": "nothing"})", "Unknown slot" },
        { R"({"cmd": "closeEditor", "slot": "hosted"})", "The slot's editor window is not open" },
        { R"({"cmd": "slot", "slot": "box", "timeoutSeconds": 0, "pluginPath": "none.vst3"})", "Out-of-range/nonfinite number: timeoutSeconds" },
        { R"({"cmd": "param", "index": 0, "value": 0})", "Missing field: slot" },
        { R"({"cmd": "param", "slot": "hosted", "index": 8, "value": 0})", "Out-of-range/nonfinite number: index" },
        { R"({"cmd": "param", "slot": "hosted", "index": 0, "value": 1.5})", "Out-of-range/nonfinite number: value" },
        { R"({"cmd": "param", "slot": "hosted", "value": 0})", "Missing field: index" },
        { R"({"cmd": "param", "slot": "hosted", "name": "Nope", "value": 0})", R"(No parameter is named "Nope")" },
        { R"({"cmd": "param", "slot": "hosted", "id": "99", "value": 0})", R"(No parameter has the id "99")" },
        { R"({"cmd": "param", "slot": "hosted", "name": "Gain", "text": "loud"})", R"(Parameter "Gain" cannot take the text "loud")" },
        { R"({"cmd": "param", "slot": "hosted", "index": 0, "name": "Gain", "value": 0})",
          "A parameter is named by exactly one of index, id and name" },
        { R"({"cmd": "program", "slot": "nothing", "program": 0})", "Unknown slot" },
        { R"({"cmd": "program", "slot": "hosted"})", "Missing field: program" },
        { R"({"cmd": "program", "slot": "hosted", "program": 1})", "Out-of-range/nonfinite number: program" },
        { R"({"cmd": "program", "slot": "hosted", "program": "Hall"})", R"(No program is named "Hall")" },
        { R"({"cmd": "saveState", "slot": "hosted", "path": "x", "format": "fxp"})", R"(format must be "state" or "vstpreset")" },
        { R"({"cmd": "slot", "slot": "a", "sandbox": false, "pluginPath": )" + effect + R"(, "parameters": [{"name": "Gain", "text": "loud"}]})",
          R"(Parameter "Gain" cannot take the text "loud")" },
        { R"({"cmd": "slot", "slot": "a", "sandbox": false, "pluginPath": )" + effect + R"(, "presetPath": )" + missingFile + "}",
          "Preset file does not exist" },
        { R"({"cmd": "mix", "sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 10,
              "tracks": [{"gain": 1, "pan": 0, "audible": true, "chain": [{"vst": "hosted", "automation": [{"name": "Gian", "values": [0]}]}]}]})",
          R"(No parameter is named "Gian")" },
        { R"({"cmd": "saveState", "slot": "hosted"})", "Missing field: path" },
        { R"({"cmd": "saveState", "slot": "hosted", "path": )" + jsonString((folder / "no" / "folder" / "state").string()) + "}",
          "Cannot open state output" },
        { R"({"cmd": "saveState", "slot": "hosted", "path": )" + jsonString(folder.path().string()) + "}",
          "path must be a regular file" },
        // Devices.
        { R"({"cmd": "setDevice"})", "Missing field: type" },
        { R"({"cmd": "setDevice", "type": "NoSuchDriver"})", "Unknown audio driver type" },
        { R"({"cmd": "setDevice", "type": "ALSA", "bufferSize": 8})", "Out-of-range/nonfinite number: bufferSize" },
        { R"({"cmd": "setDevice", "type": "ALSA", "sampleRate": 7999})", "Out-of-range/nonfinite number: sampleRate" },
        { R"({"cmd": "setDevice", "type": "ALSA", "name": ""})", "Expected nonempty string: name" },
        { R"({"cmd": "controlPanel"})", "This driver has no settings panel" },
    };
}
} // namespace

// The loop is started before the first row, so every refusal happens while audio runs. The rows
// then go one at a time, each waiting for its answer, and the checks at the end show whether any
// of them disturbed the transport or the sound.
TEST(SessionCommandFailures, EveryRowAnswersItsMessageAndTheAudioKeepsPlaying)
{
    // Declared before the host and so destroyed after it: the folder outlives the session that
    // uses its files.
    TempDir folder;
    // Seven floats are 28 bytes, while the row that names this file claims 2 channels of 10
    // frames, which is 80 bytes. The file has to exist, or the row would not get as far as the
    // size check.
    writeFloats(folder / "short.raw", std::vector<float>(7, 0.0f));
    auto host = startSession(folder);
    ASSERT_NE(host, nullptr);

    ASSERT_EQ(ask(*host, sineAsset(folder, 1, 48000, 440.0), "asset")["ok"], juce::var(true));
    // The rows for param, program, saveState and closeEditor address this slot. It is a hosted
    // plug-in, so fxParams must answer "Unknown effect slot" for it.
    ASSERT_EQ(ask(*host, testEffectSlot("hosted"), "slot")["ok"], juce::var(true));
    // The utility effect is there to give fxParams a slot it knows: the row with tempo 0 must get
    // past the slot lookup to reach the range check. The tone runs through both effects, so the
    // level check at the end also covers the chain.
    const auto mix = ask(*host, toneMix({ 1 }, 48000, R"([{"fx": "utility", "slot": "level", "params": {"width": 1}}, "hosted"])"), "mix");
    ASSERT_EQ(mix["ok"], juce::var(true)) << show(mix);
    // The loop spans the whole mix, one second at 48000 Hz, so playback does not run out however
    // long the rows take.
    host->send(R"({"cmd": "play", "from": 0, "seq": 1, "loop": [0, 48000]})");
    // Seeing a position with seq 1 proves that the play request was taken up before the first bad
    // command goes out.
    ASSERT_FALSE(host->waitFor([](const juce::var& e) { return e["event"] == juce::var("pos") && static_cast<int>(e["seq"]) == 1; }).isVoid());

    // Raised before each use, so the first row gets 101. A number of its own ties every answer to
    // its row and cannot be mixed up with the text tags of the set-up.
    int tag = 100;
    for (const auto& row : failureRows(folder))
    {
        // Names the command in the failure output, since all rows share the same checks.
        SCOPED_TRACE(row.command);
        const auto answer = ask(*host, row.command, ++tag);
        // No answer at all ends the test, as later rows would only wait in vain too. A wrong text
        // below merely fails its row, so one run shows every message that differs.
        ASSERT_FALSE(answer.isVoid()) << "no answer";
        // The whole reply is compared as text, so an extra member or a changed order fails as
        // well. The first row expects {"event": "reply", "reply": 101, "ok": false, "error":
        // "Unknown engine command"}, with the tag coming back as a number.
        EXPECT_EQ(show(answer), R"({"event": "reply", "reply": )" + std::to_string(tag) + R"(, "ok": false, "error": )" +
                                    jsonString(row.message) + "}");
    }

    // Still playing the same request, and still answering.
    host->skipReceived();
    // Positions that arrived during the rows are dropped first; otherwise an old one could pass
    // for proof that the transport still runs.
    const auto pos = host->waitForEvent("pos");
    EXPECT_TRUE(static_cast<bool>(pos["playing"])) << show(pos);
    // The refused play and stop rows must leave the running request alone. Had one of them been
    // partly applied, the seq or the playing flag would differ here.
    EXPECT_EQ(static_cast<int>(pos["seq"]), 1);
    // A loaded machine may skip a few device cycles: sound within the usual wait.
    EXPECT_FALSE(host->waitFor(levelsWhere([](const juce::var& e) { return static_cast<double>(e["master"][0]) > 0.1; }))
                     .isVoid());
    const auto run = expectStopped(*host);
}
} // namespace vorn::test
