#!/usr/bin/env python3
"""Times a 64-track mix rendered by "mixtest" and "bounce" against ecasound
and sox, then a 32-track mix with an equaliser and a compressor per track.

Each of the 64 tracks plays a 60 s stereo 48 kHz clip with 1 s fades through
one built-in "eq"; the master runs a "limiter"; the render uses blocks of 512.
ecasound mixes the same 64 files, each chain through one filter (-efb, -efl or
-efh in turn), into one output; sox -m only sums them. The same raw files
serve all three: mixtest reads them channel-planar, ecasound and sox
interleaved, which is the same amount of audio either way. "bounce" renders
the same frames (its "to" is the mix's length) and must write mixtest's file.

The second mix: 32 of the clips, each through an "eq" and a "compressor";
ecasound runs a filter and its compressor (-eca) per track.
"""
import argparse
import array
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

RATE = 48000
SECONDS = 60
TRACKS = 64
FRAMES = RATE * SECONDS


def make_clips(folder):
    """64 distinct files of noise built from a pool of one-second chunks."""
    rng = random.Random(1)
    pool = []
    for _ in range(16):
        chunk = array.array("f", (rng.uniform(-0.25, 0.25) for _ in range(RATE * 2)))
        pool.append(chunk.tobytes())
    paths = []
    for track in range(TRACKS):
        path = os.path.join(folder, "clip%02d.raw" % track)
        order = random.Random(track).choices(range(len(pool)), k=SECONDS)
        with open(path, "wb") as out:
            for index in order:
                out.write(pool[index])
        paths.append(path)
    return paths


EQ = {"lowGain": 3, "lowFreq": 120, "mid1Gain": -2, "mid1Freq": 900, "mid1Q": 1, "highGain": 2, "highFreq": 8000}
COMPRESSOR = {"threshold": -18, "ratio": 3, "attack": 10, "release": 120}


def mixtest_request(paths, output, threads=None, compressors=False):
    tracks = []
    for track, _ in enumerate(paths):
        chain = [{"fx": "eq", "slot": "eq%d" % track, "params": EQ}]
        if compressors:
            chain.append({"fx": "compressor", "slot": "comp%d" % track, "params": COMPRESSOR})
        tracks.append({
            "id": track + 1,
            "clips": [{"asset": track + 1, "start": 0, "offset": 0, "length": FRAMES,
                       "fadeIn": RATE, "fadeOut": RATE, "gain": 1}],
            "gain": 0.125, "pan": 0, "audible": True,
            "chain": chain,
        })
    return {
        "action": "mixtest",
        "sampleRate": RATE,
        "assets": [{"id": i + 1, "channels": 2, "frames": FRAMES, "path": p} for i, p in enumerate(paths)],
        "mix": {"sampleRate": RATE, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": FRAMES,
                "tracks": tracks,
                "master": {"chain": [{"fx": "limiter", "slot": "master",
                                      "params": {"gain": 0, "ceiling": -1, "release": 100}}]}},
        "frames": FRAMES,
        "block": 512,
        "outputPath": output,
        **({"threads": threads} if threads is not None else {}),
    }


def bounce_request(paths, output, compressors=False):
    """The same mix as a one-shot "bounce" of the same frames."""
    request = mixtest_request(paths, output, compressors=compressors)
    request["action"] = "bounce"
    del request["frames"]
    request["to"] = FRAMES
    return request


def write_request(folder, name, request):
    path = os.path.join(folder, "request-%s.json" % name)
    with open(path, "w") as out:
        json.dump(request, out)
    return path


def ecasound_command(paths, output, compressors=False):
    filters = ["-efb:1000,800", "-efl:8000", "-efh:100"]
    command = ["ecasound", "-q", "-z:mixmode,sum", "-b:512", "-f:f32_le,2,%d,i" % RATE]
    for track, path in enumerate(paths):
        command += ["-a:%d" % (track + 1), "-i:" + path, filters[track % len(filters)]]
        if compressors:
            command += ["-eca:69,0.5,0,1"]
    command += ["-a:all", "-o:" + output]
    return command


