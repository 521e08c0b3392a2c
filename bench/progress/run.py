#!/usr/bin/env python3
"""What progress lines cost: each long job with and without "progress": true.

Rows: "render" of 5 minutes of stereo 48 kHz noise through the directly
built test module (its Gain processor: the host's own cost dominates),
"fxtest" of 8388608 frames (the most a raw input holds) through an equaliser
in 64-frame blocks, and "mixtest" of 16777216 frames (the most it renders)
of 8 tracks with an equaliser each, playing a 60 s clip over and over. Every round runs each job once without and
once with progress lines, in turn, so load from other processes affects both
alike. The table shows the best wall and CPU times of the rounds, the ratio
with / without (goal: at most 1.02, that is, within the noise of the
machine) and how many progress lines the job wrote.

Usage: run.py --host PATH/VornVstHost --multi "PATH/Vorn Multi.vst3" [--runs N]
"""
import argparse
import array
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from process_times import Failed, Timer, load_average  # noqa: E402

RATE = 48000
CLIP = 60 * RATE
RENDER_FRAMES = 5 * 60 * RATE
FXTEST_FRAMES = 8388608
MIX_FRAMES = 16777216
GOAL = 1.02


def write_noise(path, values):
    rng = random.Random(1)
    samples = array.array("f", (rng.uniform(-0.5, 0.5) for _ in range(values)))
    with open(path, "wb") as f:
        samples.tofile(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--multi", required=True, help="the directly built test module (its bundle or a file in it)")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    while not args.multi.endswith(".vst3") and os.path.dirname(args.multi) != args.multi:
        args.multi = os.path.dirname(args.multi)

    folder = tempfile.mkdtemp(prefix="vorn-bench-progress-")
    try:
        audio = os.path.join(folder, "noise.f32")
        write_noise(audio, 2 * RENDER_FRAMES)
        planar = os.path.join(folder, "planar.f32")
        with open(audio, "rb") as f, open(planar, "wb") as g:
            g.write(f.read(8 * FXTEST_FRAMES))
        clip = os.path.join(folder, "clip.f32")
        write_noise(clip, CLIP)

        eq = {"lowCut": 40, "mid1Gain": 3, "mid1Freq": 1000, "mid1Q": 1, "highGain": -2, "highFreq": 8000}
        clips = [{"asset": 1, "start": start, "offset": 0, "length": CLIP, "fadeIn": 0, "fadeOut": 0, "gain": 0.1}
                 for start in range(0, MIX_FRAMES, CLIP)]
        tracks = [{"clips": clips, "gain": 1, "pan": 0, "audible": True,
                   "chain": [{"fx": "eq", "slot": "e%d" % t, "params": eq}]} for t in range(8)]
        jobs = {
            "render 5 min": {"action": "render", "pluginPath": args.multi, "inputPath": audio,
                             "frames": RENDER_FRAMES, "sampleRate": RATE, "tempo": 120,
                             "timeSig": {"num": 4, "den": 4}},
            "fxtest 175 s eq": {"action": "fxtest", "type": "eq", "params": eq, "sampleRate": RATE, "tempo": 120,
                                "frames": FXTEST_FRAMES, "block": 64, "inputPath": planar},
            "mixtest 350 s 8 tracks": {"action": "mixtest", "sampleRate": RATE,
                                       "assets": [{"id": 1, "channels": 1, "frames": CLIP, "path": clip}],
                                       "mix": {"sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4},
                                               "length": MIX_FRAMES, "tracks": tracks},
                                       "frames": MIX_FRAMES, "block": 512},
        }

        commands = {}
        for label, request in jobs.items():
            for progress in (False, True):
                name = "%s-%s" % (request["action"], "on" if progress else "off")
                job = dict(request, outputPath=os.path.join(folder, name + ".out"))
                if progress:
                    job["progress"] = True
                path = os.path.join(folder, name + ".json")
                with open(path, "w") as f:
                    json.dump(job, f)
                commands[(label, progress)] = [args.host, path]

        timer = Timer()
        lines = {}
        load_before = load_average()
        try:
            for _ in range(args.runs):
                for label in jobs:
                    for progress in (False, True):
                        out = timer.run((label, progress), commands[(label, progress)])
                        reply = json.loads(out.strip().splitlines()[-1])
                        if not reply.get("ok"):
                            sys.exit("%s replied %s" % (label, reply))
                        lines[(label, progress)] = sum(1 for line in out.splitlines() if line.startswith("@@vorn "))
        except Failed as failure:
            sys.exit(str(failure))

        for label, request in jobs.items():
            name = request["action"]
            with open(os.path.join(folder, name + "-off.out"), "rb") as a, \
                    open(os.path.join(folder, name + "-on.out"), "rb") as b:
                if a.read() != b.read():
                    sys.exit("%s: the output with progress lines differs from the one without" % label)

        print("%d interleaved rounds; load average %s before, %s after" % (args.runs, load_before, load_average()))
        print("wall: best whole-process time; cpu: best user+system time; ratio: with / without progress")
        header = "%-24s %9s %9s %7s %9s %9s %7s %6s %5s" % (
            "job", "off (s)", "on (s)", "ratio", "off cpu", "on cpu", "cpu rat", "lines", "goal")
        print(header)
        print("-" * len(header))
        for label in jobs:
            off, off_cpu = timer.best((label, False))
            on, on_cpu = timer.best((label, True))
            print("%-24s %9.4f %9.4f %7.3f %9.4f %9.4f %7.3f %6d %5.2f" % (
                label, off, on, on / off, off_cpu, on_cpu, on_cpu / off_cpu, lines[(label, True)], GOAL))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
