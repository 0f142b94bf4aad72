#!/usr/bin/env python3
"""The link check refuses a library that calls up into a layer above it, and nothing else.

The libraries' objects are compiled for real (the compiler from $CXX), so that the check reads their
symbol tables as in the build.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check_layer_links.py")
CXX = os.environ.get("CXX", "c++")

# Layers low < middle < high; middle has two libraries. Only low_up calls a function of a layer above it.
SOURCES = {
    "low_base": "int lowBase() { return 1; }\n",
    "low_up": "int highEntry();\nint lowUp() { return highEntry(); }\n",
    "middle_core": "int lowBase();\nint middleTool();\nint middleCore() { return lowBase() + middleTool(); }\n",
    "middle_tools": "#include <cstdio>\nint middleCore();\nint middleTool() { std::puts(\"x\"); return 2; }\n"
                    "int middleBoth() { return middleCore(); }\n",
    "high_entry": "int middleCore();\nint lowBase();\nint highEntry() { return middleCore() + lowBase(); }\n",
}
LAYERS = [("app/low", {"low": ["low_base", "low_up"]}),
          ("app/middle", {"middle": ["middle_core"], "middle_tools": ["middle_tools"]}),
          ("app/high", {"high": ["high_entry"]})]


@unittest.skipUnless(shutil.which(CXX), "needs a compiler")
class CheckLayerLinksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.objects = {}
        for name, text in SOURCES.items():
            source = os.path.join(cls.scratch.name, name + ".cpp")
            with open(source, "w", encoding="utf-8") as f:
                f.write(text)
            cls.objects[name] = source + ".o"
            subprocess.run([CXX, "-c", source, "-o", cls.objects[name]], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def check(self, layers, *options):
        path = os.path.join(self.scratch.name, "layers.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"layers": [{"folder": folder, "libraries": {library: [self.objects[n] for n in names]
                                                                   for library, names in libraries.items()}}
                                  for folder, libraries in layers]}, f)
        stamp = os.path.join(self.scratch.name, "stamp")
        if os.path.exists(stamp):
            os.remove(stamp)
        done = subprocess.run([sys.executable, CHECK, "--layers", path, "--stamp", stamp, *options],
                              capture_output=True, text=True)
        return done, os.path.exists(stamp)

    def test_refuses_a_call_up_the_layers(self):
        done, stamped = self.check(LAYERS)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertFalse(stamped)
        self.assertEqual([line for line in done.stderr.splitlines() if " calls up into " in line],
                         ["low calls up into high (1 symbols):"])
        self.assertIn("  highEntry()", done.stderr)

    def test_passes_calls_down_and_within_a_layer_and_an_allowed_pair(self):
        without_the_call = [("app/low", {"low": ["low_base"]})] + LAYERS[1:]
        done, stamped = self.check(without_the_call)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stamped)
        done, stamped = self.check(LAYERS, "--allow", "low:high", "--allow", "middle:high")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stamped)
        self.assertEqual(done.stdout.strip(), "note: middle no longer calls into high; its --allow can go")

    def test_a_library_moved_below_its_callers_layer_is_refused(self):
        # The same objects with middle's tool library placed at the bottom: it calls middle's core.
        moved = [("app/low", {"low": ["low_base"], "middle_tools": ["middle_tools"]}),
                 ("app/middle", {"middle": ["middle_core"]}), LAYERS[2]]
        done, stamped = self.check(moved)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertFalse(stamped)
        self.assertIn("middle_tools calls up into middle (1 symbols):\n  middleCore()", done.stderr)


if __name__ == "__main__":
    unittest.main()
