#!/usr/bin/env python3
"""Draws the dependency picture of src/: its folders as nodes, the #include
lines between them as edges. Fails (exit status 1) on a folder outside the
layer list, an include that runs from a lower layer to a higher one, or a
cycle. The build enforces the same order through the libraries each folder
declares (src/CMakeLists.txt); this check says it in one page.

Usage: scripts/layers.py [--dot] [SRC]   (SRC defaults to the project's src/)
"""
import os
import re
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
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    nodes, edges = read_graph(src)
    print("\n".join(dot(nodes, edges) if "--dot" in argv else picture(nodes, edges)))
    found = problems(nodes, edges)
    for problem in found:
        print(problem, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
