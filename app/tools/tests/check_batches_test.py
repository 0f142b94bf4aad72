#!/usr/bin/env python3
"""The batch check refuses every name or directive that could reach another source of a batch, and only those."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check_batches.py")

# The fault that made texts vanish: a page's own one-argument label helper, seen by the pages batched after it.
CLASH = {
    "app/pages/host_update.cpp": ('namespace tarnwick::app {\nnamespace {\n\nusing Manager = OverlayDialogManager;\n\n'
                                  'QLabel* wrapped(const char* key) {\n  auto* l = new QLabel;\n  l->setObjectName(key);\n'
                                  '  return l;\n}\n\n}  // namespace\n}  // namespace tarnwick::app\n'),
    "app/pages/invites.cpp": ('namespace tarnwick::app {\nnamespace {\nusing widget_helpers::wrapped;\n}  // namespace\n\n'
                              'void Invites::build() {\n  column->addWidget(wrapped("Share this link privately."));\n}\n'
                              '}  // namespace tarnwick::app\n'),
}

# Sources that hold nothing another source could see, each with a trap a careless reader would fall into.
CLEAN = {
    "app/a.cpp": ('// static int commented(int); wrapped("x");\n#include "app/a.h"\n'
                  '#define TARNWICK_DEFAULT_URL "https://x.example/"\nnamespace tarnwick::app {\n'
                  'namespace {\nint padding(int x) { return x; }\nstruct Row {\n  static int count(int);\n  int width() const { return 1; }\n};\n'
                  'const char* kNote = "static int quoted(int x) { return x; }";\n'
                  'const char* kRaw = R"(namespace { int raw(); })";\n}  // namespace\n\n'
                  'int Page::rows() {\n  using namespace std::chrono_literals;\n  static int calls = 0;\n'
                  '  return Row::count(calls) + 1;\n}\n'
                  'Page::Page() : _a(1), _b{2} {\n  rows();\n}\n'
                  'TEST(PageTest, Builds) {\n  EXPECT_EQ(1, 1);\n}\n'
                  '}  // namespace tarnwick::app\n#undef TARNWICK_DEFAULT_URL\n'),
    "app/b.cpp": ('namespace tarnwick::app {\n'
                  'int Other::run() {\n  namespace fs = std::filesystem;\n  const std::string padding(4, \' \');\n  return row.width() + helpers::count(2) + p->kNote(); }\n'
                  'TEST(OtherTest, Runs) {\n  EXPECT_EQ(2, 2);\n}\n'
                  '}  // namespace tarnwick::app\n'
                  'extern "C" int tarnwick_exported(int x) {\n  using namespace tarnwick::app;\n  return x;\n}\n'),
}

# One refused finding of each kind, by the key that the exceptions file would list.
EACH_KIND = {
    "app/leaks.cpp": ('#include <chrono>\n#define TARNWICK_LEAK 1\nusing namespace std::chrono_literals;\n'
                      'namespace tarnwick::app {\nnamespace pfs = platform::fs;\n'
                      'static std::string trimmed(const std::string& s) { return s; }\n'
                      'static const int kLimit = 4;\n}  // namespace tarnwick::app\n'
                      'extern "C" {\nusing namespace tarnwick::app;\n}\n'),
    "app/twin.cpp": ('namespace tarnwick::app {\nnamespace {\nQString trimmed(const QString& s) { return s.trimmed(); }\n'
                     'const int kLimit = 9;\n}  // namespace\n}  // namespace tarnwick::app\n'),
}


def run(files, exceptions=None, target="tarnwick_app_pages"):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(root, "sources.txt"), "w", encoding="utf-8") as f:
            f.write("".join(path + "\n" for path in sorted(files)))
        command = [sys.executable, CHECK, "--root", root, "--target", target, "--sources", os.path.join(root, "sources.txt"),
                   "--stamp", os.path.join(root, "stamp")]
        if exceptions is not None:
            with open(os.path.join(root, "exceptions.txt"), "w", encoding="utf-8") as f:
                f.write(exceptions)
            command += ["--exceptions", os.path.join(root, "exceptions.txt")]
        done = subprocess.run(command, capture_output=True, text=True)
        return done, os.path.exists(os.path.join(root, "stamp"))


def refused(done):
    return [line.split(": ", 1)[1] for line in done.stderr.splitlines() if line.startswith("app/")]


class CheckBatchesTest(unittest.TestCase):
    def test_names_the_label_helper_that_took_over_the_next_pages_calls(self):
        done, stamped = run(CLASH)
        self.assertEqual(done.returncode, 1)
        self.assertFalse(stamped)
        self.assertEqual(done.stderr.splitlines()[0],
                         "app/pages/host_update.cpp:6: file-local 'wrapped' is called unqualified in "
                         "app/pages/invites.cpp:7 (tarnwick_app_pages)")
        self.assertEqual(len(refused(done)), 1)

    def test_passes_sources_that_keep_their_names_and_directives_to_themselves(self):
        done, stamped = run(CLEAN)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stamped)

    def test_refuses_each_kind_of_leak_and_twin(self):
        done, _ = run(EACH_KIND)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(sorted(refused(done)), sorted([
            "#define TARNWICK_LEAK without an #undef reaches the sources batched after it (tarnwick_app_pages)",
            "using namespace std::chrono_literals reaches the sources batched after it (tarnwick_app_pages)",
            "using namespace tarnwick::app reaches the sources batched after it (tarnwick_app_pages)",
            "namespace alias pfs reaches the sources batched after it (tarnwick_app_pages)",
            "file-local 'trimmed' is defined again in app/twin.cpp:3 (tarnwick_app_pages)",
            "file-local 'kLimit' is defined again in app/twin.cpp:4 (tarnwick_app_pages)",
        ]))

    def test_a_listed_finding_passes_until_it_is_mended_and_then_must_go(self):
        listed = "# being taken apart\napp/pages/host_update.cpp: 'wrapped' -> app/pages/invites.cpp\n"
        done, stamped = run(CLASH, exceptions=listed)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stamped)
        mended = dict(CLASH)
        mended["app/pages/host_update.cpp"] = mended["app/pages/host_update.cpp"].replace("wrapped(const", "emptyLine(const")
        done, stamped = run(mended, exceptions=listed)
        self.assertEqual(done.returncode, 1)
        self.assertIn("'app/pages/host_update.cpp: 'wrapped' -> app/pages/invites.cpp' is mended", done.stderr)
        # A listed finding about sources of another target is not this target's to judge.
        done, _ = run(CLEAN, exceptions=listed)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
