#!/usr/bin/env python3
"""The layer check refuses every include that runs up the layers, in whatever form, and only those.

A small viewer is compiled for real (the compiler from $CXX, Ninja from $NINJA), so that the check reads
what the compiler recorded, as in the build.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check_layers.py")
CXX = os.environ.get("CXX", "c++")
NINJA = os.environ.get("NINJA", "ninja")

HEADER = "#pragma once\n"
# Layers app/low < app/high. Every header named "up_*" lies above the sources that reach it.
FILES = {
    "app/low/base.h": HEADER + "inline int low() { return 1; }\n",
    "app/low/carrier.h": HEADER + '#include "app/high/up_through_a_header.h"\n',
    "app/low/quoted.cpp": '#include "app/high/up_quoted.h"\n',
    "app/low/relative.cpp": '#include "../high/up_relative.h"\n',
    "app/low/angle.cpp": "#include <app/high/up_angle.h>\n",
    "app/low/macro.cpp": '#define HIGHER_HEADER "app/high/up_macro.h"\n#include HIGHER_HEADER\n',
    "app/low/through.cpp": '#include "app/low/carrier.h"\n',
    "app/low/listed.cpp": '#include "app/high/up_listed.h"\n',
    "app/low/clean.cpp": '#include "app/low/base.h"\n#include <cstddef>\n',
    # Two sources compiled as one object: the upward include is charged to the one that makes it.
    "app/low/batched_clean.cpp": '#include "app/low/base.h"\n',
    "app/low/batched_up.cpp": '#include "app/high/up_batched.h"\n',
    "build/app/low/batch_1.cpp": '#include "app/low/batched_clean.cpp"\n#include "app/low/batched_up.cpp"\n',
    "app/low/testing/env.cpp": '#include "app/high/up_test_only.h"\n',
    "app/high/high.cpp": '#include "app/high/up_quoted.h"\n#include "app/low/base.h"\n',
}
for _name in ["quoted", "relative", "angle", "macro", "through_a_header", "listed", "batched", "test_only"]:
    FILES[f"app/high/up_{_name}.h"] = HEADER + f"inline int {_name}() {{ return 2; }}\n"

OBJECTS = {
    "app/low": {"tarnwick_low": ["quoted", "relative", "angle", "macro", "through", "listed", "clean", "batch_1"],
                "tarnwick_low_testing": ["env"]},
    "app/high": {"tarnwick_high": ["high"]},
}
SOURCES = {"batch_1": "app/low/batch_1.cpp", "env": "../app/low/testing/env.cpp", "high": "../app/high/high.cpp"}

EXCEPTIONS = "# being taken apart\napp/low/listed.cpp -> app/high/up_listed.h\n"


def build(root, objects):
    """Compiles the objects in root/build with Ninja and returns the layers file the check reads."""
    build_root = os.path.join(root, "build")
    lines = [f"rule cxx\n  command = {CXX} -I.. -MD -MF $out.d -c $in -o $out\n  depfile = $out.d\n  deps = gcc\n"]
    layers = []
    for folder, libraries in objects.items():
        entry = {}
        for library, names in libraries.items():
            paths = []
            for name in names:
                source = SOURCES.get(name, f"../{folder}/{name}.cpp")
                obj = f"{folder}/CMakeFiles/{library}.dir/{name}.cpp.o"
                lines.append(f"build {obj}: cxx {source}\n")
                paths.append(os.path.join(build_root, obj))
            entry[library] = paths
        layers.append({"folder": folder, "libraries": entry})
    with open(os.path.join(build_root, "build.ninja"), "w", encoding="utf-8") as f:
        f.writelines(lines)
    subprocess.run([NINJA, "-C", build_root], check=True, capture_output=True)
    path = os.path.join(root, "layers.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"layers": layers}, f)
    return path


def write_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)


def check(root, layers, exceptions=EXCEPTIONS):
    with open(os.path.join(root, "exceptions.txt"), "w", encoding="utf-8") as f:
        f.write(exceptions)
    stamp = os.path.join(root, "stamp")
    if os.path.exists(stamp):
        os.remove(stamp)
    done = subprocess.run([sys.executable, CHECK, "--layers", layers, "--source-root", root,
                           "--build-root", os.path.join(root, "build"), "--ninja", NINJA,
                           "--exceptions", os.path.join(root, "exceptions.txt"), "--stamp", stamp],
                          capture_output=True, text=True)
    return done, os.path.exists(stamp)


def refused(done):
    return sorted(line.split(" of layer ")[0] for line in done.stderr.splitlines() if ": reaches " in line)


@unittest.skipUnless(shutil.which(CXX) and shutil.which(NINJA), "needs a compiler and Ninja")
class CheckLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.root = cls.scratch.name
        write_tree(cls.root, FILES)
        cls.layers = build(cls.root, OBJECTS)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_refuses_an_upward_include_of_every_form_and_only_those(self):
        done, stamped = check(self.root, self.layers)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertFalse(stamped)
        self.assertEqual(refused(done), [
            "app/low/angle.cpp: reaches app/high/up_angle.h",
            "app/low/batched_up.cpp: reaches app/high/up_batched.h",
            "app/low/macro.cpp: reaches app/high/up_macro.h",
            "app/low/quoted.cpp: reaches app/high/up_quoted.h",
            "app/low/relative.cpp: reaches app/high/up_relative.h",
            "app/low/through.cpp: reaches app/high/up_through_a_header.h",
        ])
        self.assertIn("of layer 'app/high', above its own 'app/low'", done.stderr)

    def test_passes_once_the_upward_includes_are_listed_and_names_a_stale_line(self):
        listed = EXCEPTIONS + "".join(f"app/low/{source}.cpp -> app/high/up_{header}.h\n" for source, header in [
            ("angle", "angle"), ("batched_up", "batched"), ("macro", "macro"), ("quoted", "quoted"),
            ("relative", "relative"), ("through", "through_a_header"), ("gone", "quoted")])
        done, stamped = check(self.root, self.layers, exceptions=listed)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stamped)
        self.assertEqual(done.stdout.strip().splitlines(), [
            "note: app/low/gone.cpp no longer includes app/high/up_quoted.h; its line in "
            f"{os.path.join(self.root, 'exceptions.txt')} can go"])

    def test_refuses_a_library_whose_objects_the_log_does_not_hold(self):
        with open(self.layers, encoding="utf-8") as f:
            layers = json.load(f)
        never_built = os.path.join(self.root, "build", "app/high/CMakeFiles/tarnwick_high.dir/never_built.cpp.o")
        layers["layers"][1]["libraries"]["tarnwick_high"].append(never_built)
        partial = os.path.join(self.root, "partial.json")
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(layers, f)
        done, stamped = check(self.root, partial)
        self.assertNotEqual(done.returncode, 0)
        self.assertFalse(stamped)
        self.assertIn("never_built.cpp.o", done.stderr)


FILLERS = 300


@unittest.skipUnless(shutil.which(CXX) and shutil.which(NINJA), "needs a compiler and Ninja")
class LogDueForCompactionTest(unittest.TestCase):
    """A build that recompiles many objects leaves Ninja's log holding several records for each; the
    first load past its threshold compacts it, keeping only the records of outputs its manifest builds."""

    def test_reads_the_records_of_a_log_due_for_compaction(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, FILES)
            layers = build(root, OBJECTS)
            build_root = os.path.join(root, "build")
            # Cheap objects rebuilt round after round, each round's command differing from the last, so
            # the log gathers far more records than outputs; each round's Ninja loads it below the
            # threshold, and the last round's records take it past.
            rule = ("rule fake\n  command = printf '%s: ../app/low/base.h\\n' $out > $out.d && : > $out"
                    " # $turn\n  depfile = $out.d\n  deps = gcc\n")
            with open(os.path.join(build_root, "build.ninja"), "a", encoding="utf-8") as f:
                f.write("subninja fillers.ninja\n")
            for turn in range(4):
                with open(os.path.join(build_root, "fillers.ninja"), "w", encoding="utf-8") as f:
                    f.write(rule + "".join(f"build filler/{n}.o: fake\n  turn = {turn}\n" for n in range(FILLERS)))
                subprocess.run([NINJA, "-C", build_root], check=True, capture_output=True)
            done, stamped = check(root, layers)
            self.assertNotIn("no dependency record", done.stderr)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertFalse(stamped)
            self.assertIn("app/low/quoted.cpp: reaches app/high/up_quoted.h", refused(done))
            # The build's own log is left whole for the build's next Ninja.
            listed = subprocess.run([NINJA, "-C", build_root, "-t", "deps", "filler/0.o"],
                                    capture_output=True, text=True, check=True)
            self.assertIn("#deps 1", listed.stdout)


if __name__ == "__main__":
    unittest.main()
