#!/usr/bin/env python3
"""Processor load of a live engine session on the virtual audio device.

Starts a jackd dummy server at 48 kHz (tests/support/virtual-audio.sh) and an
"engine" session playing into it through ALSA, loads a 64-track mix (each
track a 30 s noise clip through one built-in "eq", a "limiter" on the master)
and plays it for 30 s. Reports the session's "load" events: the device
manager's cpu figure (median and max, 1.0 = the whole block period) and the
device's xrun count over the run, first with one rendering thread, then with
one per core (the default); then the same for tracks with a chorus and a
reverb after the eq, heavy enough for the render workers to join in. With --plugin PATH (a pass-through VST3,
e.g. the test effect) the same mix runs again with 8 sandboxed slots of it on
the first 8 tracks, and the extra load is reported.
"""
import argparse
import array
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RATE = 48000
SECONDS = 30
TRACKS = 64
ASSETS = 8
PREFIX = "@@vorn "
HERE = os.path.dirname(os.path.abspath(__file__))
AUDIO_SCRIPT = os.path.join(HERE, "..", "..", "tests", "support", "virtual-audio.sh")


def make_assets(folder, frames):
    rng = random.Random(7)
    paths = []
    for index in range(ASSETS):
        chunk = array.array("f", (rng.uniform(-0.25, 0.25) for _ in range(RATE)))
        path = os.path.join(folder, "noise%d.raw" % index)
        with open(path, "wb") as out:
            for _ in range(2 * frames // RATE + 1):  # both channels, channel-planar
                chunk.tofile(out)
        os.truncate(path, frames * 2 * 4)
        paths.append(path)
    return paths


def mix_document(frames, sandboxed, heavy=False):
    tracks = []
    for track in range(TRACKS):
        chain = [{"fx": "eq", "slot": "eq%d" % track,
                  "params": {"lowGain": 3, "lowFreq": 120, "mid1Gain": -2, "mid1Freq": 900, "mid1Q": 1,
                             "highGain": 2, "highFreq": 8000}}]
        if heavy:
            chain += [{"fx": "chorus", "slot": "chorus%d" % track, "params": {"rate": 0.8, "depth": 40, "mix": 40}},
                      {"fx": "reverb", "slot": "verb%d" % track, "params": {"size": 60, "mix": 25}}]
        if track < sandboxed:
            chain.append("box%d" % track)
        tracks.append({"clips": [{"asset": track % ASSETS + 1, "start": 0, "offset": 0, "length": frames,
                                  "fadeIn": 4800, "fadeOut": 4800, "gain": 1}],
                       "gain": 0.125, "pan": (track % 9 - 4) / 4.0, "audible": True, "chain": chain})
    return {"cmd": "mix", "sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": frames,
            "tracks": tracks,
            "master": {"chain": [{"fx": "limiter", "slot": "master", "params": {"gain": 0, "ceiling": -1, "release": 60}}]}}


class Session:
    def __init__(self, host, folder, environment, threads):
        request = os.path.join(folder, "request.json")
        with open(request, "w") as out:
            json.dump(dict({"action": "engine"}, **({"threads": threads} if threads else {})), out)
        self.process = subprocess.Popen([host, request], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1, env=environment)
        self.lock = threading.Condition()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if line.startswith(PREFIX):
                with self.lock:
                    self.events.append(json.loads(line[len(PREFIX):]))
                    self.lock.notify_all()

    def ask(self, command, tag):
        self.process.stdin.write(json.dumps(dict(command, reply=tag)) + "\n")
        self.process.stdin.flush()
        with self.lock:
            while True:
                for event in self.events:
                    if event.get("reply") == tag:
                        if not event["ok"]:
                            raise RuntimeError("%s: %s" % (command["cmd"], event["error"]))
                        return event
                if not self.lock.wait(timeout=120):
                    raise RuntimeError("no answer to " + command["cmd"])

    def send(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def loads_since(self, position):
        with self.lock:
            return [e for e in self.events[position:] if e.get("event") == "load"]

    def mark(self):
        with self.lock:
            return len(self.events)

    def quit(self):
        self.send({"cmd": "quit"})
        self.process.stdin.close()
        self.process.wait(timeout=60)


def play(host, folder, environment, paths, frames, plugin, sandboxed, threads=None, heavy=False):
    session = Session(host, folder, environment, threads)
    try:
        # The device's native rate: without it the framework may pick 44.1 kHz
        # and the ALSA plug layer would resample into the server.
        device = session.ask({"cmd": "setDevice", "type": "ALSA", "sampleRate": RATE}, "device")["devices"]["current"]
        print("device %s at %g Hz, %d-frame blocks" % (device["name"], device["sampleRate"], device["bufferSize"]))
        for index, path in enumerate(paths):
            session.ask({"cmd": "asset", "id": index + 1, "channels": 2, "frames": frames, "path": path}, "a%d" % index)
        for track in range(sandboxed):
            session.ask({"cmd": "slot", "slot": "box%d" % track, "pluginPath": plugin}, "s%d" % track)
        reply = session.ask(mix_document(frames, sandboxed, heavy), "mix")
        if reply["missing"]:
            raise RuntimeError("the mix misses %d names" % reply["missing"])
        session.send({"cmd": "play", "from": 0, "seq": 1})
        time.sleep(1.0)  # the device settles and the first load figure covers playing blocks
        start = session.mark()
        time.sleep(SECONDS - 1.0)
        loads = session.loads_since(start)
        session.send({"cmd": "stop", "seq": 2})
    finally:
        session.quit()
    cpu = [event["cpu"] for event in loads]
    xruns = loads[-1]["xruns"] - loads[0]["xruns"] if loads else -1
    return cpu, xruns


def report(label, cpu, xruns):
    print("%-34s cpu median %.3f  max %.3f  (%d load events)  xruns %d"
          % (label, statistics.median(cpu), max(cpu), len(cpu), xruns))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, help="the VornVstHost binary")
    parser.add_argument("--plugin", help="a pass-through VST3 for the sandboxed run")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        server = "vorn_bench_%d" % os.getpid()
        audio = os.path.join(folder, "audio")
        subprocess.run(["sh", AUDIO_SCRIPT, "start", audio, server, str(RATE)], check=True)
        try:
            environment = dict(os.environ)
            with open(os.path.join(audio, "env")) as assignments:
                for line in assignments:
                    name, _, value = line.strip().partition("=")
                    environment[name] = value
            frames = RATE * SECONDS
            paths = make_assets(folder, frames)
            print("64 tracks, eq per track, master limiter, %d s on a jackd dummy device at %d Hz" % (SECONDS, RATE))
            serial, serial_xruns = play(options.host, folder, environment, paths, frames, options.plugin, 0, 1)
            report("built-in effects, one thread", serial, serial_xruns)
            cpu, xruns = play(options.host, folder, environment, paths, frames, options.plugin, 0)
            report("built-in effects, %d threads" % os.cpu_count(), cpu, xruns)
            # Heavier tracks (chorus and reverb after the eq), where a block's
            # tracks take long enough for the workers to join in.
            for threads, label in ((1, "one thread"), (None, "%d threads" % os.cpu_count())):
                heavy, heavy_xruns = play(options.host, folder, environment, paths, frames, options.plugin, 0,
                                          threads, heavy=True)
                report("eq, chorus, reverb, %s" % label, heavy, heavy_xruns)
            if options.plugin:
                boxed, boxed_xruns = play(options.host, folder, environment, paths, frames, options.plugin, 8)
                report("plus 8 sandboxed pass-through slots", boxed, boxed_xruns)
                print("extra load of the sandboxes: median %+.3f, max %+.3f"
                      % (statistics.median(boxed) - statistics.median(cpu), max(boxed) - max(cpu)))
        finally:
            subprocess.run(["sh", AUDIO_SCRIPT, "stop", audio], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
