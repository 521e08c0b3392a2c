#!/usr/bin/env python3
"""Effects benchmark: renders stereo 48 kHz noise through "fxtest" of the real
VornVstHost binary for each built-in effect over a small grid of settings (the
usual one and the extremes of its main parameters), and through the closest
sox effect for each setting, in interleaved rounds. Prints one row per setting
with wall and CPU times and their ratios, then each effect's worst ratio over
its grid. sox drops an effect whose setting does nothing (overdrive at 0 dB,
vol 1): the reference is then sox copying the file.

Usage: run_fx_bench.py --host path/to/VornVstHost [--seconds 60] [--runs 3] [--only name,...]

To add an effect or a setting, add it to GRID: the effect name, then per
setting a short label, the parameters and the sox effect arguments. Where sox
accepts a narrower range than the effect (chorus delays below 20 ms, phaser
rates outside 0.1 .. 2 Hz, ...), its command uses the nearest value it takes.
"""
import argparse
import json
import os
import random
import shutil
import sys
import tempfile
from array import array

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from process_times import Timer, load_average  # noqa: E402

RATE = 48000


def fmt(x):
    return "%g" % x


def compressor_curve(threshold, ratio, knee=0.0):
    """compand transfer function of a downward compressor (points in dB)."""
    top = threshold - threshold / ratio
    points = "-90,-90,%s,%s,0,%s" % (fmt(threshold), fmt(threshold), fmt(top))
    return ("%s:" % fmt(knee) if knee > 0 else "") + points


def expander_curve(threshold, ratio, range_db):
    """compand transfer function of a downward expander limited to `range_db`."""
    knee_in = threshold - range_db / max(ratio - 1.0, 1e-3)
    points = [(knee_in, knee_in - range_db), (threshold, threshold)] + ([(0, 0)] if threshold < 0 else [])
    return ",".join("%s,%s" % (fmt(a), fmt(b)) for a, b in points)


def compand(attack_ms, release_ms, curve, *rest):
    return ["compand", "%s,%s" % (fmt(attack_ms / 1000.0), fmt(release_ms / 1000.0)), curve] + [fmt(x) for x in rest]


def band_compand(attack_ms, release_ms, curve):
    """One band's arguments of mcompand, quoted as one."""
    return "%s,%s %s" % (fmt(attack_ms / 1000.0), fmt(release_ms / 1000.0), curve)


def remix(ll, lr, rl, rr):
    """2 x 2 channel matrix: out left = ll x L + lr x R, out right = rl x L + rr x R."""
    return ["remix", "1v%s,2v%s" % (fmt(ll), fmt(lr)), "1v%s,2v%s" % (fmt(rl), fmt(rr))]


def mid_side(mid_db, side_db, filters):
    """Mid/side matrix, filters (sox runs them on both), then back with the gains."""
    m, s = 10 ** (mid_db / 20), 10 ** (side_db / 20)
    return remix(0.5, 0.5, 0.5, -0.5) + filters + remix(m, s, m, -s)


def echo_ms(ms):
    """sox's echo needs a delay above 0."""
    return fmt(max(ms, 0.021))


def chorus_ms(ms):
    """sox's chorus takes delays of 20 ms and more."""
    return fmt(max(ms, 20.1))


def lfo_hz(hz, lowest=0.1, highest=2.0):
    return fmt(min(max(hz, lowest), highest))


def graphic(gains):
    bands = [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]
    keys = ["g31", "g62", "g125", "g250", "g500", "g1k", "g2k", "g4k", "g8k", "g16k"]
    params = {k: g for k, g in zip(keys, gains)}
    chain = [a for f, g in zip(bands, gains) if g != 0 for a in ("equalizer", str(f), "1.41q", fmt(g))]
    return params, chain


