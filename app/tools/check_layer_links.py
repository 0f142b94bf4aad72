#!/usr/bin/env python3
"""Refuses a call that runs up the viewer's layer libraries.

The libraries are given lowest first, each as name=archive. A symbol that a library uses and no
library at or below it defines, while a library above it does, is a call running up the layers:
the library links only the ones below it, so the call resolves only where a program happens to
link the upper library too. It fails the check, bar a pair "lower:upper" given with --allow while
the upward includes behind it are taken apart.
"""
import argparse
import subprocess
import sys


def symbols(archive):
    """The global symbols an archive defines, and those it uses without defining."""
    listing = subprocess.run(["nm", "--format=posix", "--extern-only", archive], check=True,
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
    parser.add_argument("libraries", nargs="+", help="name=archive, lowest layer first")
    args = parser.parse_args()

    layers = [entry.partition("=")[::2] for entry in args.libraries]
    tables = [symbols(archive) for _, archive in layers]
    allowed = {tuple(pair.split(":", 1)) for pair in args.allow}
    refused, used_pairs = [], set()
    for low, (name, _) in enumerate(layers):
        below = set().union(*(tables[i][0] for i in range(low + 1)))
        for high in range(low + 1, len(layers)):
            upper = layers[high][0]
            upward = sorted((tables[low][1] - below) & tables[high][0])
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
