#!/usr/bin/env python3
"""A long one-shot "bounce": 20 minutes at 48 kHz (beyond "mixtest"'s limit),
8 tracks each repeating a 10 s clip through an equaliser and a compressor,
with a master limiter. Prints the wall time, the speed against real time and
the peak resident memory of the process, and checks the output's size.

    python3 bench/mix/long_bounce.py --host build/VornVstHost [--minutes 20]
"""
import argparse
import array
import json
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

RATE = 48000
TRACKS = 8
CLIP = 10 * RATE


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True)
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--scratch", default=None)
    args = parser.parse_args()
    frames = int(args.minutes * 60 * RATE)
    folder = tempfile.mkdtemp(prefix="vorn-long-bounce-", dir=args.scratch)
    try:
        assets, tracks = [], []
        for track in range(TRACKS):
            tone = array.array("f", (0.2 * math.sin(2 * math.pi * (110 * (track + 1)) * i / RATE) for i in range(CLIP)))
            path = os.path.join(folder, "clip%d.raw" % track)
            with open(path, "wb") as out:
                out.write((tone + tone).tobytes())
            assets.append({"id": track + 1, "channels": 2, "frames": CLIP, "path": path})
            clips = [{"asset": track + 1, "start": start, "offset": 0, "length": min(CLIP, frames - start),
                      "fadeIn": 480, "fadeOut": 480, "gain": 1} for start in range(0, frames, CLIP)]
            tracks.append({"clips": clips, "gain": 0.3, "pan": 0, "audible": True,
                           "chain": [{"fx": "eq", "slot": "eq%d" % track, "params": {"lowGain": 3, "highGain": 2}},
                                     {"fx": "compressor", "slot": "c%d" % track,
                                      "params": {"threshold": -18, "ratio": 3}}]})
        output = os.path.join(folder, "long.raw")
        request = {"action": "bounce", "assets": assets, "to": frames, "outputPath": output,
                   "mix": {"sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": frames,
                           "tracks": tracks,
                           "master": {"chain": [{"fx": "limiter", "slot": "m", "params": {"ceiling": -1}}]}}}
        request_path = os.path.join(folder, "request.json")
        with open(request_path, "w") as out:
            json.dump(request, out)
        start = time.perf_counter()
        result = subprocess.run([args.host, request_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        reply = json.loads(result.stdout.decode().strip().splitlines()[-1])
        if result.returncode != 0 or not reply.get("ok"):
            sys.exit("bounce failed: %s %s" % (reply, result.stderr.decode()[-500:]))
        size_ok = os.path.getsize(output) == frames * 8
        print("%.1f min bounce (%d frames), %d tracks with eq and compressor, master limiter" % (
            args.minutes, frames, TRACKS))
        print("wall %.2f s, %.0f x real time, peak RSS %.1f MiB, output %s" % (
            elapsed, frames / RATE / elapsed, peak_kib / 1024.0, "complete" if size_ok else "WRONG SIZE"))
        if not size_ok:
            sys.exit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
