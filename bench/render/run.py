#!/usr/bin/env python3
"""Times the "render" action against sox on 60 s of stereo 48 kHz noise.

Both read the same raw 32-bit float file and write a raw copy of it: the
render goes through the pass-through test effect. The two are run in turn,
so that load from other processes affects both alike; prints the best run of
each, the ratio render / sox (goal: below 2), and the render's fixed start-up
cost (the same request with 0 frames: process start, module scan, instance).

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


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(command), done.stdout.decode(), done.stderr.decode()))
    return elapsed, done.stdout.decode()


def write_request(path, plugin, source, output, frames):
    with open(path, "w") as f:
        json.dump({"action": "render", "pluginPath": plugin, "inputPath": source, "outputPath": output,
                   "frames": frames, "sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}}, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if shutil.which("sox") is None:
        sys.exit("sox is not installed")

    folder = tempfile.mkdtemp(prefix="vorn-bench-render-")
    try:
        source = os.path.join(folder, "in.f32")
        write_noise(source)
        rendered = os.path.join(folder, "render.f32")
        request = os.path.join(folder, "render.json")
        write_request(request, args.plugin, source, rendered, SECONDS * RATE)
        empty = os.path.join(folder, "empty.json")
        write_request(empty, args.plugin, source, os.path.join(folder, "empty.f32"), 0)
        sox = ["sox", "-t", "f32", "-r", str(RATE), "-c", "2", source, "-t", "f32", os.path.join(folder, "sox.f32")]

        render_time = sox_time = startup_time = float("inf")
        for _ in range(args.runs):
            elapsed, output = timed([args.host, request])
            render_time = min(render_time, elapsed)
            sox_time = min(sox_time, timed(sox)[0])
            startup_time = min(startup_time, timed([args.host, empty])[0])

        reply = json.loads(output.strip().splitlines()[-1])
        if not reply.get("ok") or reply.get("frames") != SECONDS * RATE:
            sys.exit("render replied %s" % reply)
        with open(source, "rb") as a, open(rendered, "rb") as b:
            if a.read() != b.read():
                sys.exit("render output differs from its input (pass-through expected)")

        print("%-30s %10s" % ("60 s stereo 48 kHz noise", "best of %d" % args.runs))
        print("%-30s %9.3f s" % ("render (pass-through VST3)", render_time))
        print("%-30s %9.3f s" % ("  of which start-up (0 frames)", startup_time))
        print("%-30s %9.3f s" % ("sox copy", sox_time))
        print("%-30s %10.2f" % ("ratio render / sox", render_time / sox_time))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