def same_file(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


RUNS = 3


def run_once(command):
    """Wall time, user and system CPU of one run, and its result."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit("%s failed (%d): %s %s" % (command[0], result.returncode,
                                            result.stdout.decode()[-500:], result.stderr.decode()[-500:]))
    return elapsed, [after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime], result


def best_of_rounds(commands):
    """Runs the commands in turn, RUNS rounds (so a busy moment of the machine
    or of its disk touches all of them alike), and gives each one's best wall
    time, the CPU times of that run and its last result."""
    best = {}
    for _ in range(RUNS):
        for name, command in commands.items():
            elapsed, cpu, result = run_once(command)
            if name not in best or elapsed < best[name][0]:
                best[name] = (elapsed, cpu, result)
            else:
                best[name] = (best[name][0], best[name][1], result)
    return best


def compressor_mix(args, folder, paths):
    """The 32-track mix with an equaliser and a compressor per track; true
    when bounce and mixtest wrote the same file."""
    outputs = {name: os.path.join(folder, "heavy-%s.raw" % name) for name in ("mixtest", "bounce", "ecasound")}
    commands = {
        "mixtest": [args.host, write_request(folder, "heavy-mixtest",
                                             mixtest_request(paths, outputs["mixtest"], compressors=True))],
        "bounce": [args.host, write_request(folder, "heavy-bounce",
                                            bounce_request(paths, outputs["bounce"], compressors=True))],
        "ecasound": ecasound_command(paths, outputs["ecasound"], compressors=True),
    }
    best = best_of_rounds(commands)
    ecasound_seconds = best["ecasound"][0]
    print()
    print("32 tracks x 60 s, eq and compressor per track; best of %d interleaved rounds" % RUNS)
    print("%-34s %9s %14s" % ("renderer", "seconds", "vs ecasound"))
    for name, label in (("mixtest", "mixtest"), ("bounce", "bounce"), ("ecasound", "ecasound (filter, -eca)")):
        print("%-34s %9.2f %14.2f" % (label, best[name][0], best[name][0] / ecasound_seconds))
    print("bounce / ecasound: %.2f (goal at most 0.25: %s)" % (
        best["bounce"][0] / ecasound_seconds, "met" if best["bounce"][0] <= 0.25 * ecasound_seconds else "missed"))
    same = same_file(outputs["mixtest"], outputs["bounce"])
    print("bounce and mixtest outputs %s" % ("bit-identical" if same else "DIFFER"))
    return same


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True, help="path of the VornVstHost binary")
    parser.add_argument("--scratch", default=None, help="folder for the clips and outputs")
    args = parser.parse_args()
    for tool in ("ecasound", "sox"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (scripts/install-deps.sh installs it)" % tool)

    folder = tempfile.mkdtemp(prefix="vorn-mix-bench-", dir=args.scratch)
    try:
        paths = make_clips(folder)
        # The clips just written must not be written back to disk while the
        # renders are timed.
        os.sync()
        commands = {}
        outputs = {}
        # On every core (the default), and on one thread: the two outputs
        # must be the same to the bit.
        for name, threads in (("parallel", None), ("serial", 1)):
            request = os.path.join(folder, "request-%s.json" % name)
            outputs[name] = os.path.join(folder, "mixtest-%s.raw" % name)
            with open(request, "w") as out:
                json.dump(mixtest_request(paths, outputs[name], threads), out)
            commands[name] = [args.host, request]

        outputs["bounce"] = os.path.join(folder, "bounce.raw")
        commands["bounce"] = [args.host, write_request(folder, "bounce", bounce_request(paths, outputs["bounce"]))]
        commands["ecasound"] = ecasound_command(paths, os.path.join(folder, "ecasound.raw"))

        command = ["sox", "-m"]
        for path in paths:
            command += ["-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "2", path]
        command += ["-t", "raw", "-e", "floating-point", "-b", "32", os.path.join(folder, "sox.raw")]
        commands["sox"] = command

        best = best_of_rounds(commands)
        for name in ("parallel", "serial", "bounce"):
            reply = json.loads(best[name][2].stdout.decode().strip().splitlines()[-1])
            if not reply.get("ok"):
                sys.exit("mixtest failed: %s" % reply)
        mixtest_seconds, cpu, _ = best["parallel"]
        serial_seconds = best["serial"][0]
        ecasound_seconds = best["ecasound"][0]
        sox_seconds = best["sox"][0]
        identical = same_file(outputs["parallel"], outputs["serial"])
        bounce_same = same_file(outputs["parallel"], outputs["bounce"])
        bounce_seconds = best["bounce"][0]

        print("64 tracks x 60 s stereo at 48 kHz, block 512; best of %d interleaved rounds; %d cores" % (
            RUNS, os.cpu_count()))
        print("%-34s %9s %14s" % ("renderer", "seconds", "vs mixtest"))
        print("%-34s %9.2f %14s" % ("mixtest (eq per track, limiter)", mixtest_seconds, "1.00"))
        print("%-34s %9.2f %14.2f" % ("mixtest on one thread", serial_seconds, serial_seconds / mixtest_seconds))
        print("%-34s %9.2f %14.2f" % ("bounce (the same, streamed)", bounce_seconds, bounce_seconds / mixtest_seconds))
        print("%-34s %9.2f %14.2f" % ("ecasound (filter per track)", ecasound_seconds,
                                      ecasound_seconds / mixtest_seconds))
        print("%-34s %9.2f %14.2f" % ("sox -m (sum only)", sox_seconds, sox_seconds / mixtest_seconds))
        print("mixtest / ecasound: %.2f (goal at most 0.25: %s); on one thread %.2f" % (
            mixtest_seconds / ecasound_seconds, "met" if mixtest_seconds <= 0.25 * ecasound_seconds else "missed",
            serial_seconds / ecasound_seconds))
        # The system time is mostly the kernel handing the process the fresh
        # pages that the assets fill; on a virtual machine that returns freed
        # memory to its host it varies from run to run.
        print("mixtest's best run: %.2f s user, %.2f s system CPU" % (cpu[0], cpu[1]))
        print("bounce / ecasound: %.2f (goal at most 0.25: %s)" % (
            bounce_seconds / ecasound_seconds, "met" if bounce_seconds <= 0.25 * ecasound_seconds else "missed"))
        print("parallel and serial outputs %s" % ("bit-identical" if identical else "DIFFER"))
        print("bounce and mixtest outputs %s" % ("bit-identical" if bounce_same else "DIFFER"))
        print("goals: faster than ecasound (%s), within 3x of sox (%s)" % (
            "met" if mixtest_seconds < ecasound_seconds else "missed",
            "met" if mixtest_seconds <= 3 * sox_seconds else "missed"))
        heavy = compressor_mix(args, folder, paths[:32])
        if not identical or not bounce_same or not heavy:
            sys.exit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