# effect -> [(label, params, sox effect chain)]; each effect's first setting is
# its usual one.
GRID = {
    "compressor": [
        ("usual", {"threshold": -20, "ratio": 4, "attack": 10, "release": 100, "knee": 6, "mix": 1, "keyHigh": 20000},
         compand(10, 100, compressor_curve(-20, 4, 6))),
        ("always over, keyed", {"threshold": -60, "ratio": 20, "attack": 0, "release": 5, "knee": 0, "makeup": 12, "mix": 0.5,
                                "keyLow": 200, "keyHigh": 5000},
         ["highpass", "200", "lowpass", "5000"] + compand(0, 5, compressor_curve(-60, 20), 12)),
        ("band, wide knee", {"threshold": -30, "ratio": 8, "attack": 1, "release": 50, "knee": 24, "makeup": 3, "mix": 1,
                             "keyHigh": 20000, "band": 1, "bandLow": 2000, "bandHigh": 6000},
         compand(1, 50, compressor_curve(-30, 8, 24), 3)),
        ("never over", {"threshold": 0, "ratio": 1, "attack": 100, "release": 2000, "knee": 0, "mix": 1, "keyHigh": 20000},
         compand(100, 2000, compressor_curve(0, 1.01))),
    ],
    "limiter": [
        ("usual", {"gain": 6, "ceiling": -1, "release": 80}, ["vol", "6dB"] + compand(0, 80, compressor_curve(-1, 100))),
        ("always over", {"gain": 30, "ceiling": -12, "release": 1}, ["vol", "30dB"] + compand(0, 1, compressor_curve(-12, 100))),
        ("never over", {"gain": -20, "ceiling": 0, "release": 1000}, ["vol", "-20dB"] + compand(0, 1000, compressor_curve(0, 100))),
    ],
    "gate": [
        ("usual", {"threshold": -30, "range": 40, "attack": 1, "hold": 20, "release": 100},
         compand(1, 100, expander_curve(-30, 40, 40))),
        ("always closed", {"threshold": 0, "range": 100, "attack": 0, "hold": 0, "release": 0},
         compand(0, 0, expander_curve(0, 100, 100))),
        ("always open", {"threshold": -90, "range": 10, "attack": 50, "hold": 500, "release": 2000},
         compand(50, 2000, expander_curve(-90, 10, 10))),
    ],
    "expander": [
        ("usual", {"threshold": -35, "ratio": 2, "range": 30, "attack": 2, "release": 80}, compand(2, 80, expander_curve(-35, 2, 30))),
        ("always below", {"threshold": 0, "ratio": 10, "range": 100, "attack": 0, "release": 0}, compand(0, 0, expander_curve(0, 10, 100))),
        ("never below", {"threshold": -100, "ratio": 1.5, "range": 6, "attack": 100, "release": 1000},
         compand(100, 1000, expander_curve(-100, 1.5, 6))),
    ],
    "deesser": [
        ("usual", {"frequency": 6000, "threshold": -25, "range": 8},
         ["mcompand", band_compand(0.5, 60, "-90,-90,0,0"), "6000", band_compand(0.5, 60, compressor_curve(-25, 4))]),
        ("always cutting", {"frequency": 2000, "threshold": -60, "range": 40},
         ["mcompand", band_compand(0.5, 60, "-90,-90,0,0"), "2000", band_compand(0.5, 60, compressor_curve(-60, 4))]),
        ("never cutting", {"frequency": 15000, "threshold": 0, "range": 0},
         ["mcompand", band_compand(0.5, 60, "-90,-90,0,0"), "15000", band_compand(0.5, 60, "-90,-90,0,0")]),
    ],
    "multiband": [
        ("usual", {"lowSplit": 200, "highSplit": 3000, "lowThreshold": -20, "midThreshold": -18, "highThreshold": -24,
                   "ratio": 3, "attack": 5, "release": 100},
         ["mcompand", band_compand(5, 100, compressor_curve(-20, 3)), "200", band_compand(5, 100, compressor_curve(-18, 3)),
          "3000", band_compand(5, 100, compressor_curve(-24, 3))]),
        ("all bands over", {"lowSplit": 100, "highSplit": 8000, "lowThreshold": -60, "midThreshold": -60, "highThreshold": -60,
                            "ratio": 10, "attack": 0, "release": 1, "lowGain": 6, "midGain": -6, "highGain": 6},
         ["mcompand", band_compand(0, 1, compressor_curve(-60, 10)), "100", band_compand(0, 1, compressor_curve(-60, 10)),
          "8000", band_compand(0, 1, compressor_curve(-60, 10))]),
        ("none over", {"lowSplit": 40, "highSplit": 18000, "lowThreshold": 0, "midThreshold": 0, "highThreshold": 0,
                       "ratio": 1, "attack": 50, "release": 1000},
         ["mcompand", band_compand(50, 1000, "-90,-90,0,0"), "40", band_compand(50, 1000, "-90,-90,0,0"),
          "18000", band_compand(50, 1000, "-90,-90,0,0")]),
    ],
    "transient": [
        ("usual", {"attack": 6, "sustain": -4, "output": 0}, compand(1, 80, compressor_curve(-20, 2))),
        ("strong", {"attack": 24, "sustain": -24, "output": 6}, compand(1, 80, compressor_curve(-60, 20), 6)),
        ("neutral", {"attack": 0, "sustain": 0, "output": 0}, compand(30, 80, compressor_curve(0, 1.01))),
    ],
    "eq": [
        ("usual", {"lowCut": 30, "lowGain": 3, "lowFreq": 100, "mid1Gain": -3, "mid1Freq": 400, "mid1Q": 1,
                   "mid2Gain": 4, "mid2Freq": 2500, "mid2Q": 2, "highGain": 2, "highFreq": 9000, "highCut": 18000},
         ["highpass", "30", "bass", "3", "100", "equalizer", "400", "1q", "-3", "equalizer", "2500", "2q", "4",
          "treble", "2", "9000", "lowpass", "18000"]),
        ("extremes", {"lowCut": 1000, "lowGain": 24, "lowFreq": 20, "mid1Gain": -24, "mid1Freq": 20000, "mid1Q": 0.1,
                      "mid2Gain": 24, "mid2Freq": 20, "mid2Q": 10, "highGain": -24, "highFreq": 20000, "highCut": 2000},
         ["highpass", "1000", "bass", "24", "20", "equalizer", "20000", "0.1q", "-24", "equalizer", "20", "10q", "24",
          "treble", "-24", "20000", "lowpass", "2000"]),
        ("one band", {"mid1Gain": 6, "mid1Freq": 1000, "mid1Q": 1, "highCut": 20000}, ["equalizer", "1000", "1q", "6"]),
    ],
    "graphiceq": [
        ("usual",) + graphic([2, -2, 3, -4, 5, -6, 6, -3, 2, 1]),
        ("all +-12",) + graphic([12, -12, 12, -12, 12, -12, 12, -12, 12, -12]),
        ("one band",) + graphic([0, 0, 0, 0, 0, 6, 0, 0, 0, 0]),
    ],
    "filter": [
        ("low-pass", {"type": 0, "cutoff": 1200, "resonance": 0.7071}, ["lowpass", "1200"]),
        ("band-pass", {"type": 2, "cutoff": 1200, "resonance": 2}, ["bandpass", "1200", "2q"]),
        ("lfo", {"type": 0, "cutoff": 1200, "resonance": 2, "lfoRate": 2, "lfoDepth": 2}, ["lowpass", "1200", "2q"]),
        ("fast deep lfo, high-pass", {"type": 1, "cutoff": 20000, "resonance": 20, "lfoRate": 20, "lfoDepth": 8},
         ["highpass", "20000", "20q"]),
        ("notch, low", {"type": 3, "cutoff": 10, "resonance": 0.05, "lfoRate": 0.01, "lfoDepth": 0.1},
         ["bandreject", "10", "0.05q"]),
    ],
    "autowah": [
        ("usual", {"frequency": 400, "range": 3, "sensitivity": 6, "resonance": 5, "attack": 5, "release": 80, "mix": 0.8},
         ["bandpass", "400", "5q"]),
        ("wide and fast", {"frequency": 100, "range": 8, "sensitivity": 24, "resonance": 20, "attack": 0, "release": 1, "mix": 1},
         ["bandpass", "100", "20q"]),
        ("still", {"frequency": 5000, "range": 0, "sensitivity": -40, "resonance": 0.1, "attack": 500, "release": 2000, "mix": 0},
         ["bandpass", "5000", "0.1q"]),
    ],
    "midside": [
        ("usual", {"midGain": 1, "sideGain": 3, "sideLowCut": 150, "sideAir": 4},
         mid_side(1, 3, ["highpass", "150", "treble", "4", "8000"])),
        ("extremes", {"midGain": 12, "sideGain": -100, "sideLowCut": 5000, "sideAir": -24},
         mid_side(12, -100, ["highpass", "5000", "treble", "-24", "8000"])),
        ("gains only", {"midGain": -6, "sideGain": 6, "sideLowCut": 0, "sideAir": 0}, mid_side(-6, 6, [])),
    ],
    "utility": [
        ("usual", {"width": 1.5, "gain": -3, "invert": 1}, remix(-0.885, 0.177, -0.177, 0.885)),
        ("mono, both inverted", {"width": 1, "gain": 12, "mono": 1, "invert": 3}, remix(-1.99, -1.99, -1.99, -1.99)),
        ("plain", {"width": 1, "gain": 0}, remix(1, 0, 0, 1)),
    ],
    "delay": [
        ("usual", {"time": 300, "feedback": 0.5, "mix": 0.4, "tone": 6000}, ["echo", "0.8", "0.9", "300", "0.5"]),
        ("ping-pong", {"time": 300, "feedback": 0.5, "mix": 0.4, "pingPong": 1, "tone": 6000}, ["echo", "0.8", "0.9", "300", "0.5"]),
        ("shortest", {"time": 0, "feedback": 0.95, "mix": 1, "tone": 20000}, ["echo", "0.8", "0.9", echo_ms(0), "0.95"]),
        ("short ping-pong", {"time": 1, "feedback": -0.9, "mix": 0.7, "pingPong": 1, "tone": 500},
         ["echo", "0.8", "0.9", echo_ms(1), "0.9"]),
        ("longest", {"time": 4000, "feedback": 0.9, "mix": 1, "tone": 100}, ["echo", "0.8", "0.9", "4000", "0.9"]),
    ],
    "tapeecho": [
        ("usual", {"time": 350, "feedback": 0.6, "wow": 1.5, "wowRate": 0.8, "tone": 4000, "drive": 6, "mix": 0.4},
         ["echos", "0.8", "0.9", "350", "0.6"]),
        ("deeper wow", {"time": 300, "feedback": 0.5, "wow": 2, "wowRate": 1, "tone": 5000, "drive": 3, "mix": 0.5},
         ["echos", "0.8", "0.9", "300", "0.5"]),
        ("shortest", {"time": 0, "feedback": 0.9, "wow": 0, "wowRate": 0, "tone": 20000, "drive": 0, "mix": 1},
         ["echos", "0.8", "0.9", echo_ms(0.0417), "0.9"]),
        ("2.4 samples", {"time": 0.05, "feedback": 0.9, "wow": 0, "wowRate": 0, "tone": 20000, "drive": 0, "mix": 1},
         ["echos", "0.8", "0.9", "0.05", "0.9"]),
        ("short, deep wow", {"time": 3, "feedback": 0.9, "wow": 2, "wowRate": 10, "tone": 9000, "drive": 24, "mix": 1},
         ["echos", "0.8", "0.9", "3", "0.9"]),
        ("longest", {"time": 2000, "feedback": 1.2, "wow": 20, "wowRate": 0.1, "tone": 100, "drive": 0, "mix": 1},
         ["echos", "0.8", "0.9", "2000", "0.99"]),
    ],
    "haas": [
        ("usual", {"delay": 15, "side": 1, "mix": 1}, ["delay", "0", "0.015"]),
        ("shortest", {"delay": 0.05, "side": 0, "mix": 0.5}, ["delay", "0.00005", "0"]),
        ("longest", {"delay": 50, "side": 0, "mix": 1}, ["delay", "0.05", "0"]),
    ],
    "reverb": [
        ("usual", {"size": 0.7, "damping": 0.5, "width": 1, "mix": 0.3, "predelay": 20}, ["reverb", "70", "50", "100", "100", "20"]),
        ("large, long pre-delay", {"size": 1, "damping": 0, "width": 0, "mix": 1, "predelay": 200},
         ["reverb", "100", "0", "100", "0", "200"]),
        ("small, dry", {"size": 0, "damping": 1, "width": 1, "mix": 0, "predelay": 0}, ["reverb", "0", "100", "100", "100", "0"]),
    ],
    "resonator": [
        ("usual", {"frequency": 220, "feedback": 0.8, "damping": 0.2, "mix": 0.5}, ["echos", "0.8", "0.9", "4.545", "0.8"]),
        ("highest", {"frequency": 20000, "feedback": 0.99, "damping": 0, "mix": 1}, ["echos", "0.8", "0.9", "0.05", "0.99"]),
        ("lowest", {"frequency": 30, "feedback": 0, "damping": 1, "mix": 1}, ["echos", "0.8", "0.9", "33.3", "0.01"]),
    ],
    "chorus": [
        ("usual", {"rate": 0.8, "depth": 3, "delay": 25, "mix": 0.5}, ["chorus", "0.7", "0.9", "25", "0.5", "0.8", "3", "-s"]),
        ("short and deep", {"rate": 10, "depth": 20, "delay": 1, "mix": 1},
         ["chorus", "0.7", "0.9", chorus_ms(1), "0.5", lfo_hz(10, 0.1, 5), "9.9", "-s"]),
        ("long and still", {"rate": 0.05, "depth": 0, "delay": 40, "mix": 0.2}, ["chorus", "0.7", "0.9", "40", "0.5", lfo_hz(0.05, 0.1, 5), "0.01", "-s"]),
    ],
    "flanger": [
        ("usual", {"rate": 0.3, "depth": 2, "feedback": 0.6, "mix": 0.5}, ["flanger", "1", "2", "60", "50", "0.3"]),
        ("fast, deep, ringing", {"rate": 10, "depth": 10, "feedback": 0.95, "mix": 1}, ["flanger", "1", "10", "95", "100", "10"]),
        ("still", {"rate": 0.05, "depth": 0, "feedback": 0, "mix": 0.5}, ["flanger", "1", "0", "0", "50", lfo_hz(0.05)]),
    ],
    "phaser": [
        ("usual", {"rate": 0.5, "depth": 0.8, "feedback": 0.5, "mix": 1}, ["phaser", "0.8", "0.74", "3", "0.5", "0.5", "-s"]),
        ("fast, deep, ringing", {"rate": 10, "depth": 1, "feedback": 0.95, "mix": 1},
         ["phaser", "0.8", "0.74", "3", "0.9", lfo_hz(10), "-s"]),
        ("still", {"rate": 0.01, "depth": 0, "feedback": 0, "mix": 0.5}, ["phaser", "0.8", "0.74", "3", "0.1", lfo_hz(0.01), "-s"]),
    ],
    "tremolo": [
        ("usual", {"rate": 5, "depth": 0.7, "pan": 1}, ["tremolo", "5", "70"]),
        ("fast square", {"rate": 20, "depth": 1, "shape": 1}, ["tremolo", "20", "100"]),
        ("slow, shallow", {"rate": 0.1, "depth": 0.01, "pan": 0}, ["tremolo", "0.1", "1"]),
    ],
    "vibrato": [
        ("usual", {"rate": 5, "depth": 2, "mix": 1}, ["flanger", "0", "2", "0", "100", "5"]),
        ("fast and deep", {"rate": 20, "depth": 20, "mix": 0.5}, ["flanger", "0", "10", "0", "50", "10"]),
        ("still", {"rate": 0.1, "depth": 0, "mix": 1}, ["flanger", "0", "0", "0", "100", "0.1"]),
    ],
    "ringmod": [
        ("usual", {"frequency": 300, "mix": 0.7}, ["tremolo", "300", "70"]),
        ("high", {"frequency": 5000, "mix": 1}, ["tremolo", "5000", "100"]),
        ("low, dry", {"frequency": 0.1, "mix": 0}, ["tremolo", "0.1", "1"]),
    ],
    "trancegate": [
        ("usual", {"division": 3, "duty": 0.6, "depth": 0.9, "smooth": 4}, ["tremolo", "8", "90"]),
        ("shortest steps, hard", {"division": 5, "duty": 0.1, "depth": 1, "smooth": 0}, ["tremolo", "16", "100"]),
        ("long steps, smooth", {"division": 0, "duty": 1, "depth": 0.1, "smooth": 50}, ["tremolo", "2", "10"]),
    ],
    "distortion": [
        ("usual", {"drive": 18, "type": 0, "tone": 5000, "mix": 0.8, "output": -6}, ["overdrive", "18", "lowpass", "5000"]),
        ("hard clip", {"drive": 40, "type": 1, "tone": 20000, "mix": 1, "output": -12}, ["overdrive", "40"]),
        ("folding", {"drive": 40, "type": 2, "tone": 500, "mix": 1, "output": -12}, ["overdrive", "40", "lowpass", "500"]),
        ("clean", {"drive": 0, "type": 0, "tone": 20000, "mix": 0, "output": 0}, ["overdrive", "0"]),
    ],
    "saturation": [
        ("usual", {"drive": 9, "bias": 0.3, "tone": 8000, "mix": 1, "output": -3}, ["overdrive", "9", "30", "lowpass", "8000"]),
        ("hot, biased", {"drive": 40, "bias": 2, "tone": 20000, "mix": 0.5, "output": -12}, ["overdrive", "40", "100"]),
        ("clean", {"drive": 0, "bias": 0, "tone": 100, "mix": 1, "output": 0}, ["overdrive", "0", "0", "lowpass", "100"]),
    ],
    "clipper": [
        ("usual", {"gain": 6, "ceiling": -1, "softness": 0.3}, ["overdrive", "6", "0"]),
        ("always soft", {"gain": 30, "ceiling": -20, "softness": 1, "output": 6}, ["overdrive", "30", "0"]),
        ("hard, below", {"gain": -20, "ceiling": 0, "softness": 0}, ["overdrive", "0", "0"]),
    ],
    # sox has no quantiser for float samples: the reference is sox copying
    # the file (an effect sox drops as doing nothing).
    "bitcrusher": [
        ("usual", {"bits": 8, "downsample": 4, "mix": 1}, ["vol", "1"]),
        ("coarsest", {"bits": 1, "downsample": 64, "mix": 0.5}, ["vol", "1"]),
        ("finest", {"bits": 24, "downsample": 1, "mix": 1}, ["vol", "1"]),
    ],
    "lofi": [
        ("usual", {"lowCut": 300, "highCut": 3500, "drive": 6, "noise": -40, "mix": 1},
         ["highpass", "300", "lowpass", "3500", "overdrive", "6", "0"]),
        ("loud noise, open", {"lowCut": 10, "highCut": 20000, "drive": 30, "noise": 0, "mix": 0.5},
         ["highpass", "10", "lowpass", "20000", "overdrive", "30", "0"]),
        ("no noise, narrow", {"lowCut": 1000, "highCut": 1200, "drive": 0, "noise": -80, "mix": 1},
         ["highpass", "1000", "lowpass", "1200", "overdrive", "0", "0"]),
    ],
    "exciter": [
        ("usual", {"frequency": 3000, "drive": 12, "amount": 0.5}, ["highpass", "3000", "overdrive", "12", "0", "highpass", "3000"]),
        ("low, hot", {"frequency": 200, "drive": 40, "amount": 2}, ["highpass", "200", "overdrive", "40", "0", "highpass", "200"]),
        ("high, none", {"frequency": 15000, "drive": 0, "amount": 0}, ["highpass", "15000", "overdrive", "0", "0", "highpass", "15000"]),
    ],
    "pitchshift": [
        ("usual", {"semitones": 7, "window": 50, "mix": 1}, ["pitch", "700"]),
        ("two octaves down, short window", {"semitones": -24, "window": 10, "mix": 0.5}, ["pitch", "-2400"]),
        ("two octaves up, longest window", {"semitones": 24, "cents": 50, "window": 200, "mix": 1}, ["pitch", "2450"]),
    ],
    "pitchcorrect": [
        ("usual", {"key": 9, "scale": 1, "speed": 20, "amount": 1, "mix": 1}, ["pitch", "50"]),
        ("instant, chromatic", {"key": 0, "scale": 0, "speed": 0, "amount": 1, "mix": 0.5}, ["pitch", "50"]),
        ("slow, pentatonic", {"key": 4, "scale": 7, "speed": 500, "amount": 0.5, "mix": 1}, ["pitch", "50"]),
    ],
}


