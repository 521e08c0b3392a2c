#!/usr/bin/env python3
"""Runs every class of a folder of VST3 and LV2 bundles through the host, as the
parent application would, and prints a table of what happened. Started by
scripts/foreign-plugins.sh, which provides the display, the audio device and
the scratch folder; standard library only.

For each class: "inspect" of its module, "render" (effects with noise,
instruments with a note), and an engine session in this process and one
sandboxed: the class plays in a mix, then its editor opens and is closed
through the window system. Latency is what the session compensates once the
class has played (a "latency" event may correct the "mix" reply)."""

import argparse
import json
import os
import queue
import random
import signal
import struct
import subprocess
import sys
import threading
import time

RATE = 48000
FRAMES = 96000  # two seconds


def write_request(folder, name, request):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        json.dump(request, f)
    return path


def run_once(args, request, timeout):
    """Runs a one-shot job; (reply or None, outcome text, stderr text)."""
    path = write_request(args.scratch, "request.json", request)
    try:
        done = subprocess.run([args.host, path], capture_output=True, text=True, timeout=timeout,
                              errors="replace", cwd=args.scratch)
    except subprocess.TimeoutExpired:
        return None, "no answer in %d s" % timeout, ""
    if done.returncode < 0:
        return None, "killed by %s" % signal.Signals(-done.returncode).name, done.stderr
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if not lines:
        return None, "no result line (exit %d)" % done.returncode, done.stderr
    reply = json.loads(lines[-1])
    if reply.get("ok") is True:
        return reply, "ok", done.stderr
    return reply, "error: " + str(reply.get("error")), done.stderr


def assertions(text):
    return sum(1 for line in (text or "").splitlines() if "assert" in line.lower())


