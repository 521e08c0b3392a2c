#!/usr/bin/env python3
"""Effects benchmark: renders stereo 48 kHz noise through "fxtest" of the real
VornVstHost binary for each built-in effect, and through the closest sox
effect where one exists, in interleaved rounds, and prints one table of wall
and CPU times with their ratios.

Usage: run_fx_bench.py --host path/to/VornVstHost [--seconds 60] [--runs 3] [--only name,...]

To add an effect, append a row to ROWS: a label, the effect name, its
parameters, and the sox effect arguments (or None when sox has no match).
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

# label, effect, params, sox effect chain (None: no comparable sox effect)
ROWS = [
    ("compressor", "compressor",
     {"threshold": -20, "ratio": 4, "attack": 10, "release": 100, "knee": 6, "mix": 1, "keyHigh": 20000},
     ["compand", "0.01,0.1", "6:-70,-70,-20,-20,0,-15"]),
    ("limiter", "limiter", {"gain": 6, "ceiling": -1, "release": 80}, None),
    ("gate", "gate", {"threshold": -30, "range": 40, "attack": 1, "hold": 20, "release": 100},
     ["compand", "0.001,0.1", "-70,-110,-30.1,-70,-30,-30,0,0"]),
    ("expander", "expander", {"threshold": -35, "ratio": 2, "range": 30, "attack": 2, "release": 80},
     ["compand", "0.002,0.08", "-65,-95,-35,-35,0,0"]),
    ("deesser", "deesser", {"frequency": 6000, "threshold": -25, "range": 8}, None),
    ("multiband", "multiband",
     {"lowSplit": 200, "highSplit": 3000, "lowThreshold": -20, "midThreshold": -18, "highThreshold": -24,
      "ratio": 3, "attack": 5, "release": 100}, None),
    ("transient", "transient", {"attack": 6, "sustain": -4, "output": 0}, None),
    ("eq", "eq",
     {"lowCut": 30, "lowGain": 3, "lowFreq": 100, "mid1Gain": -3, "mid1Freq": 400, "mid1Q": 1,
      "mid2Gain": 4, "mid2Freq": 2500, "mid2Q": 2, "highGain": 2, "highFreq": 9000, "highCut": 18000},
     ["highpass", "30", "equalizer", "100", "0.7071q", "3", "equalizer", "400", "1q", "-3",
      "equalizer", "2500", "2q", "4", "lowpass", "18000"]),
    ("graphiceq", "graphiceq",
     {"g31": 2, "g62": -2, "g125": 3, "g250": -4, "g500": 5, "g1k": -6, "g2k": 6, "g4k": -3, "g8k": 2, "g16k": 1},
     [arg for f, g in [(31, 2), (62, -2), (125, 3), (250, -4), (500, 5), (1000, -6), (2000, 6), (4000, -3),
                       (8000, 2), (16000, 1)] for arg in ("equalizer", str(f), "1.41q", str(g))]),
    ("filter low-pass", "filter", {"type": 0, "cutoff": 1200, "resonance": 0.7071}, ["lowpass", "1200"]),
    ("filter band-pass", "filter", {"type": 2, "cutoff": 1200, "resonance": 2}, ["bandpass", "1200", "2q"]),
    ("filter lfo", "filter", {"type": 0, "cutoff": 1200, "resonance": 2, "lfoRate": 2, "lfoDepth": 2}, None),
    ("autowah", "autowah",
     {"frequency": 400, "range": 3, "sensitivity": 6, "resonance": 5, "attack": 5, "release": 80, "mix": 0.8}, None),
    ("midside", "midside", {"midGain": 1, "sideGain": 3, "sideLowCut": 150, "sideAir": 4}, None),
    ("utility", "utility", {"width": 1.5, "gain": -3, "invert": 1}, None),
    ("delay", "delay", {"time": 300, "feedback": 0.5, "mix": 0.4, "tone": 6000}, ["echo", "0.8", "0.9", "300", "0.5"]),
    ("delay ping-pong", "delay", {"time": 300, "feedback": 0.5, "mix": 0.4, "pingPong": 1, "tone": 6000}, None),
    ("tapeecho", "tapeecho",
     {"time": 350, "feedback": 0.6, "wow": 1.5, "wowRate": 0.8, "tone": 4000, "drive": 6, "mix": 0.4},
     ["echos", "0.8", "0.9", "350", "0.6"]),
    ("haas", "haas", {"delay": 15, "side": 1, "mix": 1}, None),
    ("reverb", "reverb", {"size": 0.7, "damping": 0.5, "width": 1, "mix": 0.3, "predelay": 20},
     ["reverb", "70", "50", "100", "100", "20"]),
    ("resonator", "resonator", {"frequency": 220, "feedback": 0.8, "damping": 0.2, "mix": 0.5}, None),
    ("chorus", "chorus", {"rate": 0.8, "depth": 3, "delay": 25, "mix": 0.5},
     ["chorus", "0.7", "0.9", "25", "0.5", "0.8", "3", "-s"]),
    ("flanger", "flanger", {"rate": 0.3, "depth": 2, "feedback": 0.6, "mix": 0.5},
     ["flanger", "1", "2", "60", "50", "0.3"]),
    ("phaser", "phaser", {"rate": 0.5, "depth": 0.8, "feedback": 0.5, "mix": 1},
     ["phaser", "0.8", "0.74", "3", "0.5", "0.5", "-s"]),
    ("tremolo", "tremolo", {"rate": 5, "depth": 0.7, "pan": 1}, ["tremolo", "5", "70"]),
    ("vibrato", "vibrato", {"rate": 5, "depth": 2, "mix": 1}, None),
    ("ringmod", "ringmod", {"frequency": 300, "mix": 0.7}, None),
    ("trancegate", "trancegate", {"division": 3, "duty": 0.6, "depth": 0.9, "smooth": 4}, None),
    ("distortion", "distortion", {"drive": 18, "type": 0, "tone": 5000, "mix": 0.8, "output": -6},
     ["overdrive", "18"]),
    ("saturation", "saturation", {"drive": 9, "bias": 0.3, "tone": 8000, "mix": 1, "output": -3},
     ["overdrive", "9", "30"]),
    ("clipper", "clipper", {"gain": 6, "ceiling": -1, "softness": 0.3}, None),
    ("bitcrusher", "bitcrusher", {"bits": 8, "downsample": 4, "mix": 1}, None),
    ("lofi", "lofi", {"lowCut": 300, "highCut": 3500, "drive": 6, "noise": -40, "mix": 1}, None),
    ("exciter", "exciter", {"frequency": 3000, "drive": 12, "amount": 0.5}, None),
    ("pitchshift", "pitchshift", {"semitones": 7, "window": 50, "mix": 1}, ["pitch", "700"]),
    ("pitchcorrect", "pitchcorrect", {"key": 9, "scale": 1, "speed": 20, "amount": 1, "mix": 1}, None),
]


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
    parser.add_argument("--only", default="", help="comma-separated labels or effect names")
    args = parser.parse_args()

    sox = shutil.which("sox")
    frames = int(args.seconds * RATE)
    only = set(filter(None, args.only.split(",")))
    rows = [r for r in ROWS if not only or r[0] in only or r[1] in only]

    with tempfile.TemporaryDirectory(prefix="vorn-fx-bench-") as folder:
        planar = os.path.join(folder, "noise.planar")
        interleaved = os.path.join(folder, "noise.raw")
        write_noise(frames, planar, interleaved)
        raw = ["-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "2"]

        commands = []
        for label, effect, params, sox_chain in rows:
            request = os.path.join(folder, label.replace(" ", "-") + ".json")
            with open(request, "w") as f:
                json.dump({"action": "fxtest", "type": effect, "sampleRate": RATE, "tempo": 120, "frames": frames,
                           "block": 512, "params": params, "inputPath": planar,
                           "outputPath": os.path.join(folder, "ours.planar")}, f)
            theirs = None
            if sox and sox_chain:
                theirs = [sox] + raw + [interleaved] + raw + [os.path.join(folder, "sox.raw")] + sox_chain
            commands.append((label, [args.host, request], theirs))

        # Each round runs every command once, ours and the reference in turn,
        # so load from other processes falls on both alike.
        timer = Timer()
        load_before = load_average()
        for _ in range(args.runs):
            for label, ours, theirs in commands:
                out = timer.run(("ours", label), ours)
                if '"ok":true' not in out.replace(" ", ""):
                    raise RuntimeError("fxtest failed for %s: %s" % (label, out))
                if theirs:
                    timer.run(("sox", label), theirs)

        print("%d frames (%.0f s) of stereo %d Hz noise; %d interleaved rounds; load average %s before, %s after"
              % (frames, args.seconds, RATE, args.runs, load_before, load_average()))
        print("wall: best whole-process time; cpu: best user+system time; ratio: ours / sox")
        header = "%-18s %8s %8s %7s %9s %8s %8s %7s %9s" % (
            "effect", "ours (s)", "sox (s)", "ratio", "med ratio", "ours cpu", "sox cpu", "cpu rat", "ns/frame")
        print(header)
        print("-" * len(header))
        for label, _ours, theirs in commands:
            wall, cpu = timer.best(("ours", label))
            cells = ["-"] * 6
            if theirs:
                sox_wall, sox_cpu = timer.best(("sox", label))
                median_ratio = timer.median(("ours", label))[0] / timer.median(("sox", label))[0]
                cells = ["%.3f" % sox_wall, "%.2f" % (wall / sox_wall), "%.2f" % median_ratio,
                         "%.3f" % cpu, "%.3f" % sox_cpu, "%.2f" % (cpu / sox_cpu)]
            else:
                cells[3] = "%.3f" % cpu
            print("%-18s %8.3f %8s %7s %9s %8s %8s %7s %9.1f" % (label, wall, *cells, wall * 1e9 / frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
