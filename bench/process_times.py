"""Whole-process timing shared by the benchmark scripts.

Each run gives the wall time and the process's own CPU time (user + system,
from the kernel's accounting of the child, in microseconds). On a shared
machine the wall time includes waiting for a core; the CPU time moves much
less with load, so the tables show both.
"""
import os
import subprocess
import tempfile
import time


class Failed(RuntimeError):
    pass


def run_timed(command):
    """Runs `command`; returns (wall seconds, CPU seconds, stdout text)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        text = out.read().decode()
        if child.returncode != 0:
            raise Failed("%s failed (%d): %s %s" % (command[0], child.returncode, text[-300:], err.read().decode()[-300:]))
    return wall, usage.ru_utime + usage.ru_stime, text


class Timer:
    """Runs commands one at a time and keeps every run's wall and CPU time
    per label, for the best and the median of each."""

    def __init__(self):
        self.walls = {}
        self.cpus = {}

    def run(self, label, command):
        """Runs and times `command` under `label`; returns its stdout."""
        wall, cpu, text = run_timed(command)
        self.walls.setdefault(label, []).append(wall)
        self.cpus.setdefault(label, []).append(cpu)
        return text

    def best(self, label):
        """(best wall, best CPU) of the label's runs."""
        return min(self.walls[label]), min(self.cpus[label])

    def median(self, label):
        """(median wall, median CPU) of the label's runs."""
        return _median(self.walls[label]), _median(self.cpus[label])


def _median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else 0.5 * (ordered[middle - 1] + ordered[middle])


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
