#!/usr/bin/env python3
"""LV2 render cost against the LV2 tools Debian ships: one table of
whole-process times.

Renders 60 s of stereo 48 kHz noise through LV2 plug-ins of different cost
(a channel router, a compressor, a true-peak meter with oversampling, an
equaliser, a reverb) with "render" and with `lv2apply` (lilv-utils) and
`lv2file`, which read and write a float WAV file of the same samples.
`lv2apply` refuses or crashes on plug-ins with event ports or several
audio-port pairs; a tool that fails on a plug-in in a trial run is left out
of its row ("n/a"). Every round runs each command once, in turn, so load
from other processes affects all alike; the table shows the best wall and
CPU times of the rounds and our best wall time divided by the faster tool's.
Goal: at most 1.0 for each plug-in.

Usage: run.py --host PATH/VornVstHost [--runs N]
"""
import argparse
import array
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from process_times import Failed, Timer, load_average  # noqa: E402

SECONDS = 60
RATE = 48000
# label, bundle, plug-in URI
PLUGINS = [
    ("x42 stereo route", "/usr/lib/lv2/stereoroute.lv2", "http://gareus.org/oss/lv2/stereoroute"),
    ("x42 darc stereo", "/usr/lib/lv2/darc.lv2", "http://gareus.org/oss/lv2/darc#stereo"),
    ("x42 true-peak meter", "/usr/lib/lv2/meters.lv2", "http://gareus.org/oss/lv2/meters#dBTPstereo"),
    ("x42 eq (fil4 stereo)", "/usr/lib/lv2/fil4.lv2", "http://gareus.org/oss/lv2/fil4#stereo"),
    ("ZamVerb", "/usr/lib/lv2/ZamVerb.lv2", "urn:zamaudio:ZamVerb"),
]
TOOLS = ("lv2apply", "lv2file")


def write_inputs(raw, wav, frames):
    rng = random.Random(1)
    samples = array.array("f", (rng.uniform(-0.5, 0.5) for _ in range(frames * 2)))
    with open(raw, "wb") as f:
        samples.tofile(f)
    data = samples.tobytes()
    # WAVE_FORMAT_IEEE_FLOAT, 2 channels, 32 bits.
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 3, 2, RATE, RATE * 8, 8, 32) + b"data" + struct.pack("<I", len(data))
    with open(wav, "wb") as f:
        f.write(header + data)


def identifier(host, folder, bundle, name):
    request = os.path.join(folder, "inspect.json")
    with open(request, "w") as f:
        json.dump({"action": "inspect", "pluginPath": bundle}, f)
    reply = json.loads(subprocess.run([host, request], capture_output=True, text=True).stdout.strip().splitlines()[-1])
    for plugin in reply.get("plugins", []):
        if plugin["name"] == name:
            return plugin["identifier"]
    sys.exit("%s lists no plug-in named %s: %s" % (bundle, name, reply))


def plugin_name(uri):
    info = subprocess.run(["lv2info", uri], capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.strip().startswith("Name:"):
            return line.split(":", 1)[1].strip()
    sys.exit("lv2info knows no %s" % uri)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    for tool in ("lv2apply", "lv2file", "lv2info"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (scripts/install-deps.sh installs it)" % tool)

    folder = tempfile.mkdtemp(prefix="vorn-bench-lv2-")
    try:
        raw = os.path.join(folder, "in.f32")
        wav = os.path.join(folder, "in.wav")
        write_inputs(raw, wav, SECONDS * RATE)

        rows = []
        for label, bundle, uri in PLUGINS:
            request = os.path.join(folder, "render-%d.json" % len(rows))
            with open(request, "w") as f:
                json.dump({"action": "render", "pluginPath": bundle,
                           "identifier": identifier(args.host, folder, bundle, plugin_name(uri)),
                           "inputPath": raw, "outputPath": os.path.join(folder, "ours.f32"),
                           "frames": SECONDS * RATE, "sampleRate": RATE, "tempo": 120,
                           "timeSig": {"num": 4, "den": 4}}, f)
            rows.append((label, {
                "ours": [args.host, request],
                "lv2apply": ["lv2apply", "-i", wav, "-o", os.path.join(folder, "lv2apply.wav"), uri],
                "lv2file": ["lv2file", "-i", wav, "-o", os.path.join(folder, "lv2file.wav"), "--ignore-clipping",
                            "-b", "512", uri],
            }))

        # A reference tool that fails on a plug-in is left out of its row.
        for label, commands in rows:
            for tool in TOOLS:
                try:
                    Timer().run(tool, commands[tool])
                except Failed:
                    del commands[tool]
            if not any(tool in commands for tool in TOOLS):
                sys.exit("no reference tool processes %s" % label)

        timer = Timer()
        load_before = load_average()
        try:
            for _ in range(args.runs):
                for label, commands in rows:
                    for tool, command in commands.items():
                        out = timer.run((tool, label), command)
                        if tool == "ours" and not json.loads(out.strip().splitlines()[-1]).get("ok"):
                            sys.exit("%s: %s" % (label, out))
        except Failed as failure:
            sys.exit(str(failure))

        print("%d interleaved rounds; load average %s before, %s after" % (args.runs, load_before, load_average()))
        print("wall: best whole-process time (s); cpu: best user+system (s); ratio: ours / faster tool (wall)")
        header = "%-26s %8s %8s %8s %8s %8s %8s %6s" % (
            "plug-in", "ours", "lv2apply", "lv2file", "our cpu", "apply cpu", "file cpu", "ratio")
        print(header)
        print("-" * len(header))
        def cell(times, tool, part):
            return "%8.3f" % times[tool][part] if tool in times else "%8s" % "n/a"

        for label, commands in rows:
            times = {tool: timer.best((tool, label)) for tool in commands}
            faster = min(times[tool][0] for tool in TOOLS if tool in times)
            print("%-26s %s %s %s %s %s %s %6.2f" % (
                label, cell(times, "ours", 0), cell(times, "lv2apply", 0), cell(times, "lv2file", 0),
                cell(times, "ours", 1), cell(times, "lv2apply", 1), cell(times, "lv2file", 1),
                times["ours"][0] / faster))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
