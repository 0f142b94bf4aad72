#!/usr/bin/env python3
"""The layer check refuses every include that runs up the layers, and only those."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check_layers.py")

RULE = "# Layers: app/native < {app/common,app/common.*} < app/models < app/common/widgets < app/desktop/{tab,widgets} < app; the rest\n"

# A small viewer. Every include named "up_*" runs up the layers; the others do not.
FILES = {
    "app/native/core.h": '#include "base/strings.h"\n',
    "app/common.cpp": '#include "app/common.h"\n#include "app/native/core.h"\n',
    "app/common/future.h": '#include "app/common.h"\n',
    "app/common/images.cpp": '#include "app/common/widgets/up_refresh.h"\n',
    "app/models/ffi.cpp": ('#include "app/models/ffi.h"\n#include "app/common/future.h"\n'
                           '  #  include "app/common/widgets/up_toast.h"\n#include <QWidget>\n'),
    "app/models/listed.cpp": '#include "app/common/widgets/up_but_listed.h"\n',
    "app/common/widgets/toast.cpp": '#include "app/models/ffi.h"\n#include "app/desktop/tab/up_tab.h"\n',
    "app/desktop/tab/tab.cpp": '#include "app/desktop/widgets/toolbar.h"\n#include "app/up_ui_instance.h"\n',
    "app/desktop/widgets/bar.h": '#include "app/desktop/tab/tab.h"\n',
    "app/ui_instance.cpp": '#include "app/desktop/tab/tab.h"\n',
    "app/models/tests/ffi_test.cpp": '#include "app/ui_instance.h"\n',
    "app/models/bench/ffi_bench.cpp": '#include "app/ui_instance.h"\n',
    "app/models/notes.txt": '#include "app/ui_instance.h"\n',
}
EXCEPTIONS = "# being taken apart\napp/models/listed.cpp -> app/common/widgets/up_but_listed.h\n"


def run(files, rule=RULE, exceptions=EXCEPTIONS):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\n" + rule)
        with open(os.path.join(root, "exceptions.txt"), "w", encoding="utf-8") as f:
            f.write(exceptions)
        stamp = os.path.join(root, "stamp")
        done = subprocess.run([sys.executable, CHECK, "--root", root, "--rule", os.path.join(root, "CMakeLists.txt"),
                               "--exceptions", os.path.join(root, "exceptions.txt"), "--stamp", stamp],
                              capture_output=True, text=True)
        return done, os.path.exists(stamp)


class CheckLayersTest(unittest.TestCase):
    def test_refuses_exactly_the_upward_includes(self):
        done, stamped = run(FILES)
        self.assertEqual(done.returncode, 1)
        self.assertFalse(stamped)
        refused = sorted(line.split(": includes ")[0] + " " + line.split(": includes ")[1].split()[0]
                         for line in done.stderr.splitlines() if ": includes " in line)
        self.assertEqual(refused, [
            "app/common/images.cpp:1 app/common/widgets/up_refresh.h",
            "app/common/widgets/toast.cpp:2 app/desktop/tab/up_tab.h",
            "app/desktop/tab/tab.cpp:2 app/up_ui_instance.h",
            "app/models/ffi.cpp:3 app/common/widgets/up_toast.h",
        ])
        self.assertIn("layer 'app/common/widgets', above its own 'app/models'", done.stderr)

    def test_passes_once_the_upward_includes_are_listed_and_names_a_stale_line(self):
        listed = EXCEPTIONS + "".join(f"{source} -> {header}\n" for source, header in [
            ("app/common/images.cpp", "app/common/widgets/up_refresh.h"),
            ("app/common/widgets/toast.cpp", "app/desktop/tab/up_tab.h"),
            ("app/desktop/tab/tab.cpp", "app/up_ui_instance.h"),
            ("app/models/ffi.cpp", "app/common/widgets/up_toast.h"),
            ("app/models/gone.cpp", "app/common/widgets/toast.h"),
        ])
        done, stamped = run(FILES, exceptions=listed)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stamped)
        self.assertEqual(done.stdout.strip().splitlines(), [
            "note: app/models/gone.cpp no longer includes app/common/widgets/toast.h; its line in "
            f"{done.args[-3]} can go"])

    def test_refuses_a_tree_without_a_sound_rule(self):
        for rule in ["# Dependencies: app/common < app/models\n", "# Layers: app/common < app/mo dels\n"]:
            with self.subTest(rule=rule):
                done, stamped = run(FILES, rule=rule)
                self.assertNotEqual(done.returncode, 0)
                self.assertFalse(stamped)


if __name__ == "__main__":
    unittest.main()
