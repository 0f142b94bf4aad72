#!/usr/bin/env python3
"""Refuses an include that runs up the viewer's layers.

The layers come from the file app/CMakeLists.txt generates from its list of layer folders: lowest first,
each with its libraries and their objects. What an object includes is read from the compiler's own
record of its compile (Ninja's dependency log), so every include counts, whatever its form: quoted,
angle-bracket, relative, through a macro, and whatever the included headers include in turn. A file
belongs to the layer of the folder that holds it (a generated one to that of its folder in the build
tree); everything else under app/ is above every layer. An object may reach its own library's layer and
those below. A header of a layer above is charged to the source the object was compiling when the
compiler first opened it (a batch of sources compiles as one object, each source in turn). Sources in
tests, testing and bench folders may include anything. An upward include named in the exceptions file
(one "source -> header" a line) is let through while it is being taken apart; any other one fails.
What a header includes is seen where a source includes that header: a header that no source of its own
layer (or one below) includes is checked only as part of the layers above it.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

FREE_FOLDERS = {"tests", "testing", "bench"}
SOURCES = (".cpp", ".cc", ".cxx", ".c")


def read_layers(path):
    """[(folder, {library: [object, ...]}), ...], lowest layer first."""
    with open(path, encoding="utf-8") as f:
        layers = json.load(f)["layers"]
    return [(layer["folder"], {name: [o for o in objects if o] for name, objects in layer["libraries"].items()})
            for layer in layers]


def ninja_path(path):
    """A path as a Ninja manifest spells it."""
    return path.replace("$", "$$").replace(" ", "$ ").replace(":", "$:")


def read_deps(ninja, build_root, objects):
    """{object: [what its compile opened, in order]}, every path absolute; exits on a missing record."""
    names = {os.path.relpath(o, build_root): o for o in objects}
    with tempfile.TemporaryDirectory() as scratch:
        # Ninja's tools open the log for writing and may compact it in place, while the build that runs
        # this check still appends to it: the tool reads a copy. Loading a log that holds many more
        # records than outputs compacts it, and compacting keeps only the records of outputs the manifest
        # builds with a dependency record; the manifest beside the copy builds every object asked for so.
        shutil.copyfile(os.path.join(build_root, ".ninja_deps"), os.path.join(scratch, ".ninja_deps"))
        with open(os.path.join(scratch, "build.ninja"), "w", encoding="utf-8") as manifest:
            manifest.write("rule recorded\n  command = :\n  deps = gcc\n")
            manifest.writelines(f"build {ninja_path(name)}: recorded\n" for name in sorted(names))
        done = subprocess.run([ninja, "-t", "deps", *sorted(names)], cwd=scratch, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"no dependency record in {build_root}: {done.stderr.strip()}")
    deps, current, missing = {}, None, []
    for line in done.stdout.splitlines():
        if line.startswith(" "):
            path = line.strip()
            deps[current].append(os.path.normpath(path if os.path.isabs(path) else os.path.join(build_root, path)))
        elif line.endswith(": deps not found"):
            missing.append(line[:-len(": deps not found")])
        elif ": #deps " in line:
            current = names.get(line.split(": #deps ")[0])
            deps[current] = []
    missing += [name for name, obj in names.items() if obj not in deps and name not in missing]
    if missing:
        sys.exit("no dependency record for " + ", ".join(sorted(missing)) + f" in {build_root}")
    return deps


class Tree:
    """Where a path lies: its name below the build or the source tree, and its layer."""

    def __init__(self, source_root, build_root, folders):
        self.roots = [os.path.abspath(build_root), os.path.abspath(source_root)]
        self.folders = folders

    def name(self, path):
        """The path below the build tree (tried first: it may lie inside the source tree) or the source tree."""
        for root in self.roots:
            if path.startswith(root + os.sep):
                return os.path.relpath(path, root).replace(os.sep, "/")
        return None

    def rank(self, name):
        """The layer of a tree path: that of the longest folder holding it, above all for the rest of app/."""
        if name is None or not name.startswith("app/"):
            return None
        best, rank = -1, len(self.folders)
        for index, folder in enumerate(self.folders):
            if name.startswith(folder + "/") and len(folder) > best:
                best, rank = len(folder), index
        return rank


def upward_includes(layers, deps, tree):
    """{(source, header): (library's layer, header's layer)} for every header above its object's library."""
    found = {}
    for own, (_, libraries) in enumerate(layers):
        for objects in libraries.values():
            for obj in objects:
                source = None
                for path in deps[obj]:
                    name = tree.name(path)
                    if path.endswith(SOURCES):
                        source = name or path
                        continue
                    theirs = tree.rank(name)
                    if theirs is None or theirs <= own or source is None:
                        continue
                    if FREE_FOLDERS & set(source.split("/")[:-1]):
                        continue
                    found.setdefault((source, name), (own, theirs))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--layers", required=True, help="the layers, their libraries and objects (JSON)")
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--build-root", required=True, help="the Ninja build folder that compiled the objects")
    parser.add_argument("--ninja", default="ninja")
    parser.add_argument("--exceptions", required=True)
    parser.add_argument("--stamp", help="written when the check passes")
    args = parser.parse_args()

    layers = read_layers(args.layers)
    folders = [folder for folder, _ in layers]
    names = folders + ["app"]
    tree = Tree(args.source_root, args.build_root, folders)
    objects = [o for _, libraries in layers for objs in libraries.values() for o in objs]
    deps = read_deps(args.ninja, os.path.abspath(args.build_root), objects)

    allowed = set()
    with open(args.exceptions, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                source, _, header = line.partition("->")
                allowed.add((source.strip(), header.strip()))

    refused, used = [], set()
    for (source, header), (own, theirs) in sorted(upward_includes(layers, deps, tree).items()):
        if (source, header) in allowed:
            used.add((source, header))
            continue
        refused.append(f"{source}: reaches {header} of layer '{names[theirs]}', above its own '{names[own]}'")
    if refused:
        print("\n".join(refused), file=sys.stderr)
        print(f"{len(refused)} include(s) run up the viewer's layers (app/CMakeLists.txt lists them bottom to top)",
              file=sys.stderr)
        return 1
    for source, header in sorted(allowed - used):
        print(f"note: {source} no longer includes {header}; its line in {args.exceptions} can go")
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
