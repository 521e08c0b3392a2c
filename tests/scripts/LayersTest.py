#!/usr/bin/env python3
"""The layer check of scripts/layers.py on small source trees: what it finds
and what it lets pass. Usage: LayersTest.py <path of layers.py>"""
import contextlib
import importlib.util
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest


def load(path):
    location = importlib.util.spec_from_file_location("layers", path)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


layers = load(sys.argv.pop(1))


def tree(files):
    """A temporary src/ with the given {path: text} files."""
    root = tempfile.TemporaryDirectory()
    for path, text in files.items():
        full = os.path.join(root.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def found(files):
    with tree(files) as src:
        return layers.problems(*layers.read_graph(src))


class LayerCheck(unittest.TestCase):
    def test_downward_includes_pass(self):
        self.assertEqual(found({
            "app/Json.h": "#pragma once\n",
            "engine/Mix.h": '#include "app/Json.h"\n#include <vector>\n#include "pluginterfaces/base.h"\n',
            "sandbox/parent/Client.cpp": '#include "sandbox/protocol/SharedObjects.h"\n#include "engine/Mix.h"\n',
            "sandbox/protocol/SharedObjects.h": "#pragma once\n",
        }), [])

    def test_each_fault_is_named(self):
        cases = [
            ({"engine/Chain.cpp": '#include "session/Session.h"\n', "session/Session.h": ""},
             ["upward: engine -> session (engine/Chain.cpp includes \"session/Session.h\")"]),
            # The longest folder that matches: the protocol is below the parent.
            ({"sandbox/protocol/Block.h": '#include "sandbox/parent/Client.h"\n', "sandbox/parent/Client.h": ""},
             ["upward: sandbox/protocol -> sandbox/parent (sandbox/protocol/Block.h includes \"sandbox/parent/Client.h\")"]),
            ({"extras/Tool.cpp": '#include "app/Json.h"\n', "app/Json.h": ""}, ["not in a layer: extras"]),
        ]
        for files, expected in cases:
            with self.subTest(files=sorted(files)):
                self.assertEqual(found(files), expected)

    def test_a_cycle_is_named_as_well_as_its_upward_edge(self):
        problems = found({
            "engine/Engine.h": '#include "live/Window.h"\n',
            "live/Window.h": '#  include "engine/Engine.h"\n',
        })
        self.assertIn("cycle: engine -> live -> engine", problems)
        self.assertEqual([p for p in problems if p.startswith("upward")],
                         ['upward: engine -> live (engine/Engine.h includes "live/Window.h")'])

    def test_the_program_draws_the_picture_and_fails_on_a_fault(self):
        out = io.StringIO()
        with tree({"engine/Chain.cpp": '#include "session/Session.h"\n', "session/Session.h": ""}) as src, \
                contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(layers.main([src]), 1)
        self.assertIn("engine            -> session", out.getvalue())
        with tree({"app/Json.h": "", "engine/Mix.h": '#include "app/Json.h"\n'}) as src, \
                contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(layers.main([src]), 0)


def calls(files):
    """The upward calls found in the given {path: C++ text} files, each
    compiled as the build would, with a compile_commands.json beside them."""
    with tree(files) as src, tempfile.TemporaryDirectory() as build:
        entries = []
        for path in files:
            output = path.replace("/", "_") + ".o"
            command = f"c++ -std=c++17 -c -o {output} {os.path.join(src, path)}"
            subprocess.run(command.split(), cwd=build, check=True)
            entries.append({"directory": build, "command": command, "file": os.path.join(src, path)})
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(entries, f)
        return layers.call_problems(layers.compiled_objects(build, src))


class CallCheck(unittest.TestCase):
    # A low layer that declares and calls what a high one defines builds and
    # links; only the objects show it.
    dispatch = "namespace vorn { int inspect(); } int dispatch() { return vorn::inspect(); }\n"
    action = "namespace vorn { int inspect() { return 1; } }\n"

    def test_an_upward_call_is_named(self):
        self.assertEqual(calls({"app/Execute.cpp": self.dispatch, "hosting/Inspect.cpp": self.action}),
                         ["calls upward: app -> hosting (app/Execute.cpp uses vorn::inspect())"])

    def test_downward_and_own_calls_pass(self):
        self.assertEqual(calls({"main/Execute.cpp": self.dispatch, "hosting/Inspect.cpp": self.action,
                                "hosting/Render.cpp": self.dispatch.replace("dispatch", "render")}), [])


if __name__ == "__main__":
    unittest.main()
