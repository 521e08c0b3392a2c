/*
 * Holds two tables joined by effect name: an ordered list to loop over and a map that gives the
 * settings for a name. They are separate literals, and the compiler does not notice a name that is
 * in only one of them, so an effect has to be added to or removed from both. The setting keys are
 * plain pointers to string literals: nothing owns or frees them, and == on two keys compares
 * addresses, not text. Everything is inline, so several source files can include the header and
 * still share one list and one map.
 */
#pragma once
// Effect names and typical parameter settings shared by the effect tests and
// the in-process benchmark. Plain C++, no test framework.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::fx::test {

// Parameter key -> value.
using Settings = std::vector<std::pair<const char*, double>>;

// Every name of the factory's table, in table order.
inline const char* const allEffectNames[] = { "eq", "compressor", "limiter", "gate", "delay", "reverb", "chorus", "flanger", "phaser", "distortion", "bitcrusher",
                                 "filter", "tremolo", "utility", "saturation", "deesser", "multiband", "transient", "autowah", "ringmod", "vibrato",
                                 "exciter", "clipper", "graphiceq", "haas", "tapeecho", "resonator", "pitchshift", "lofi", "expander", "midside",
                                 "trancegate", "pitchcorrect" };

// Typical settings per effect, used by the tests and the benchmark; every
// built effect needs an entry here.
inline const std::map<std::string, Settings>& typicalSettings()
{
    // Built on the first call, and the language makes that safe even if two threads arrive
    // together; it also works when called while other static objects are still being initialised.
    // The map sorts by name, so iterating over it gives "autowah" first and not "eq"; loop over
    // allEffectNames where the table order matters. If a name is entered twice, the first row
    // stays and the later one is dropped without an error. A row may leave out parameters:
    // "utility" has no "mono" here, although the effect takes one.
    static const std::map<std::string, Settings> settings = {
        { "eq", { { "lowCut", 30 }, { "lowGain", 3 }, { "lowFreq", 100 }, { "mid1Gain", -3 }, { "mid1Freq", 400 }, { "mid1Q", 1 }, { "mid2Gain", 4 },
                  { "mid2Freq", 2500 }, { "mid2Q", 2 }, { "highGain", 2 }, { "highFreq", 9000 }, { "highCut", 18000 } } },
        { "compressor", { { "threshold", -18 }, { "ratio", 4 }, { "attack", 10 }, { "release", 120 }, { "knee", 6 }, { "makeup", 4 }, { "mix", 1 },
                          { "keyLow", 80 }, { "keyHigh", 12000 }, { "band", 1 }, { "bandLow", 2000 }, { "bandHigh", 6000 } } },
        { "limiter", { { "gain", 6 }, { "ceiling", -1 }, { "release", 80 } } },
        { "gate", { { "threshold", -30 }, { "range", 40 }, { "attack", 1 }, { "hold", 20 }, { "release", 100 } } },
        { "filter", { { "type", 2 }, { "cutoff", 1200 }, { "resonance", 4 }, { "lfoRate", 3 }, { "lfoDepth", 2 } } },
        { "utility", { { "width", 1.5 }, { "gain", -3 }, { "invert", 1 } } },
        { "deesser", { { "frequency", 6000 }, { "threshold", -25 }, { "range", 8 } } },
        { "multiband", { { "lowSplit", 200 }, { "highSplit", 3000 }, { "lowThreshold", -20 }, { "midThreshold", -18 }, { "highThreshold", -24 },
                         { "ratio", 3 }, { "attack", 5 }, { "release", 100 }, { "lowGain", 2 }, { "midGain", 0 }, { "highGain", 1 } } },
        { "transient", { { "attack", 6 }, { "sustain", -4 }, { "output", 0 } } },
        { "autowah", { { "frequency", 400 }, { "range", 3 }, { "sensitivity", 6 }, { "resonance", 5 }, { "attack", 5 }, { "release", 80 }, { "mix", 0.8 } } },
        { "graphiceq", { { "g31", 2 }, { "g62", -2 }, { "g125", 3 }, { "g250", -4 }, { "g500", 5 }, { "g1k", -6 }, { "g2k", 6 }, { "g4k", -3 },
                         { "g8k", 2 }, { "g16k", 1 }, { "output", -2 } } },
        { "expander", { { "threshold", -35 }, { "ratio", 2 }, { "range", 30 }, { "attack", 2 }, { "release", 80 } } },
        { "midside", { { "midGain", 1 }, { "sideGain", 3 }, { "sideLowCut", 150 }, { "sideAir", 4 } } },
        { "delay", { { "time", 350 }, { "sync", 0 }, { "feedback", 0.5 }, { "mix", 0.4 }, { "pingPong", 1 }, { "tone", 6000 } } },
        { "reverb", { { "size", 0.7 }, { "damping", 0.4 }, { "width", 1 }, { "mix", 0.3 }, { "predelay", 20 } } },
        { "chorus", { { "rate", 0.8 }, { "depth", 3 }, { "delay", 15 }, { "mix", 0.5 } } },
        { "flanger", { { "rate", 0.3 }, { "depth", 2 }, { "feedback", 0.6 }, { "mix", 0.5 } } },
        { "phaser", { { "rate", 0.5 }, { "depth", 0.8 }, { "feedback", 0.5 }, { "mix", 0.5 } } },
        { "distortion", { { "drive", 18 }, { "type", 1 }, { "tone", 5000 }, { "mix", 1 }, { "output", -6 } } },
        { "bitcrusher", { { "bits", 8 }, { "downsample", 4 }, { "mix", 1 } } },
        { "tremolo", { { "rate", 5 }, { "depth", 0.7 }, { "shape", 0 }, { "pan", 1 } } },
        { "saturation", { { "drive", 9 }, { "bias", 0.2 }, { "tone", 9000 }, { "mix", 0.8 }, { "output", -3 } } },
        { "ringmod", { { "frequency", 300 }, { "mix", 0.5 } } },
        { "vibrato", { { "rate", 5 }, { "depth", 3 }, { "mix", 1 } } },
        { "exciter", { { "frequency", 3000 }, { "drive", 12 }, { "amount", 0.5 } } },
        { "clipper", { { "gain", 6 }, { "ceiling", -1 }, { "softness", 0.5 }, { "output", 0 } } },
        { "haas", { { "delay", 15 }, { "side", 1 }, { "mix", 1 } } },
        { "tapeecho", { { "time", 300 }, { "sync", 4 }, { "feedback", 0.5 }, { "wow", 1 }, { "wowRate", 0.7 }, { "tone", 4000 }, { "drive", 6 }, { "mix", 0.4 } } },
        { "resonator", { { "frequency", 220 }, { "feedback", 0.9 }, { "damping", 0.3 }, { "mix", 0.5 } } },
        { "pitchshift", { { "semitones", 7 }, { "cents", 10 }, { "window", 40 }, { "mix", 1 } } },
        { "lofi", { { "lowCut", 200 }, { "highCut", 5000 }, { "drive", 6 }, { "noise", -50 }, { "mix", 1 } } },
        { "trancegate", { { "division", 4 }, { "duty", 0.5 }, { "depth", 1 }, { "smooth", 5 } } },
        { "pitchcorrect", { { "key", 0 }, { "scale", 1 }, { "speed", 20 }, { "amount", 1 }, { "mix", 1 } } },
    };
    // Returned by reference without a copy. The map lives until the program ends and never
    // changes, so a caller may keep references to its rows. Because it is const, operator[] does
    // not compile on it; use at(), which throws for a missing name, or find().
    return settings;
}

} // namespace vorn::fx::test
