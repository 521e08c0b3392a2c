#!/usr/bin/env python3
"""Draws the dependency picture of src/: its folders as nodes, the #include
lines between them as edges. Fails (exit status 1) on a folder outside the
layer list, an include that runs from a lower layer to a higher one, or a
cycle. The build enforces the same order through the libraries each folder
declares (src/CMakeLists.txt); this check says it in one page.

With --objects BUILD it also reads the compiled objects of that build folder
(its compile_commands.json) and fails on a call that runs upward: a function
of the program's own namespace that an object of one layer uses and only a
higher layer defines. The includes cannot show that (a low header may declare
what a high layer defines), and the program's one archive links it anyway.

Usage: scripts/layers.py [--dot] [--objects BUILD] [SRC]   (SRC defaults to the project's src/)
"""
import json
import os
import re
import shlex
import subprocess
import sys

# Lowest first: a folder includes only folders before it in this list.
LAYERS = [
    "realtime",          # the real-time toolkit (no framework)
    "app",               # utilities every layer uses: request readers, output lines, files
    "fx",                # built-in effects
    "hosting",           # VST3 plug-in loading, state, offline render
    "engine",            # mix model and rendering
    "live",              # the plug-in window, editor action and preview
    "sandbox/protocol",  # shared block, names and semaphores (both sides)
    "sandbox/parent",    # the parent's proxy of a sandboxed plug-in
    "sandbox/child",     # the "sandbox" action: the child process
    "scan",              # the "scan" action: modules examined in child processes
    "session",           # the engine session
    "main",              # process entry and the dispatch table: reaches every action
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")


def read_graph(src):
    """The folders of `src` holding sources, and the edges between them as a
    map from (from, to) to the first file and included path that make it."""
    nodes = set()
    files = []
    for folder, _, names in os.walk(src):
        sources = sorted(n for n in names if n.endswith(SOURCE_SUFFIXES))
        if sources:
            node = os.path.relpath(folder, src).replace(os.sep, "/")
            nodes.add(node)
            files += [(node, os.path.join(folder, n)) for n in sources]
    edges = {}
    for node, path in sorted(files):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = folder_of(match.group(1), nodes)
                if target is not None and target != node:
                    edges.setdefault((node, target), (os.path.relpath(path, src), match.group(1)))
    return nodes, edges


def folder_of(included, nodes):
    """The node an include path points into (the longest matching folder), or None."""
    parts = included.split("/")[:-1]
    while parts:
        candidate = "/".join(parts)
        if candidate in nodes:
            return candidate
        parts.pop()
    return None


def find_cycle(nodes, edges):
    """One cycle as a list of nodes (first repeated at the end), or None."""
    out = {n: sorted(b for (a, b) in edges if a == n) for n in nodes}
    state = {}  # 1: on the current path, 2: done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in out[node]:
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(nodes):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def problems(nodes, edges, layers=LAYERS):
    found = []
    rank = {name: i for i, name in enumerate(layers)}
    for node in sorted(nodes - set(layers)):
        found.append(f"not in a layer: {node}")
    for (a, b), (path, included) in sorted(edges.items()):
        if a in rank and b in rank and rank[b] > rank[a]:
            found.append(f"upward: {a} -> {b} ({path} includes \"{included}\")")
    cycle = find_cycle(nodes, edges)
    if cycle:
        found.append("cycle: " + " -> ".join(cycle))
    return found


# The program's own names, as the compiler writes them: functions and
# variables of namespace vorn (const members too), and its classes' vtables
# and type information.
OWN_SYMBOL = re.compile(r"^_Z(?:T[VIS])?NK?4vorn")


def compiled_objects(build, src):
    """(folder, source path relative to src, object path) of every object the
    build compiles from a file under src."""
    src = os.path.realpath(src)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    objects = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not source.startswith(src + os.sep):
            continue
        if "output" in entry:
            output = entry["output"]
        else:
            words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
            output = words[words.index("-o") + 1]
        relative = os.path.relpath(source, src).replace(os.sep, "/")
        path = os.path.join(entry["directory"], output)
        if os.path.exists(path):
            objects.append((os.path.dirname(relative), relative, path))
    return objects


def own_symbols(paths, flag):
    """{object path: set of the program's own symbols} from nm with `flag`."""
    found = {path: set() for path in paths}
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        out = subprocess.run(["nm", "-A", flag] + batch, check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            path, _, rest = line.rpartition(":")
            symbol = rest.split()[-1] if rest.split() else ""
            if path in found and OWN_SYMBOL.match(symbol):
                found[path].add(symbol)
    return found


def demangle(symbol):
    result = subprocess.run(["c++filt", symbol], capture_output=True, text=True)
    return result.stdout.strip() or symbol


def call_problems(objects, layers=LAYERS):
    """An upward call per pair of layers: the first object and symbol that
    make it. An object of a folder outside the layers is left to the include
    check, which names the folder."""
    rank = {name: i for i, name in enumerate(layers)}
    objects = [o for o in objects if o[0] in rank]
    paths = [path for _, _, path in objects]
    defined = own_symbols(paths, "--defined-only")
    used = own_symbols(paths, "--undefined-only")
    lowest = {}  # symbol: rank of the lowest layer that defines it
    for folder, _, path in objects:
        for symbol in defined[path]:
            lowest[symbol] = min(lowest.get(symbol, len(layers)), rank[folder])
    upward = {}
    for folder, source, path in sorted(objects, key=lambda o: o[1]):
        for symbol in sorted(used[path]):
            if symbol in lowest and lowest[symbol] > rank[folder]:
                upward.setdefault((folder, layers[lowest[symbol]]), (source, symbol))
    return [f"calls upward: {a} -> {b} ({source} uses {demangle(symbol)})"
            for (a, b), (source, symbol) in sorted(upward.items())]


def picture(nodes, edges, layers=LAYERS):
    """Highest layer first, each folder with the folders it includes."""
    order = [n for n in reversed(layers) if n in nodes] + sorted(nodes - set(layers))
    rank = {name: i for i, name in enumerate(layers)}
    lines = []
    for node in order:
        targets = sorted((b for (a, b) in edges if a == node), key=lambda b: -rank.get(b, -1))
        lines.append(f"{node:<17} -> {', '.join(targets) if targets else '(nothing)'}")
    return lines


def dot(nodes, edges):
    lines = ["digraph src {", "  rankdir=BT;"]
    lines += [f'  "{n}";' for n in sorted(nodes)]
    lines += [f'  "{a}" -> "{b}";' for (a, b) in sorted(edges)]
    return lines + ["}"]


def main(argv):
    args = [a for a in argv if a != "--dot"]
    build = None
    if "--objects" in args:
        at = args.index("--objects")
        build = args[at + 1]
        del args[at:at + 2]
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    nodes, edges = read_graph(src)
    print("\n".join(dot(nodes, edges) if "--dot" in argv else picture(nodes, edges)))
    found = problems(nodes, edges)
    if build is not None:
        objects = compiled_objects(build, src)
        if not objects:
            found.append(f"no objects compiled from {src} in {build}")
        found += call_problems(objects)
    for problem in found:
        print(problem, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
