#!/usr/bin/env python3
"""Times the "render" action against sox on 60 s of stereo 48 kHz noise.

Both read the same raw 32-bit float file and write a raw copy of it: the
render goes through the pass-through test effect. Prints the best of a few
runs of each and the ratio render / sox (goal: below 2).

Usage: run.py --host PATH/VornVstHost --plugin "PATH/Vorn Test Effect.vst3" [--runs N]
"""
import argparse
import array
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SECONDS = 60
RATE = 48000


def write_noise(path):
    rng = random.Random(1)
    samples = array.array("f", (rng.uniform(-0.5, 0.5) for _ in range(SECONDS * RATE * 2)))
    with open(path, "wb") as f:
        samples.tofile(f)


def best_time(command, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("failed: %s\n%s%s" % (" ".join(command), done.stdout.decode(), done.stderr.decode()))
        best = min(best, elapsed)
    return best, done.stdout.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if shutil.which("sox") is None:
        sys.exit("sox is not installed")

    folder = tempfile.mkdtemp(prefix="vorn-bench-render-")
    try:
        source = os.path.join(folder, "in.f32")
        write_noise(source)
        request = os.path.join(folder, "render.json")
        with open(request, "w") as f:
            json.dump({"action": "render", "pluginPath": args.plugin, "inputPath": source,
                       "outputPath": os.path.join(folder, "render.f32"), "frames": SECONDS * RATE,
                       "sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}}, f)

        render_time, output = best_time([args.host, request], args.runs)
        reply = json.loads(output.strip().splitlines()[-1])
        if not reply.get("ok") or reply.get("frames") != SECONDS * RATE:
            sys.exit("render replied %s" % reply)
        with open(source, "rb") as a, open(os.path.join(folder, "render.f32"), "rb") as b:
            if a.read() != b.read():
                sys.exit("render output differs from its input (pass-through expected)")

        sox_time, _ = best_time(["sox", "-t", "f32", "-r", str(RATE), "-c", "2", source,
                                 "-t", "f32", os.path.join(folder, "sox.f32")], args.runs)

        print("%-28s %10s" % ("60 s stereo 48 kHz noise", "best of %d" % args.runs))
        print("%-28s %9.3f s" % ("render (pass-through VST3)", render_time))
        print("%-28s %9.3f s" % ("sox copy", sox_time))
        print("%-28s %10.2f" % ("ratio render / sox", render_time / sox_time))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
