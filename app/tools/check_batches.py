#!/usr/bin/env python3
"""Refuses what would let one source of a batched target change the meaning of another.

A batched target compiles several of its sources as one (cmake/tarnwick.cmake, tarnwick_unity), and
which sources share a batch shifts whenever a file is added or renamed. So, over every source the
target may batch, not only those of one batch today:

- a file-local function or variable (in an anonymous namespace, or `static` at namespace scope) of one
  source must not be defined in another source, nor called unqualified there: in a batch the other
  source would see it, and overload resolution may quietly pick it over the helper that source meant;
- no source has a `using namespace` or a namespace alias outside a function, nor a `#define` that it
  does not `#undef` again: all of them reach the sources after it in its batch.

Each target's sources come from a list file (one path below --root a line) that the build writes. The
reader is a small C++ tokenizer, not a compiler: it knows comments, literals, preprocessor lines and
which braces open a namespace, a class or a body, which is all the rules above need.
"""
import argparse
import hashlib
import json
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
TOKEN = re.compile(r'[A-Za-z_]\w*|\d[\w.\']*|::|->|"s"|\S')
KEYWORDS = {
    "alignas", "alignof", "decltype", "noexcept", "sizeof", "static_assert", "requires", "return", "if", "while",
    "for", "switch", "catch", "__attribute__", "operator", "template", "explicit", "throw", "co_await", "co_return",
    "co_yield", "typeid", "new", "delete", "case", "default", "do", "else", "try", "asm",
}


LEXEME = re.compile(
    r'(?P<raw>(?<![\w])(?:u8|u|U|L)?R"(?P<delim>[^(\s"]{0,16})\((?:.|\n)*?\)(?P=delim)")'
    r'|(?P<line>//[^\n]*)'
    r'|(?P<block>/\*(?:.|\n)*?\*/)'
    r'|(?P<str>(?<![\w])(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")'
    r"|(?P<chr>(?<![\w])(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')"
    r'|(?P<pp>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)', re.M)


def strip(text):
    """The text without comments and literals (each literal becomes "s"), and its preprocessor lines."""
    out, directives, last, line = [], [], 0, 1
    for m in LEXEME.finditer(text):
        out.append(text[last:m.start()])
        line += text.count("\n", last, m.start())
        lexeme = m.group(0)
        breaks = lexeme.count("\n")
        if m.group("pp"):
            directive = re.sub(r"/\*.*?\*/|//.*", "", lexeme.replace("\\\n", " ")).strip()
            directives.append((line, directive))
            out.append("\n" * breaks)
        elif m.group("line"):
            pass
        elif m.group("block"):
            out.append("\n" * breaks)
        else:
            out.append('"s"' + "\n" * breaks)
        line += breaks
        last = m.end()
    out.append(text[last:])
    return "".join(out), directives


def tokens(stripped):
    result = []
    for number, text in enumerate(stripped.split("\n"), 1):
        result.extend((m.group(0), number) for m in TOKEN.finditer(text))
    return result


