#!/usr/bin/env python3
"""Refuses an include that runs up the viewer's layers.

The layers are read from the rule line at the top of app/CMakeLists.txt ("# Layers: a < b < ..."),
each a folder or a {a,b} set of folders (or of files, * matching any name); a file belongs to the layer of the longest folder that
holds it, and everything else under app/ is the top layer. Test, testing and bench folders may
include anything. An upward include named in the exceptions file (one "file -> header" a line)
is let through while it is being taken apart; any other one fails the check.
"""
import argparse
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
FREE_FOLDERS = {"tests", "testing", "bench"}


def read_layers(cmake_lists):
    with open(cmake_lists, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# Layers:"):
                rule = line[len("# Layers:"):].split(";")[0]
                break
        else:
            sys.exit(f"{cmake_lists}: no '# Layers:' rule line")
    layers = []
    for step in rule.split("<"):
        step = step.strip()
        braces = re.fullmatch(r"(.*)\{([^}]*)\}(.*)", step)
        folders = [braces.group(1) + part.strip() + braces.group(3) for part in braces.group(2).split(",")] if braces else [step]
        if not all(re.fullmatch(r"[\w/.*]+", folder) for folder in folders):
            sys.exit(f"{cmake_lists}: malformed layer '{step}'")
        layers.append(folders)
    return layers


def layer_of(path, folders):
    """The rank of `path` (relative to the tree), or None outside app/."""
    best, rank = -1, None
    for folder, index in folders.items():
        inside = fnmatch.fnmatchcase(path, folder) if "*" in folder else path == folder or path.startswith(folder + "/")
        if inside and len(folder) > best:
            best, rank = len(folder), index
    return rank


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--rule", required=True, help="the CMakeLists.txt holding the rule line")
    parser.add_argument("--exceptions", required=True)
    parser.add_argument("--stamp", help="written when the check passes")
    args = parser.parse_args()

    layers = read_layers(args.rule)
    folders = {folder: index for index, step in enumerate(layers) for folder in step}
    top = len(layers)
    folders.setdefault("app", top)
    names = [" ".join(step) for step in layers] + ["app"]

    allowed = set()
    with open(args.exceptions, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                source, _, header = line.partition("->")
                allowed.add((source.strip(), header.strip()))

    refused, used = [], set()
    for directory, subdirs, files in os.walk(os.path.join(args.root, "app")):
        subdirs[:] = sorted(d for d in subdirs if d not in FREE_FOLDERS)
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            source = os.path.relpath(os.path.join(directory, name), args.root)
            own = layer_of(source, folders)
            with open(os.path.join(args.root, source), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    found = INCLUDE.match(line)
                    if not found:
                        continue
                    header = found.group(1)
                    theirs = layer_of(header, folders)
                    if theirs is None or theirs <= own:
                        continue
                    if (source, header) in allowed:
                        used.add((source, header))
                        continue
                    refused.append(f"{source}:{number}: includes {header} of layer '{names[theirs]}', "
                                   f"above its own '{names[own]}'")
    if refused:
        print("\n".join(refused), file=sys.stderr)
        print(f"{len(refused)} include(s) run up the layers of {args.rule}", file=sys.stderr)
        return 1
    for source, header in sorted(allowed - used):
        print(f"note: {source} no longer includes {header}; its line in {args.exceptions} can go")
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
