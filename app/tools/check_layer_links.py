#!/usr/bin/env python3
"""Refuses a call that runs up the viewer's layer libraries.

The layers come from the file app/CMakeLists.txt generates from its list of layer folders: lowest
first, each with every library its folder declares and their objects. A symbol that a library uses
and no library of its own layer or one below defines, while a library of a layer above does, is a call
running up the layers: the library links only the layers below it, so the call resolves only where a
program happens to link the upper library too. It fails the check, bar a pair of libraries
"lower:upper" given with --allow while the upward includes behind it are taken apart.
"""
import argparse
import json
import subprocess
import sys


def symbols(objects):
    """The global symbols a library's objects define, and those they use without defining."""
    if not objects:
        return set(), set()
    listing = subprocess.run(["nm", "--format=posix", "--extern-only", *objects], check=True,
                             capture_output=True, text=True).stdout
    defined, used = set(), set()
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        (used if kind in "Uw" else defined).add(name)
    return defined, used - defined


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines() or names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--allow", action="append", default=[], help="lower:upper, a pair let through")
    parser.add_argument("--stamp", help="written when the check passes")
    parser.add_argument("--layers", required=True, help="the layers, their libraries and objects (JSON)")
    args = parser.parse_args()

    with open(args.layers, encoding="utf-8") as f:
        layers = json.load(f)["layers"]
    # (rank, library, (defined, used)), lowest layer first.
    libraries = [(rank, name, symbols([o for o in objects if o.endswith(".o")]))
                 for rank, layer in enumerate(layers) for name, objects in layer["libraries"].items()]
    allowed = {tuple(pair.split(":", 1)) for pair in args.allow}
    refused, used_pairs = [], set()
    for rank, name, (_, uses) in libraries:
        below = set().union(*(defined for r, _, (defined, _) in libraries if r <= rank))
        for upper_rank, upper, (defined, _) in libraries:
            if upper_rank <= rank:
                continue
            upward = sorted((uses - below) & defined)
            if not upward:
                continue
            if (name, upper) in allowed:
                used_pairs.add((name, upper))
                continue
            shown = demangle(upward[:10])
            refused.append(f"{name} calls up into {upper} ({len(upward)} symbols):\n  " + "\n  ".join(shown))
    if refused:
        print("\n".join(refused), file=sys.stderr)
        print(f"{len(refused)} call(s) run up the viewer's layer libraries", file=sys.stderr)
        return 1
    for pair in sorted(allowed - used_pairs):
        print(f"note: {pair[0]} no longer calls into {pair[1]}; its --allow can go")
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
