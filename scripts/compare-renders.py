#!/usr/bin/env python3
"""Renders the same jobs with two builds of the program and compares them to
the byte: result lines and output files. For a change that should move code
and leave the sound alone (run it with the binary before and after).

Jobs: "mixtest" over the mix documents of tests/fuzz/Mix and over a mix with
every built-in effect (one track each, sends into a keyed bus, a master
chain), on one thread and on four, with a scope; "fxtest" of every effect
(parameters from the fxtest requests of tests/fuzz/Request);
"render" through the test effect and the test instrument; "selftest".

Usage: scripts/compare-renders.py BEFORE AFTER [--plugins BUILD/tests/plugins]
Exit status 0 when every job gives the same bytes, 1 otherwise.
"""
import argparse
import array
import glob
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
RATE = 48000
FRAMES = RATE  # one second: long enough for every effect's state to matter
TIME = {"sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}}


def effect_params():
    """{effect: parameters} from the fxtest requests of the fuzz corpus, one
    per effect with values away from their defaults."""
    found = {}
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "fuzz", "Request", "fxtest-*.json"))):
        with open(path) as f:
            request = json.load(f)
        found.setdefault(request["type"], request.get("params", {}))
    return found


def noise(path, channels, frames, seed):
    rng = random.Random(seed)
    samples = array.array("f", (rng.uniform(-0.5, 0.5) for _ in range(channels * frames)))
    with open(path, "wb") as out:
        out.write(samples.tobytes())


def every_effect_mix(effects):
    tracks = []
    for index, (effect, params) in enumerate(sorted(effects.items())):
        tracks.append({"clips": [{"asset": 1 + index % 2, "start": index * 100, "offset": 0, "length": FRAMES,
                                  "fadeIn": 64, "fadeOut": 64, "gain": 1}],
                       "gain": 0.25, "pan": (index % 5 - 2) / 2, "audible": True,
                       "sends": [{"to": len(effects), "level": 0.3}],
                       "chain": [{"fx": effect, "slot": "fx%d" % index, "params": params}]})
    tracks.append({"gain": 0.5, "pan": 0, "audible": True, "bus": True,
                   "chain": [{"fx": "compressor", "slot": "busComp", "params": {"threshold": -30, "ratio": 4}},
                             {"fx": "reverb", "slot": "busVerb", "params": {"size": 0.7, "mix": 0.4}}]})
    return dict(TIME, length=FRAMES, tracks=tracks,
                master={"chain": [{"fx": "limiter", "slot": "masterLimit", "params": {}}]})


def jobs(folder, plugins):
    noise(os.path.join(folder, "a.raw"), 1, 8, 1)
    noise(os.path.join(folder, "b.raw"), 3, 500, 2)
    noise(os.path.join(folder, "left.raw"), 2, FRAMES, 3)
    noise(os.path.join(folder, "right.raw"), 2, FRAMES, 4)
    noise(os.path.join(folder, "interleaved.raw"), 2, FRAMES, 5)
    found = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "fuzz", "Mix", "*.json"))):
        with open(path) as f:
            request = json.load(f)
        request.update(action="mixtest", outputPath="out.raw")
        found.append(("mixtest " + os.path.basename(path), request))
    effects = effect_params()
    assets = [{"id": 1, "channels": 2, "frames": FRAMES, "path": "left.raw"},
              {"id": 2, "channels": 2, "frames": FRAMES, "path": "right.raw"}]
    for threads in (1, 4):
        found.append(("mixtest every effect, %d thread(s)" % threads,
                      {"action": "mixtest", "sampleRate": RATE, "threads": threads, "assets": assets,
                       "mix": every_effect_mix(effects), "frames": FRAMES + RATE // 2, "block": 512, "scope": -1,
                       "outputPath": "out.raw"}))
    for effect, params in sorted(effects.items()):
        found.append(("fxtest " + effect,
                      {"action": "fxtest", "type": effect, "sampleRate": RATE, "tempo": 120, "frames": FRAMES,
                       "block": 256, "inputPath": "left.raw", "outputPath": "out.raw", "params": params}))
    effect = os.path.join(plugins, "vorn_test_effect_artefacts", "Release", "VST3", "Vorn Test Effect.vst3")
    instrument = os.path.join(plugins, "vorn_test_instrument_artefacts", "Release", "VST3",
                              "Vorn Test Instrument.vst3")
    found.append(("render test effect",
                  dict(TIME, action="render", pluginPath=effect, inputPath="interleaved.raw",
                       outputPath="out.raw", frames=FRAMES)))
    notes = [{"sample": i * 4800 + off, "status": status, "data1": 48 + i, "data2": velocity}
             for i in range(8) for off, status, velocity in ((0, 0x90, 100), (2400, 0x80, 0))]
    found.append(("render test instrument",
                  dict(TIME, action="render", pluginPath=instrument, inputPath="interleaved.raw",
                       outputPath="out.raw", frames=FRAMES, midi=notes)))
    found.append(("selftest", {"action": "selftest"}))
    return found


def run(binary, folder, request):
    """The result line and the output file's digest (or "-" without one)."""
    output = os.path.join(folder, "out.raw")
    if os.path.exists(output):
        os.remove(output)
    with open(os.path.join(folder, "request.json"), "w") as f:
        json.dump(request, f)
    done = subprocess.run([binary, "request.json"], cwd=folder, capture_output=True, timeout=600,
                          stdin=subprocess.DEVNULL)
    digest = "-"
    if os.path.exists(output):
        with open(output, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    return done.returncode, done.stdout, digest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--plugins", default=os.path.join(ROOT, "build", "tests", "plugins"))
    args = parser.parse_args()
    before, after = os.path.abspath(args.before), os.path.abspath(args.after)
    differences = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, request in jobs(folder, os.path.abspath(args.plugins)):
            a = run(before, folder, request)
            b = run(after, folder, request)
            same = a == b
            differences += not same
            reply = a[1].decode("utf-8", "replace").strip()
            print("%-4s %-40s %s %s" % ("same" if same else "DIFF", name, a[2][:16], reply[:60]))
            if not same:
                print("     after: status %d, %s %s" % (b[0], b[2][:16], b[1].decode("utf-8", "replace").strip()))
    print("%d job(s) differ" % differences if differences else "every job gives the same bytes")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
