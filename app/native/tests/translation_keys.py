#!/usr/bin/env python3
"""Lists the translation keys that the viewer's sources hand to the core's translation.

A key is a string literal given as the text argument of `translate` or of one of the
helpers that translate their text argument, when it looks like a key rather than an
English text (lower case words joined by "_" or "-") or carries a "{...}" placeholder.
Writes a header with the keys, sorted and unique, for the stand-in core's test.
"""
import argparse
import os
import re
import sys

# Helper name -> indexes of the arguments that are translated (None: every argument).
TRANSLATING = {
    "translate": [1], "tx": [1], "qtr": [1], "shown": [1], "shownText": [1], "translatedText": [1],
    "dialogTitle": [1], "dialogButton": [1], "outlinedButton": [1], "msgboxContent": [2, 3],
    "OptionCheckBox": [1], "FixedWidthButton": [1], "InfoTooltipIcon": [1], "tr": [0],
    "dimLabel": [1], "text": [1], "Button": [1],
}
# Names that other code uses too: a call counts only when its first argument is a window's context.
NEEDS_CONTEXT = {"text", "Button"}
KEY = re.compile(r"^[a-z0-9]+([_-][a-z0-9.]+|[_-]?\{[^{}]*\}[_-]?[a-z0-9.]*)+$")
# A placeholder that the code fills at run time ("Install {" + name + "} Printer") is listed
# with a sample value in its place.
SAMPLE = "Tarnwick"
CALL = re.compile(r"(?<![\w.>:~])(" + "|".join(TRANSLATING) + r")\s*\(")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def split_args(text, start):
    """The top-level arguments of the call whose '(' ends at `start`."""
    args, depth, current, i = [], 1, [], start
    while i < len(text) and depth > 0:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            current.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                break
        if c == "," and depth == 1:
            args.append("".join(current))
            current = []
        else:
            current.append(c)
        i += 1
    args.append("".join(current))
    return args


def keys_of(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = set()
    for call in CALL.finditer(text):
        wanted = TRANSLATING[call.group(1)]
        args = split_args(text, call.end())
        if call.group(1) in NEEDS_CONTEXT and "ctx" not in args[0]:
            continue
        for index, arg in enumerate(args):
            if wanted is not None and index not in wanted:
                continue
            literals = [m.group(1) for m in LITERAL.finditer(arg)]
            if "+" in arg and any(l.endswith("{") for l in literals):
                # Pieces around a filled placeholder make one key.
                joined, pieces = "", iter(literals)
                for piece in pieces:
                    joined += piece + (SAMPLE if piece.endswith("{") else "")
                literals = [joined]
            for value in literals:
                if KEY.match(value) or re.search(r"\{[^{}]*\}", value):
                    found.add(value)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    keys = set()
    for folder, dirs, files in os.walk(options.sources):
        dirs[:] = [d for d in dirs if d not in ("tests", "testing", "bench")]
        for name in files:
            if name.endswith((".cpp", ".h")):
                keys |= keys_of(os.path.join(folder, name))
    body = "".join('    "%s",\n' % k.replace("\\", "\\\\").replace('"', '\\"') for k in sorted(keys))
    content = ("// Generated from the viewer's sources: every translation key they pass to the core.\n"
               "#pragma once\ninline constexpr const char* kTranslationKeys[] = {\n" + body + "};\n")
    os.makedirs(os.path.dirname(options.out), exist_ok=True)
    old = open(options.out).read() if os.path.exists(options.out) else None
    if old != content:
        with open(options.out, "w") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
