#!/usr/bin/env python3
"""A small reference client for VornVstHost's "engine" session.

Starts a session the way a parent application does, loads two generated
tones as assets, plays a mix of built-in effects over them for a few seconds,
prints every event it receives in readable form, stops and quits. Python 3
standard library only; docs/protocol.md describes the protocol.

    python3 examples/engine_session.py [--host build/VornVstHost] [--seconds 3]

The session opens the default audio output device. The exit status is 0 when
the session played and stopped cleanly.
"""
import argparse
import array
import json
import math
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

RATE = 48000
PREFIX = "@@vorn "


def write_tone(path, frequency, seconds, amplitude):
    """A stereo tone as an asset file: 32-bit floats, all left samples, then all right."""
    frames = int(RATE * seconds)
    left = array.array("f", (amplitude * math.sin(2 * math.pi * frequency * i / RATE) for i in range(frames)))
    right = array.array("f", (amplitude * math.sin(2 * math.pi * frequency * 1.5 * i / RATE) for i in range(frames)))
    with open(path, "wb") as out:
        left.tofile(out)
        right.tofile(out)
    return frames


def decibels(value):
    return "-inf" if value <= 0 else "%.1f" % (20 * math.log10(value))


class Session:
    """One engine session: command lines in, events out (read on a thread)."""

    def __init__(self, host, folder):
        request = os.path.join(folder, "request.json")
        with open(request, "w") as out:
            json.dump({"action": "engine"}, out)
        self.process = subprocess.Popen([host, request], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.events = queue.Queue()
        self.result = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.next_reply = 0

    def _read(self):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            if line.startswith(PREFIX):
                self.events.put(json.loads(line[len(PREFIX):]))
            elif line.strip():
                self.result = json.loads(line)  # the result line ends the output
        self.events.put(None)

    def send(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def ask(self, command, show):
        """Sends a command with a "reply" tag and waits for its answer, showing other events meanwhile."""
        self.next_reply += 1
        tag = "r%d" % self.next_reply
        self.send(dict(command, reply=tag))
        while True:
            event = self.events.get(timeout=60)
            if event is None:
                raise RuntimeError("the session ended before answering " + command["cmd"])
            show(event)
            if event.get("reply") == tag:
                if not event["ok"]:
                    raise RuntimeError("%s failed: %s" % (command["cmd"], event["error"]))
                return event

    def pump(self, seconds, show):
        """Shows the events of the next few seconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                event = self.events.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                break
            if event is None:
                break
            show(event)

    def quit(self):
        try:
            self.send({"cmd": "quit"})
            self.process.stdin.close()
        except BrokenPipeError:  # the session has already ended
            pass
        status = self.process.wait(timeout=30)
        self.reader.join(timeout=5)
        return status


class Printer:
    """Prints events readably; "pos" and "levels" at most four times a second."""

    def __init__(self):
        self.last_shown = {}
        self.loudest = [0.0, 0.0]

    def due(self, kind):
        now = time.monotonic()
        if now - self.last_shown.get(kind, 0.0) < 0.25:
            return False
        self.last_shown[kind] = now
        return True

    def __call__(self, event):
        kind = event.get("event")
        if kind in ("ready", "device"):
            print("%-8s %s at %g Hz, %d-frame blocks, output latency %d frames"
                  % (kind, event["device"], event["sampleRate"], event["blockSize"], event["outputLatency"]))
        elif kind == "load":
            if self.due(kind):
                print("load     cpu %.1f %%, xruns %d" % (100 * event["cpu"], event["xruns"]))
        elif kind == "pos":
            if self.due(kind) or not event["playing"]:
                state = "playing" if event["playing"] else ("ended" if event["ended"] else "stopped")
                print("pos      %7.3f s  %s (seq %d)" % (event["sample"] / RATE, state, event["seq"]))
        elif kind == "levels":
            left, right = event["master"]
            self.loudest = [max(self.loudest[0], left), max(self.loudest[1], right)]
            if self.due(kind):
                tracks = "  ".join("%s/%s" % (decibels(l), decibels(r)) for l, r in event["tracks"])
                print("levels   master %s/%s dB  tracks %s dB" % (decibels(left), decibels(right), tracks))
        elif kind in ("reply", "error"):
            verdict = "ok" if event["ok"] else "failed: " + event["error"]
            extra = {k: v for k, v in event.items() if k not in ("event", "reply", "ok", "error", "devices")}
            print("%-8s %s %s %s" % (kind, event["reply"], verdict, json.dumps(extra) if extra else ""))
        else:
            print("%-8s %s" % (kind, json.dumps(event)))


def mix_document(seconds):
    length = int(RATE * seconds)
    clip = {"start": 0, "offset": 0, "length": length, "fadeIn": 2400, "fadeOut": 4800, "gain": 1}
    return {
        "cmd": "mix", "sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": length,
        "tracks": [
            {"clips": [dict(clip, asset=1)], "gain": 0.8, "pan": -0.4, "audible": True,
             "chain": [{"fx": "eq", "slot": "eq", "params": {"lowCut": 60, "mid1Gain": 3, "mid1Freq": 700, "mid1Q": 1, "highCut": 18000}},
                       {"fx": "chorus", "slot": "chorus", "params": {"rate": 0.7, "depth": 3, "delay": 12, "mix": 0.4}}]},
            {"clips": [dict(clip, asset=2)], "gain": 0.6, "pan": 0.4, "audible": True,
             "chain": [{"fx": "tremolo", "slot": "tremolo", "params": {"rate": 4, "depth": 0.6}}]},
        ],
        "master": {"chain": [{"fx": "reverb", "slot": "room", "params": {"size": 0.5, "damping": 0.4, "width": 1, "mix": 0.2}},
                             {"fx": "limiter", "slot": "limit", "params": {"gain": 0, "ceiling": -1, "release": 60}}]},
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=os.path.join(here, "..", "build", "VornVstHost"))
    parser.add_argument("--seconds", type=float, default=3.0)
    options = parser.parse_args()

    show = Printer()
    with tempfile.TemporaryDirectory() as folder:
        tone_seconds = options.seconds + 1.0
        frames = write_tone(os.path.join(folder, "low.raw"), 220.0, tone_seconds, 0.4)
        write_tone(os.path.join(folder, "high.raw"), 440.0, tone_seconds, 0.25)

        session = Session(options.host, folder)
        try:
            for asset_id, name in ((1, "low.raw"), (2, "high.raw")):
                session.ask({"cmd": "asset", "id": asset_id, "channels": 2, "frames": frames,
                             "path": os.path.join(folder, name)}, show)
            session.ask(mix_document(tone_seconds), show)
            session.send({"cmd": "play", "from": 0, "seq": 1})
            session.pump(options.seconds, show)
            session.send({"cmd": "stop", "seq": 2})
            session.pump(0.3, show)
        except Exception as error:  # the session's own answer says what went wrong
            print("error    %s" % error, file=sys.stderr)
            session.quit()
            print("result   %s" % json.dumps(session.result))
            return 1
        status = session.quit()

    print("result   %s (exit status %d)" % (json.dumps(session.result), status))
    print("heard    master peak %s dB left, %s dB right" % (decibels(show.loudest[0]), decibels(show.loudest[1])))
    return 0 if status == 0 and session.result == {"ok": True, "engine": "stopped"} and max(show.loudest) > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