class Session:
    """One "engine" job, its "@@vorn " lines read by a thread."""

    def __init__(self, args, environment):
        path = write_request(args.scratch, "engine.json", {"action": "engine"})
        self.process = subprocess.Popen([args.host, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.path.join(args.scratch, "session.err"), "w"),
                                        text=True, errors="replace", cwd=args.scratch, env=environment)
        self.events = queue.Queue()
        self.plain = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.tag = 0

    def read(self):
        for line in self.process.stdout:
            at = line.find("@@vorn ")
            if at >= 0:
                try:
                    self.events.put(json.loads(line[at + 7:]))
                except ValueError:
                    pass
            elif line.strip():
                self.plain.append(line.strip())
        self.events.put(None)

    def send(self, command):
        try:
            self.process.stdin.write(json.dumps(command) + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def wait(self, test, seconds, seen=None):
        """The first event passing `test` within `seconds`; every event read is
        also handed to `seen`. None at the end of output or time."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                return None
            if event is None:
                self.events.put(None)
                return None
            if seen is not None:
                seen(event)
            if test(event):
                return event

    def ask(self, command, seconds, seen=None):
        self.tag += 1
        command = dict(command, reply=self.tag)
        self.send(command)
        return self.wait(lambda e: e.get("reply") == self.tag, seconds, seen)

    def stop(self):
        self.send({"cmd": "quit"})
        try:
            self.process.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "killed at the end"
        self.reader.join(timeout=5)
        result = self.plain[-1] if self.plain else ""
        if self.process.returncode < 0:
            return "ended by %s" % signal.Signals(-self.process.returncode).name
        return "" if '"engine": "stopped"' in result else "end: " + (result or "exit %d" % self.process.returncode)


def windows(args, *arguments):
    done = subprocess.run([args.windows, *arguments], capture_output=True, text=True,
                          env=dict(os.environ, DISPLAY=args.display), timeout=30)
    return done.returncode, done.stdout.splitlines()


def session_run(args, environment, module, plugin, sandboxed):
    """(outcome text, latency or None)."""
    session = Session(args, environment)
    latency = [None]
    failures = []

    def seen(event):
        if event.get("event") == "latency":
            latency[0] = event.get("latency")
        if event.get("event") == "pluginFailed":
            failures.append(event)

    try:
        if session.wait(lambda e: e.get("event") == "ready", 30) is None:
            return "no ready event: " + " | ".join(session.plain[-2:]), None
        reply = session.ask({"cmd": "asset", "id": 1, "channels": 2, "frames": FRAMES,
                             "path": os.path.join(args.scratch, "noise-planar.f32")}, 30)
        if not reply or not reply.get("ok"):
            return "asset: %s" % reply, None
        started = time.monotonic()
        reply = session.ask({"cmd": "slot", "slot": "p", "sandbox": sandboxed, "pluginPath": module,
                             "identifier": plugin["identifier"]}, 120, seen)
        if reply is None:
            return "slot: no answer in 120 s", None
        if not reply.get("ok"):
            return "slot: " + str(reply.get("error")), None
        track = {"gain": 1, "pan": 0, "audible": True, "id": 1, "chain": ["p"]}
        if plugin["isInstrument"]:
            track["midi"] = [[4800, 144, 60, 100], [60000, 128, 60, 0]]
        else:
            track["clips"] = [{"asset": 1, "start": 0, "offset": 0, "length": FRAMES, "fadeIn": 0, "fadeOut": 0, "gain": 1}]
        reply = session.ask({"cmd": "mix", "sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4},
                             "length": FRAMES, "tracks": [track]}, 60, seen)
        if not reply or not reply.get("ok"):
            return "mix: %s" % (reply and reply.get("error")), None
        latency[0] = reply.get("latency")
        session.send({"cmd": "play", "from": 0, "loop": [0, FRAMES]})
        peak = [0.0]

        def levels(event):
            seen(event)
            if event.get("event") == "levels":
                peak[0] = max([peak[0]] + [abs(v) for v in event.get("master", [])])

        session.wait(lambda e: False, 2.0, levels)
        if failures:
            return "failed while playing", latency[0]
        play = "plays" if peak[0] > 0 else "silent"
        if peak[0] != peak[0]:
            play = "nonfinite"

        before = set(line.split(" ", 1)[0] for line in windows(args, "list")[1])
        session.send({"cmd": "editor", "slot": "p"})
        title = None
        for _ in range(100):
            for line in windows(args, "list")[1]:
                parts = line.split(" ", 2)
                if parts[0] not in before and len(parts) == 3:
                    title = parts[2]
            if title or session.process.poll() is not None:
                break
            time.sleep(0.1)
        # Closed as a user would, once the window has been up for a moment: a
        # close sent within the first tenth of a second of the window's life
        # is lost (seen with the SDK's Panner, in both modes).
        time.sleep(1.0)
        if title is None:
            editor = "no editor window"
        else:
            status, _ = windows(args, "close", title)
            closed = session.wait(lambda e: e.get("event") == "editorClosed", 15, seen)
            editor = "editor closed" if status == 0 and closed else "no editorClosed"
        if failures:
            return "failed (editor)", latency[0]
        ending = session.stop()
        outcome = "%s, %s" % (play, editor) + ("; " + ending if ending else "")
        return outcome, latency[0]
    finally:
        if session.process.poll() is None:
            session.process.kill()
            session.process.wait()


def write_inputs(folder):
    random.seed(22)
    left = [random.uniform(-0.5, 0.5) for _ in range(FRAMES)]
    right = [random.uniform(-0.5, 0.5) for _ in range(FRAMES)]
    with open(os.path.join(folder, "noise.f32"), "wb") as f:
        f.write(struct.pack("<%df" % (2 * FRAMES), *[v for pair in zip(left, right) for v in pair]))
    with open(os.path.join(folder, "noise-planar.f32"), "wb") as f:
        f.write(struct.pack("<%df" % (2 * FRAMES), *(left + right)))


def short(text, width=48):
    text = text.replace("|", "/")
    return text if len(text) <= width else text[:width - 1] + "…"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--bundles", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--audio-env", required=True)
    parser.add_argument("--display", required=True)
    args = parser.parse_args()

    environment = dict(os.environ, DISPLAY=args.display)
    with open(args.audio_env) as f:
        for line in f:
            if "=" in line:
                name, value = line.rstrip("\n").split("=", 1)
                environment[name] = value
    write_inputs(args.scratch)

    rows = []
    bundles = sorted(name for name in os.listdir(args.bundles) if name.endswith((".vst3", ".lv2")))
    for bundle in bundles:
        module = os.path.join(args.bundles, bundle)
        began = time.monotonic()
        reply, outcome, err = run_once(args, {"action": "inspect", "pluginPath": module}, 60)
        if reply is None or not reply.get("ok"):
            rows.append((bundle, "", short(outcome), "", "", "", "", "%.1f" % (time.monotonic() - began)))
            print("| %s |" % " | ".join(rows[-1]), file=sys.stderr, flush=True)
            continue
        for number, plugin in enumerate(reply["plugins"]):
            began = time.monotonic()
            inspected = "ok, %d parameters" % len(plugin["parameters"]) if number == 0 else "listed"
            render = {"action": "render", "pluginPath": module, "identifier": plugin["identifier"],
                      "inputPath": os.path.join(args.scratch, "noise.f32"),
                      "outputPath": os.path.join(args.scratch, "out.f32"),
                      "frames": FRAMES, "sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}}
            if plugin["isInstrument"]:
                render["midi"] = [{"sample": 4800, "status": 144, "data1": 60, "data2": 100},
                                  {"sample": 60000, "status": 128, "data1": 60, "data2": 0}]
            rendered, render_outcome, render_err = run_once(args, render, 300)
            if rendered is not None and rendered.get("ok"):
                render_outcome = "ok, peak %.3g" % rendered["peak"]
            if assertions(render_err):
                render_outcome += " (%d assertion lines)" % assertions(render_err)
            local, local_latency = session_run(args, environment, module, plugin, False)
            boxed, boxed_latency = session_run(args, environment, module, plugin, True)
            latency = "" if local_latency is None else str(local_latency)
            if boxed_latency is not None and boxed_latency != local_latency:
                latency += " / %s sandboxed" % boxed_latency
            kind = "instrument" if plugin["isInstrument"] else "effect"
            rows.append(("%s: %s" % (os.path.splitext(bundle)[0], plugin["name"]), kind, inspected, short(render_outcome),
                         latency, short(local), short(boxed), "%.1f" % (time.monotonic() - began)))
            print("| %s |" % " | ".join(rows[-1]), file=sys.stderr, flush=True)

    header = ("class", "kind", "inspect", "render", "latency", "session in process", "session sandboxed", "s")
    print("| %s |" % " | ".join(header))
    print("|%s|" % "|".join("---" for _ in header))
    for row in rows:
        print("| %s |" % " | ".join(row))


if __name__ == "__main__":
    main()