def write_noise(frames, planar_path, interleaved_path):
    rng = random.Random(1)
    left = array("f", (rng.uniform(-0.5, 0.5) for _ in range(frames)))
    right = array("f", (rng.uniform(-0.5, 0.5) for _ in range(frames)))
    with open(planar_path, "wb") as f:
        left.tofile(f)
        right.tofile(f)
    both = array("f", bytes(8 * frames))
    both[0::2] = left
    both[1::2] = right
    with open(interleaved_path, "wb") as f:
        both.tofile(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True, help="path of the VornVstHost binary")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=3, help="best of this many interleaved rounds")
    parser.add_argument("--only", default="", help="comma-separated effect names")
    args = parser.parse_args()

    sox = shutil.which("sox")
    if not sox:
        print("sox not found: every ratio is against sox", file=sys.stderr)
        return 1
    frames = int(args.seconds * RATE)
    only = set(filter(None, args.only.split(",")))
    unknown = only - set(GRID)
    if unknown:
        print("no such effect in the grid: %s" % ", ".join(sorted(unknown)), file=sys.stderr)
        return 1
    effects = [e for e in GRID if not only or e in only]

    with tempfile.TemporaryDirectory(prefix="vorn-fx-bench-") as folder:
        planar = os.path.join(folder, "noise.planar")
        interleaved = os.path.join(folder, "noise.raw")
        write_noise(frames, planar, interleaved)
        raw = ["-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "2"]

        commands = []  # (effect, label, ours, theirs)
        for effect in effects:
            for number, (label, params, sox_chain) in enumerate(GRID[effect]):
                request = os.path.join(folder, "%s-%d.json" % (effect, number))
                with open(request, "w") as f:
                    json.dump({"action": "fxtest", "type": effect, "sampleRate": RATE, "tempo": 120, "frames": frames,
                               "block": 512, "params": params, "inputPath": planar,
                               "outputPath": os.path.join(folder, "ours.planar")}, f)
                theirs = [sox, "-V1"] + raw + [interleaved] + raw + [os.path.join(folder, "sox.raw")] + sox_chain
                commands.append((effect, label, [args.host, request], theirs))

        # Each round runs every command once, ours and the reference in turn,
        # so load from other processes falls on both alike.
        timer = Timer()
        load_before = load_average()
        for _ in range(args.runs):
            for effect, label, ours, theirs in commands:
                key = (effect, label)
                out = timer.run(("ours",) + key, ours)
                if '"ok":true' not in out.replace(" ", ""):
                    raise RuntimeError("fxtest failed for %s, %s: %s" % (effect, label, out))
                timer.run(("sox",) + key, theirs)

        print("%d frames (%.0f s) of stereo %d Hz noise; %d interleaved rounds; load average %s before, %s after"
              % (frames, args.seconds, RATE, args.runs, load_before, load_average()))
        print("wall: best whole-process time; cpu: best user+system time; ratio: ours / sox at the closest sox setting")
        header = "%-12s %-30s %8s %8s %6s %9s %8s %8s %7s %9s" % (
            "effect", "setting", "ours (s)", "sox (s)", "ratio", "med ratio", "ours cpu", "sox cpu", "cpu rat", "ns/frame")
        print(header)
        print("-" * len(header))
        worst = {}  # effect -> [worst wall ratio, its label, worst median ratio, worst cpu ratio]
        for effect, label, _ours, _theirs in commands:
            key = (effect, label)
            wall, cpu = timer.best(("ours",) + key)
            sox_wall, sox_cpu = timer.best(("sox",) + key)
            ratio = wall / sox_wall
            median_ratio = timer.median(("ours",) + key)[0] / timer.median(("sox",) + key)[0]
            cpu_ratio = cpu / sox_cpu
            print("%-12s %-30s %8.3f %8.3f %6.2f %9.2f %8.3f %8.3f %7.2f %9.1f"
                  % (effect, label, wall, sox_wall, ratio, median_ratio, cpu, sox_cpu, cpu_ratio, wall * 1e9 / frames))
            w = worst.setdefault(effect, [0.0, "", 0.0, 0.0])
            if ratio > w[0]:
                w[0], w[1] = ratio, label
            w[2] = max(w[2], median_ratio)
            w[3] = max(w[3], cpu_ratio)

        print()
        print("Worst ratio of each effect over its grid (goal: at most 1.0)")
        header = "%-12s %8s %6s %-30s %9s %7s" % ("effect", "settings", "worst", "at setting", "med worst", "cpu worst")
        print(header)
        print("-" * len(header))
        for effect in effects:
            ratio, label, median_ratio, cpu_ratio = worst[effect]
            print("%-12s %8d %6.2f %-30s %9.2f %7.2f" % (effect, len(GRID[effect]), ratio, label, median_ratio, cpu_ratio))
        above = [e for e in effects if worst[e][0] > 1.0]
        print("over 1.0: %s" % (", ".join(above) if above else "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