def skip_group(toks, i, opening, closing):
    """The index after the group that opens at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i][0] == opening:
            depth += 1
        elif toks[i][0] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def declared_name(decl):
    """(name, is_function) of a namespace-scope declaration, or None for one that names nothing of its own."""
    words = [t for t, _ in decl]
    if not words or words[0] in {"using", "typedef", "friend", "extern", "namespace", "static_assert", "asm"}:
        return None
    i, angle = 0, 0
    while i < len(words) and words[i] == "template":
        # template <...>: skip the parameter list.
        i += 1
        if i < len(words) and words[i] == "<":
            depth = 0
            while i < len(words):
                depth += {"<": 1, ">": -1}.get(words[i], 0)
                i += 1
                if depth == 0:
                    break
    rest = decl[i:]
    if rest and rest[0][0] in {"class", "struct", "union", "enum", "concept"} and not any(t == "(" for t, _ in rest):
        return None
    previous = None
    for index, (word, number) in enumerate(rest):
        if word == "<":
            angle += 1
        elif word == ">":
            angle = max(0, angle - 1)
        elif angle == 0 and word in {"(", "=", "{", "[", ";"}:
            if previous is None or not IDENT.fullmatch(previous[0]) or previous[0] in KEYWORDS:
                return None
            before = rest[index - 2][0] if index >= 2 else None
            if before in {"::", "operator", "~"}:
                return None  # a member defined out of line, or an operator
            if before is None:
                return None  # a macro's use (TEST(...) {): a declaration has a type before its name
            return previous[0], previous[1], word == "("
        previous = (word, number)
    return None


def scan(text):
    """What one source holds: its file-local names, its unqualified calls and its leaking directives."""
    stripped, directives = strip(text)
    toks = tokens(stripped)
    local, calls, leaks = [], {}, []
    for number, directive in directives:
        m = re.match(r"#\s*(define|undef)\s+(\w+)", directive)
        if m:
            leaks.append((number, m.group(1), m.group(2)))
    defined = {}
    for number, kind, name in leaks:
        if kind == "define":
            defined[name] = number
        else:
            defined.pop(name, None)
    leaks = [(number, f"#define {name} without an #undef") for name, number in sorted(defined.items(), key=lambda x: x[1])]

    for index, (word, number) in enumerate(toks):
        if IDENT.fullmatch(word) and word not in KEYWORDS and index + 1 < len(toks) and toks[index + 1][0] == "(":
            before = toks[index - 1][0] if index else None
            # After a type name it declares a variable ("std::string text(...)"): no call.
            declares = before is not None and IDENT.fullmatch(before) and before not in KEYWORDS
            if before not in {"::", ".", "->", "~", "operator"} and not declares:
                calls.setdefault(word, number)

    # stack: one entry per open namespace, True when it is anonymous.
    stack, decl, i = [], [], 0
    while i < len(toks):
        word, number = toks[i]
        if word == "}":
            if stack:
                stack.pop()
            decl = []
            i += 1
            continue
        if word == "{":
            words = [t for t, _ in decl]
            if words and words[0] in {"namespace", "inline"} and "namespace" in words[:2] and "=" not in words:
                named = [t for t in words[words.index("namespace") + 1:] if IDENT.fullmatch(t) and t != "inline"]
                stack.append(not named)
                decl = []
                i += 1
                continue
            # A linkage block; `extern "C" void f() {` is a function body instead.
            if words == ["extern", '"s"']:
                stack.append(False)
                decl = []
                i += 1
                continue
            end = skip_group(toks, i, "{", "}")
            paren = words.index("(") if "(" in words else None
            initialiser = len(words) >= 2 and IDENT.fullmatch(words[-1]) and words[-2] in {",", ":"}
            if paren is not None and "=" not in words[:paren] and not initialiser:
                # A function's body: the declaration ends with it.
                found = declared_name(decl + [("{", number)])
                if found:
                    record(local, found, decl, stack)
                decl = []
            else:
                decl = decl + [("{", number), ("}", number)]
            i = end
            continue
        if word == ";":
            words = [t for t, _ in decl]
            if words[:2] == ["using", "namespace"]:
                leaks.append((decl[0][1], "using namespace " + "".join(words[2:])))
            elif words[:1] == ["namespace"] and "=" in words:
                leaks.append((decl[0][1], f"namespace alias {words[1]}"))
            else:
                found = declared_name(decl + [(";", number)])
                if found:
                    record(local, found, decl, stack)
            decl = []
            i += 1
            continue
        if word == "(":
            end = skip_group(toks, i, "(", ")")
            decl.extend(toks[i:end])
            i = end
            continue
        decl.append((word, number))
        i += 1
    return local, calls, leaks


def record(local, found, decl, stack):
    name, number, is_function = found
    words = [t for t, _ in decl]
    prefix = words[:words.index(name)] if name in words else words
    if any(stack) or "static" in prefix:
        local.append((name, number, is_function))


def scan_all(root, sources, cache_path=None):
    """The scan of every source; with a cache file, a source unchanged since the last run is not read again."""
    # A scan is only as good as the reader that made it: a changed reader starts afresh.
    with open(os.path.abspath(__file__), "rb") as f:
        reader = hashlib.sha256(f.read()).hexdigest()
    cache = {}
    if cache_path and os.path.exists(cache_path):
        try:
            with open(cache_path, encoding="utf-8") as f:
                held = json.load(f)
            cache = held.get("sources", {}) if held.get("reader") == reader else {}
        except (OSError, ValueError, AttributeError):
            cache = {}
    scanned, fresh = {}, {}
    for source in sources:
        path = os.path.join(root, source)
        info = os.stat(path)
        stamp = [info.st_mtime_ns, info.st_size]
        held = cache.get(source)
        if held and held[0] == stamp:
            result = held[1]
        else:
            with open(path, encoding="utf-8", errors="replace") as f:
                local, calls, leaks = scan(f.read())
            result = [local, calls, leaks]
        fresh[source] = [stamp, result]
        local, calls, leaks = result
        scanned[source] = ([tuple(x) for x in local], calls, [tuple(x) for x in leaks])
    if cache_path:
        with open(cache_path + ".new", "w", encoding="utf-8") as f:
            json.dump({"reader": reader, "sources": fresh}, f)
        os.replace(cache_path + ".new", cache_path)
    return scanned


def findings(root, sources, cache_path=None):
    """(source, line, key, message) of everything refused; the key leaves out line numbers and target."""
    found = []
    scanned = scan_all(root, sources, cache_path)
    for source in sources:
        local, _, leaks = scanned[source]
        for number, what in leaks:
            found.append((source, number, f"{source}: {what}", f"{what} reaches the sources batched after it"))
        for name, number, _ in local:
            for other in sources:
                if other == source:
                    continue
                other_local, other_calls, _ = scanned[other]
                twin = next((n for o, n, _ in other_local if o == name), None)
                if twin is not None:
                    if source < other:
                        found.append((source, number, f"{source}: '{name}' -> {other}",
                                      f"file-local '{name}' is defined again in {other}:{twin}"))
                elif name in other_calls:
                    found.append((source, number, f"{source}: '{name}' -> {other}",
                                  f"file-local '{name}' is called unqualified in {other}:{other_calls[name]}"))
    return found


def read_exceptions(path):
    listed = set()
    if path:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):  # keys hold "#define", so only whole lines are comments
                    listed.add(line)
    return listed


def concerns(key, sources):
    """Whether a listed key is about this target: every source it names is one of the target's."""
    source, _, rest = key.partition(": ")
    other = rest.rpartition(" -> ")[2] if " -> " in rest else None
    return source in sources and (other is None or other in sources)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--target", required=True, help="the target's name, for the messages")
    parser.add_argument("--sources", required=True, help="a file listing the target's batched sources, one a line")
    parser.add_argument("--exceptions", help="findings let through while they are taken apart, one key a line")
    parser.add_argument("--cache", help="a file to keep each source's scan in between runs")
    parser.add_argument("--stamp", help="written when the check passes")
    args = parser.parse_args()
    with open(args.sources, encoding="utf-8") as f:
        sources = [line.strip() for line in f if line.strip()]
    listed = read_exceptions(args.exceptions)
    found = findings(args.root, sources, args.cache)
    refused = [f"{source}:{number}: {message} ({args.target})" for source, number, key, message in found if key not in listed]
    keys = {key for _, _, key, _ in found}
    stale = sorted(key for key in listed if key not in keys and concerns(key, set(sources)))
    for line in refused:
        print(line, file=sys.stderr)
    for key in stale:
        print(f"{args.exceptions}: '{key}' is mended; take it off the list", file=sys.stderr)
    if refused:
        print(f"{args.target}: {len(refused)} names or directives could change the meaning of another source of its batches; "
              "give a file-local helper a name no other source of the target uses (or move it to a shared header), and keep "
              "using-directives, aliases and macros inside the code that needs them", file=sys.stderr)
    if refused or stale:
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
