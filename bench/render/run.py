#!/usr/bin/env python3
"""Host cost against sox: one table of whole-process times and their ratios.

Rows: "status"; "inspect" of the three-class test module; "render" of 1 frame
and of 60 s of stereo 48 kHz noise through the test module written on the
VST3 interfaces directly (its Gain processor) and through the test effect
built with the framework's plug-in wrapper. The 1-frame jobs (status,
inspect, render 1 frame) are compared with sox copying a 1-frame raw file,
the 60 s renders with sox copying the 60 s file. The directly built module
shows the host's own cost; the difference to the framework-built effect is
that plug-in's loading.

Every round runs each command once, in turn, so load from other processes
affects all rows alike; the table shows the best wall and CPU times of the
rounds and the ratio of the median wall times. Goals (on a
quiet machine): status <= 1.5, render of 1 frame <= 3, render of 60 s <= 1.0
x sox through the directly built module.

Usage: run.py --host PATH/VornVstHost --effect "PATH/Vorn Test Effect.vst3"
              --multi "PATH/Vorn Multi.vst3" [--runs N]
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

SECONDS = 60
RATE = 48000


def write_noise(path, frames):
    rng = random.Random(1)
    samples = array.array("f", (rng.uniform(-0.5, 0.5) for _ in range(frames * 2)))
    with open(path, "wb") as f:
        samples.tofile(f)


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--effect", required=True, help="the framework-built test effect bundle")
    parser.add_argument("--multi", required=True,
                        help="the directly built three-class test module (its bundle, or any file inside it)")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if shutil.which("sox") is None:
        sys.exit("sox is not installed")
    while not args.multi.endswith(".vst3") and os.path.dirname(args.multi) != args.multi:
        args.multi = os.path.dirname(args.multi)

    folder = tempfile.mkdtemp(prefix="vorn-bench-render-")
    try:
        long_input = os.path.join(folder, "long.f32")
        short_input = os.path.join(folder, "short.f32")
        write_noise(long_input, SECONDS * RATE)
        write_noise(short_input, 1)

        def sox(source, frames):
            return ["sox", "-t", "f32", "-r", str(RATE), "-c", "2", source, "-t", "f32",
                    os.path.join(folder, "sox-%d.f32" % frames)]

        def render(plugin, source, frames, name):
            return [args.host, write_json(os.path.join(folder, name + ".json"), {
                "action": "render", "pluginPath": plugin, "inputPath": source,
                "outputPath": os.path.join(folder, name + ".f32"), "frames": frames, "sampleRate": RATE,
                "tempo": 120, "timeSig": {"num": 4, "den": 4}})]

        short_sox = sox(short_input, 1)
        long_sox = sox(long_input, SECONDS * RATE)
        # label, our command, reference command, goal (or None)
        rows = [
            ("status", [args.host, write_json(os.path.join(folder, "status.json"), {"action": "status"})],
             short_sox, 1.5),
            ("inspect (direct module)",
             [args.host, write_json(os.path.join(folder, "inspect.json"), {"action": "inspect", "pluginPath": args.multi})],
             short_sox, None),
            ("render 1 frame (direct module)", render(args.multi, short_input, 1, "multi-short"), short_sox, 3.0),
            ("render 60 s (direct module)", render(args.multi, long_input, SECONDS * RATE, "multi-long"), long_sox, 1.0),
            ("render 1 frame (framework effect)", render(args.effect, short_input, 1, "effect-short"), short_sox, None),
            ("render 60 s (framework effect)", render(args.effect, long_input, SECONDS * RATE, "effect-long"), long_sox, None),
        ]

        timer = Timer()
        load_before = load_average()
        try:
            for _ in range(args.runs):
                for label, ours, reference, _goal in rows:
                    reply = json.loads(timer.run(("ours", label), ours).strip().splitlines()[-1])
                    if not reply.get("ok"):
                        sys.exit("%s replied %s" % (label, reply))
                    timer.run(("sox", label), reference)
        except Failed as failure:
            sys.exit(str(failure))

        # The framework effect passes audio through unchanged.
        with open(long_input, "rb") as a, open(os.path.join(folder, "effect-long.f32"), "rb") as b:
            if a.read() != b.read():
                sys.exit("the test effect's output differs from its input (pass-through expected)")

        print("%d interleaved rounds; load average %s before, %s after" % (args.runs, load_before, load_average()))
        print("wall: best whole-process time; cpu: best user+system time; ratio: ours / sox")
        header = "%-34s %9s %9s %7s %9s %9s %9s %7s %5s" % (
            "job", "ours (s)", "sox (s)", "ratio", "med ratio", "ours cpu", "sox cpu", "cpu rat", "goal")
        print(header)
        print("-" * len(header))
        for label, _ours, _reference, goal in rows:
            mine, mine_cpu = timer.best(("ours", label))
            theirs, theirs_cpu = timer.best(("sox", label))
            median_ratio = timer.median(("ours", label))[0] / timer.median(("sox", label))[0]
            print("%-34s %9.4f %9.4f %7.2f %9.2f %9.4f %9.4f %7.2f %5s" % (
                label, mine, theirs, mine / theirs, median_ratio, mine_cpu, theirs_cpu, mine_cpu / theirs_cpu,
                "-" if goal is None else "%.1f" % goal))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
