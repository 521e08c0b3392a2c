#!/usr/bin/env python3
"""The "scan" action over every installed VST3 and LV2 module (the standard
folders), against running "inspect" once per module, one after another, as a
parent without "scan" would.

Rows: the cold scan (no cache file), the warm scan (the cache it wrote, every
module unchanged) and the inspect sequence. Each round runs the three in
turn, so load from other processes affects them alike; the table shows the
best and median wall times of the rounds, modules per second (best) and the
ratio of each scan's best time to the inspect sequence's best time. Goals (on
a quiet machine with two cores): cold <= 0.5 x, warm <= 0.05 x.

Usage: run_scan_bench.py --host PATH/VornVstHost [--runs N] [--threads N]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from process_times import Failed, load_average  # noqa: E402


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)
    return path


def timed(command, accepted=(0,)):
    """Wall seconds and stdout of `command`; fails on another exit status."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=3600)
    wall = time.perf_counter() - start
    if done.returncode not in accepted:
        raise Failed("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stdout[-300:]))
    return wall, done.stdout.decode()


def module_lines(text):
    return [json.loads(line[len("@@vorn "):]) for line in text.splitlines()
            if line.startswith("@@vorn ") and '"event": "module"' in line]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else 0.5 * (ordered[middle - 1] + ordered[middle])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="the scan's threads (default: one per core)")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="vorn-bench-scan-")
    try:
        cache = os.path.join(folder, "cache.json")
        request = {"action": "scan", "cachePath": cache}
        if args.threads:
            request["threads"] = args.threads
        scan = [args.host, write_json(os.path.join(folder, "scan.json"), request)]
        walls = {"cold scan": [], "warm scan": [], "inspect each in turn": []}
        outcomes = None
        modules = []
        for _ in range(args.runs):
            if os.path.exists(cache):
                os.remove(cache)
            wall, text = timed(scan)
            walls["cold scan"].append(wall)
            modules = module_lines(text)
            outcomes = json.loads(text.strip().splitlines()[-1])["outcomes"]
            wall, text = timed(scan)
            walls["warm scan"].append(wall)
            if any(not line["cached"] for line in module_lines(text)):
                raise Failed("the warm scan examined a module")

            start = time.perf_counter()
            for index, module in enumerate(modules):
                inspect = write_json(os.path.join(folder, "inspect-%d.json" % index),
                                     {"action": "inspect", "pluginPath": module["path"], "details": True})
                timed([args.host, inspect], accepted=(0, 1))
            walls["inspect each in turn"].append(time.perf_counter() - start)

        count = len(modules)
        reference = min(walls["inspect each in turn"])
        print("%d modules (%s), %d cores, %d rounds, load average %s"
              % (count, ", ".join("%s %d" % item for item in outcomes.items()), os.cpu_count(), args.runs,
                 load_average()))
        print("| run | best s | median s | modules/s | x inspect each |")
        print("|---|---|---|---|---|")
        for label, times in walls.items():
            best = min(times)
            print("| %s | %.3f | %.3f | %.1f | %.3f |" % (label, best, median(times), count / best if best else 0,
                                                          best / reference))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        sys.exit(str(failure))
