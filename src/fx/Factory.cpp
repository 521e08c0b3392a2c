/*
 * Turns an effect name into a new effect object or into its list of parameter keys. Both public
 * lookups search one constant table by exact name, so the keys reported and the class built for a
 * name come from the same row. An effect is added by adding a row, whose key order must match the
 * indices by which the class reads its values, as nothing here compares the two. A failed lookup
 * gives null rather than an exception, which leaves the error message to the caller.
 */
#include "fx/Factory.h"

#include "fx/Delays.h"
#include "fx/Distortion.h"
#include "fx/Dynamics.h"
#include "fx/Equalisers.h"
#include "fx/Modulation.h"
#include "fx/Pitch.h"
#include "fx/BandDynamics.h"
#include "fx/StereoTools.h"

namespace vorn::fx {
namespace {

using Maker = std::unique_ptr<Effect> (*)(double sampleRate);

// Gives classes constructed from a sample rate alone a function of one signature, so that its
// address fits the maker column. A class without such a constructor fails to compile at its row.
template <class T>
std::unique_ptr<Effect> make(double sampleRate)
{
    return std::make_unique<T>(sampleRate);
}

// "chorus" and "flanger" share one class, told apart by a flag.
std::unique_ptr<Effect> makeChorus(double sampleRate) { return std::make_unique<ModulatedDelay>(sampleRate, false); }
std::unique_ptr<Effect> makeFlanger(double sampleRate) { return std::make_unique<ModulatedDelay>(sampleRate, true); }

struct Entry
{
    std::string name;
    // The position is the parameter index: "delay" of the chorus and "feedback" of the flanger
    // both stand at index 2, which their shared class reads as ModThird.
    std::vector<std::string> keys;
    Maker maker; // null while the class is not built
};

// The one table of built-in effects: name, parameter keys in array order, class.
const std::vector<Entry>& table()
{
    // Built on the first call, which allocates, and constant from then on. Addresses of rows and
    // key lists therefore stay valid, which find() and paramKeys() rely on.
    static const std::vector<Entry> entries = {
        { "eq", { "lowCut", "lowGain", "lowFreq", "mid1Gain", "mid1Freq", "mid1Q", "mid2Gain", "mid2Freq", "mid2Q", "highGain", "highFreq", "highCut" }, make<Eq> },
        { "compressor", { "threshold", "ratio", "attack", "release", "knee", "makeup", "mix", "keyLow", "keyHigh", "band", "bandLow", "bandHigh" }, make<Compressor> },
        { "limiter", { "gain", "ceiling", "release" }, make<Limiter> },
        { "gate", { "threshold", "range", "attack", "hold", "release" }, make<Gate> },
        { "delay", { "time", "sync", "feedback", "mix", "pingPong", "tone" }, make<Delay> },
        { "reverb", { "size", "damping", "width", "mix", "predelay" }, make<Reverb> },
        { "chorus", { "rate", "depth", "delay", "mix" }, makeChorus },
        { "flanger", { "rate", "depth", "feedback", "mix" }, makeFlanger },
        { "phaser", { "rate", "depth", "feedback", "mix" }, make<Phaser> },
        { "distortion", { "drive", "type", "tone", "mix", "output" }, make<Distortion> },
        { "bitcrusher", { "bits", "downsample", "mix" }, make<Bitcrusher> },
        { "filter", { "type", "cutoff", "resonance", "lfoRate", "lfoDepth" }, make<Filter> },
        { "tremolo", { "rate", "depth", "shape", "pan" }, make<Tremolo> },
        { "utility", { "width", "gain", "mono", "invert" }, make<Utility> },
        { "saturation", { "drive", "bias", "tone", "mix", "output" }, make<Saturation> },
        { "deesser", { "frequency", "threshold", "range" }, make<Deesser> },
        { "multiband", { "lowSplit", "highSplit", "lowThreshold", "midThreshold", "highThreshold", "ratio", "attack", "release", "lowGain", "midGain", "highGain" }, make<Multiband> },
        { "transient", { "attack", "sustain", "output" }, make<Transient> },
        { "autowah", { "frequency", "range", "sensitivity", "resonance", "attack", "release", "mix" }, make<Autowah> },
        { "ringmod", { "frequency", "mix" }, make<Ringmod> },
        { "vibrato", { "rate", "depth", "mix" }, make<Vibrato> },
        { "exciter", { "frequency", "drive", "amount" }, make<Exciter> },
        { "clipper", { "gain", "ceiling", "softness", "output" }, make<Clipper> },
        { "graphiceq", { "g31", "g62", "g125", "g250", "g500", "g1k", "g2k", "g4k", "g8k", "g16k", "output" }, make<GraphicEq> },
        { "haas", { "delay", "side", "mix" }, make<Haas> },
        { "tapeecho", { "time", "sync", "feedback", "wow", "wowRate", "tone", "drive", "mix" }, make<TapeEcho> },
        { "resonator", { "frequency", "feedback", "damping", "mix" }, make<Resonator> },
        { "pitchshift", { "semitones", "cents", "window", "mix" }, make<PitchShift> },
        { "lofi", { "lowCut", "highCut", "drive", "noise", "mix" }, make<Lofi> },
        { "expander", { "threshold", "ratio", "range", "attack", "release" }, make<Expander> },
        { "midside", { "midGain", "sideGain", "sideLowCut", "sideAir" }, make<MidSide> },
        { "trancegate", { "division", "duty", "depth", "smooth" }, make<TranceGate> },
        { "pitchcorrect", { "key", "scale", "speed", "amount", "mix" }, make<PitchCorrect> },
    };
    return entries;
}

const Entry* find(const std::string& name)
{
    // The first match wins, so a second row of the same name would never be reached.
    for (const Entry& entry : table())
        if (entry.name == name) return &entry;
    return nullptr;
}

} // namespace

std::unique_ptr<Effect> create(const std::string& name, double sampleRate)
{
    // Stated as a negated range so that NaN, which fails both comparisons, is refused along with
    // 0, negative rates, infinity and anything from 1000000 up.
    if (!(sampleRate > 0.0 && sampleRate < 1.0e6)) return nullptr;
    const Entry* entry = find(name);
    // A row with a null maker yields no effect here, though paramKeys() still reports its keys.
    if (entry == nullptr || entry->maker == nullptr) return nullptr;
    return entry->maker(sampleRate);
}

const std::vector<std::string>* paramKeys(const std::string& name)
{
    const Entry* entry = find(name);
    // Points into the table row without a copy; the caller must not free it. Null means an unknown
    // name, distinct from a known effect with an empty list.
    return entry != nullptr ? &entry->keys : nullptr;
}

} // namespace vorn::fx
