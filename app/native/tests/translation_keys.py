#!/usr/bin/env python3
"""Lists the translation keys that the viewer's sources hand to the core's translation.

A key is a string literal that reaches the text argument of `translate`, when it looks like
a key rather than an English text (lower case words joined by "_" or "-") or carries a
"{...}" placeholder. A literal reaches it:
- directly, as the argument of `translate` or of a function, constructor or lambda that
  passes one of its parameters on to a translating call (found anew from the sources, so a
  new helper needs no entry here);
- through a field that is translated where it is read (`tx(ctx, params.tooltip)` makes every
  `.tooltip = "..."` a key), also when the field is filled by position in a table row;
- through a table: a loop over an array or map whose binding is translated, a lookup
  (`kTips.at(x)`, `names[i]`) in a translated argument, or a variable or constant set
  from literals;
- as what a function returns when its call is the translated argument.
Writes a header with the keys, sorted and unique, for the stand-in core's test.
"""
import argparse
import os
import re
import sys

KEY = re.compile(r"^[a-z0-9]+([_-][a-z0-9.]+|[_-]?\{[^{}]*\}[_-]?[a-z0-9.]*)+$")
# A placeholder that the code fills at run time ("Install {" + name + "} Printer") is listed
# with a sample value in its place.
SAMPLE = "Tarnwick"
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {"if", "for", "while", "switch", "return", "catch", "sizeof", "decltype", "static_assert", "co_return",
            "co_await", "new", "delete", "case", "alignof", "noexcept", "requires", "defined"}
# Wrappers around a value that leave it the same text.
TRANSPARENT = re.compile(r"^(?:std::move|QString::fromStdString|QString::fromUtf8|QString::fromLatin1|std::string|"
                         r"QStringLiteral|QString|std::string_view)\s*\((.*)\)$", re.S)


def strip_comments(text):
    """The text with comments blanked (line breaks kept), string and character literals intact."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_literal(text, i):
    j = i + 1
    while j < len(text) and text[j] != text[i]:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def matching(text, start, open_c, close_c):
    """The index just after the bracket that closes the one at `start`."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if c == open_c:
            depth += 1
        elif c == close_c:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(text)


def split_top(text):
    """The top-level, comma-separated parts of `text` (brackets and literals kept whole)."""
    parts, depth, current, i = [], 0, [], 0
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = skip_literal(text, i)
            current.append(text[i:j])
            i = j
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "<" and depth >= 0 and re.search(r"[\w:]\s*$", "".join(current)) and \
                re.match(r"[\w:\s,*&<>]*>", text[i + 1:]):
            # A template's arguments: their commas are not the list's.
            j = i + 1 + re.match(r"[\w:\s,*&<>]*>", text[i + 1:]).end()
            current.append(text[i:j])
            i = j
            continue
        if c == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    last = "".join(current).strip()
    if last or parts:
        parts.append(last)
    return parts


def call_args(text, open_paren):
    return split_top(text[open_paren + 1:matching(text, open_paren, "(", ")") - 1])


def unwrap(expr):
    expr = expr.strip()
    while True:
        m = TRANSPARENT.match(expr)
        if not m:
            break
        expr = m.group(1).strip()
    expr = re.sub(r"\.value_or\s*\(.*\)$", "", expr, flags=re.S)
    for suffix in (".c_str()", ".data()", ".toStdString()", ".value()"):
        if expr.endswith(suffix):
            expr = expr[: -len(suffix)]
    return expr.lstrip("*").strip()


def literals_of(expr):
    """The key-like literals of an expression ("Install {" + name + "} Printer" made whole)."""
    values = [m.group(1) for m in LITERAL.finditer(expr)]
    if "+" in expr and any(v.endswith("{") for v in values):
        values = ["".join(v + (SAMPLE if v.endswith("{") else "") for v in values)]
    return {v for v in values if KEY.match(v) or re.search(r"\{[^{}]*\}", v)}


def rows_of(init):
    """The rows of a braced table initializer `{{...}, {...}}` (or `{"a", "b"}`), each a list of parts."""
    init = init.strip()
    if not init.startswith("{"):
        return []
    inner = init[1:matching(init, 0, "{", "}") - 1]
    rows = []
    for part in split_top(inner):
        part = re.sub(r"^[\w:<>, ]*(?=\{)", "", part.strip())  # a row's type written before its braces
        if part.startswith("{"):
            rows.append(split_top(part[1:matching(part, 0, "{", "}") - 1]))
        else:
            rows.append([part])
    return rows


class Function:
    """A function, constructor or lambda with a body: its parameters' names and where its body is."""

    def __init__(self, name, params, body, end, is_local):
        self.name, self.body, self.end, self.is_local = name, body, end, is_local
        self.params, self.required = [], 0
        for p in split_top(params):
            declared = p.split("=")[0].strip()
            ids = IDENT.findall(declared)
            self.params.append(ids[-1] if len(ids) >= 2 or (ids and "&" in declared) else None)
            if "=" not in p and declared not in ("", "void"):
                self.required += 1
        if self.params == [None] and params.strip() in ("", "void"):
            self.params = []


class Source:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.text = strip_comments(f.read())
        self.path = path
        self.includes = re.findall(r'#include\s+"([^"]+)"', self.text)
        self.functions = []
        self.find_functions()

    def find_functions(self):
        text = self.text
        for m in re.finditer(r"(?:\b(\w+)\s*=\s*)?\[[^\[\]]*\]\s*\(", text):  # lambdas
            open_paren = m.end() - 1
            close = matching(text, open_paren, "(", ")")
            brace = re.match(r"[^;{()]*\{", text[close:])
            if not brace:
                continue
            self.functions.append(Function(m.group(1), text[open_paren + 1:close - 1], close,
                                           matching(text, close + brace.end() - 1, "{", "}"), True))
        for m in re.finditer(r"(?:\b(\w+)::)?(~?\b[A-Za-z_]\w*)\s*\(", text):
            name = m.group(2)
            if name in KEYWORDS:
                continue
            before = text[max(0, m.start() - 12):m.start()].rstrip()
            if before.endswith((".", "->", "=", "(", ",", "return", "!", "&&", "||", "?", ":")) and not m.group(1) and \
                    not before.endswith(("public:", "private:", "protected:")):
                continue
            open_paren = m.end() - 1
            close = matching(text, open_paren, "(", ")")
            # Qualifiers, a trailing return type or a constructor's initializers, then the body.
            tail = re.match(r"\s*(?:const|noexcept|override|final|mutable|\s|->\s*[\w:<>,*& ]+)*(?::\s*[^;{]*?(?:\{[^{};]*\}|\([^;]*?\))(?:\s*,\s*[^;{]*?(?:\{[^{};]*\}|\([^;]*?\)))*)?\s*\{",
                            text[close:])
            if not tail:
                continue
            brace = close + tail.end() - 1
            # The range searched starts after the parameters, so a constructor's initializers count.
            self.functions.append(Function(name, text[open_paren + 1:close - 1], close, matching(text, brace, "{", "}"), False))


class Scan:
    def __init__(self, paths, root):
        self.sources = [Source(p) for p in paths]
        self.by_path = {s.path: s for s in self.sources}
        self.root = root
        # Every definition of a name: its file, whether it is a lambda (seen in its file only),
        # its parameter counts and the indexes of the parameters it translates.
        self.definitions = {"translate": [{"path": None, "local": False, "params": 2, "required": 2, "translates": {1}}]}
        for source in self.sources:
            for function in source.functions:
                if function.name:
                    self.definitions.setdefault(function.name, []).append(
                        {"path": source.path, "local": function.is_local, "params": len(function.params),
                         "required": function.required, "translates": set(), "function": function})
        self.fields = {}  # a translated field -> the files that read it translated
        self._pattern = None
        self._related = {}

    def related(self, source):
        """The files whose definitions a source sees: itself, the project headers it includes
        (and theirs), and the source file beside each of those headers."""
        if source.path in self._related:
            return self._related[source.path]
        seen, todo = {source.path}, list(source.includes)
        prefix = os.path.dirname(self.root.rstrip("/"))
        while todo:
            header = os.path.join(prefix, todo.pop())
            for path in (header, header[:-2] + ".cpp" if header.endswith(".h") else None):
                if path and path in self.by_path and path not in seen:
                    seen.add(path)
                    todo += self.by_path[path].includes
        self._related[source.path] = seen
        return seen

    def indexes(self, source, name, count):
        """The translated argument indexes of a call of `name` with `count` arguments in `source`:
        a definition in the same file decides; otherwise those of the files it sees."""
        entries = self.definitions.get(name, [])
        own = [e for e in entries if e["path"] == source.path]
        if not own:
            related = self.related(source)
            own = [e for e in entries if not e["local"] and (e["path"] is None or e["path"] in related)]
        fitting = [e for e in own if count is None or e["required"] <= count <= e["params"]] or own
        out = set()
        for e in fitting:
            out |= e["translates"]
        return out

    def translated_args(self, source):
        """(call start, argument text) of every translated argument in the source."""
        text = source.text
        if self._pattern is None:
            names = {n for n, entries in self.definitions.items() if any(e["translates"] for e in entries)}
            self._pattern = re.compile(r"(?<![\w.>~])(?:\w+::)*(" + "|".join(sorted(names, key=len, reverse=True)) + r")\s*\(")
        for call in self._pattern.finditer(text):
            wanted = self.indexes(source, call.group(1), None)
            if not wanted:
                continue
            args = call_args(text, call.end() - 1)
            for index in self.indexes(source, call.group(1), len(args)):
                if index < len(args):
                    yield call.start(), args[index]

    def sees_field(self, source, field):
        return bool(self.fields.get(field, set()) & self.related(source))

    def mark(self, function, index):
        for e in self.definitions[function.name]:
            if e.get("function") is function and index not in e["translates"]:
                e["translates"].add(index)
                self._pattern = None
                return True
        return False

    def discover(self):
        """Wrappers and fields, found until nothing new turns up."""
        changed = True
        while changed:
            changed = False
            for source in self.sources:
                for start, arg in list(self.translated_args(source)):
                    expr = unwrap(arg)
                    member = [expr] if re.fullmatch(r"[A-Za-z]\w*_", expr) else []
                    for field in re.findall(r"(?:\.|->)(\w+)\s*$", expr) + member:
                        if field not in ("first", "second") and source.path not in self.fields.setdefault(field, set()):
                            self.fields[field].add(source.path)
                            changed = True
                    for function in source.functions:
                        if function.name and function.body <= start < function.end and expr in function.params:
                            changed |= self.mark(function, function.params.index(expr))
            changed |= self.field_parameters()

    def field_parameters(self):
        """Parameters that a function stores in a translated field (`p.tooltip = tip`, `tip_(tip)`)."""
        if not self.fields:
            return False
        names = "|".join(sorted(self.fields, key=len, reverse=True))
        stores = re.compile(r"(?:(?:\.|->)(" + names + r")\s*=|\b(" + names + r")\s*[({])\s*(?:std::move\s*\(\s*)?(\w+)\b(?!\s*[.(\[])")
        changed = False
        for source in self.sources:
            for function in source.functions:
                if not function.name or not any(function.params):
                    continue
                for m in stores.finditer(source.text, function.body, function.end):
                    field = m.group(1) or m.group(2)
                    if m.group(3) in function.params and self.sees_field(source, field):
                        changed |= self.mark(function, function.params.index(m.group(3)))
        return changed

    def keys(self):
        found = set()
        for source in self.sources:
            text = source.text
            for start, arg in self.translated_args(source):
                found |= literals_of(arg)
                found |= self.through_names(source, start, unwrap(arg))
            for field in [f for f in self.fields if self.sees_field(source, f)]:
                # `x.field = "..."`, and a member's own `field_ = "..."`.
                lead = r"(?:(?:\.|->)|\b)" if field.endswith("_") else r"(?:\.|->)"
                for m in re.finditer(lead + field + r"\s*=\s*([^;,}]*)", text):
                    found |= literals_of(m.group(1))
            found |= self.positional_fields(source)
        return found

    def functions_named(self, source, name):
        for s in self.sources:
            for f in s.functions:
                if f.name == name and (not f.is_local or s is source):
                    yield s, f

    def tables(self, source, expr):
        """The initializer texts of the table (or value) an expression names: a variable, or a
        function that returns one."""
        expr = unwrap(expr)
        m = re.match(r"^([A-Za-z_][\w:]*)\s*\(.*\)$", expr, re.S)
        if m:
            out = []
            for s, f in self.functions_named(source, m.group(1).split("::")[-1]):
                for r in re.finditer(r"\breturn\s+([^;]*);", s.text[f.body:f.end]):
                    value = r.group(1).strip()
                    if value.startswith("{"):
                        out.append(value)
                    elif IDENT.fullmatch(value):
                        out += self.initializers(s, value, f.body + r.start())
                    else:
                        out.append(value)
            return out
        if re.fullmatch(r"[A-Za-z_][\w:]*", expr):
            return self.initializers(source, expr.split("::")[-1])
        return []

    def table_values(self, source, expr):
        """The keys among a table's values: a map's second column, else every entry."""
        found = set()
        for init in self.tables(source, expr):
            rows = rows_of(init)
            if not rows:
                found |= literals_of(init)
            for row in rows:
                for part in (row[1:] if len(row) > 1 else row):
                    found |= literals_of(part)
        return found

    def through_names(self, source, start, expr):
        """Keys that reach a translated argument through a name: a variable, a table or a call."""
        text, found = source.text, set()
        m = re.match(r"^(.*?)\s*(?:\.at\s*\(|\[|\.value\s*\()[^()]*\)?\]?$", expr, re.S)
        if m and m.group(1):  # a lookup in a table
            return self.table_values(source, m.group(1))
        m = re.search(r"(\w+)\s*->\s*second$", expr)
        if m:  # an iterator found in a table: `auto it = table.find(x)` ... `it->second`
            around = [f for f in source.functions if f.body <= start < f.end]
            begin, end = (min(around, key=lambda f: f.end - f.body).body, start) if around else (0, start)
            for f in re.compile(r"\b" + m.group(1) + r"\s*=\s*([^;=]*?)\s*\.\s*find\s*\(").finditer(text, begin, end):
                found |= self.table_values(source, f.group(1))
            return found
        m = re.match(r"^([A-Za-z_][\w:]*)\s*\(", expr)
        if m:  # a call: what the function returns
            for s, f in self.functions_named(source, m.group(1).split("::")[-1]):
                for r in re.finditer(r"\breturn\s+([^;]*);", s.text[f.body:f.end]):
                    found |= literals_of(r.group(1))
            return found
        if IDENT.fullmatch(expr):
            for init in self.initializers(source, expr, start):
                found |= literals_of(init)
            found |= self.loop_binding(source, start, expr)
        return found

    def initializers(self, source, name, start=None):
        """The texts a name is set to or initialised with: within the function around `start`
        when it is set there, else in the source and the files it sees."""
        pattern = re.compile(r"(?<![.>\w])" + re.escape(name) + r"\s*(?:\[[^\]]*\]\s*)*(?:=(?!=)\s*|(?=\{))")

        def found_in(text, begin, end):
            out = []
            for m in pattern.finditer(text, begin, end):
                i = m.end()
                if i < len(text) and text[i] == "{":
                    out.append(text[i:matching(text, i, "{", "}")])
                    continue
                depth, j = 0, i
                while j < len(text):  # the expression, up to its end at this level
                    c = text[j]
                    if c in "\"'":
                        j = skip_literal(text, j)
                        continue
                    if c in "([{":
                        depth += 1
                    elif c in ")]}":
                        if depth == 0:
                            break
                        depth -= 1
                    elif c in ";," and depth == 0:
                        break
                    j += 1
                out.append(text[i:j])
            return out

        if start is not None:
            around = [f for f in source.functions if f.body <= start < f.end]
            if any(name in f.params for f in around):
                return []  # a parameter: its callers' arguments count where they are made
            if around:
                inner = min(around, key=lambda f: f.end - f.body)
                local = found_in(source.text, inner.body, inner.end)
                if local or not re.match(r"k[A-Z]", name):
                    return local
        out = []
        for path in sorted(self.related(source)):
            text = self.by_path[path].text
            out += found_in(text, 0, len(text))
        return out

    def loop_binding(self, source, start, name):
        """Keys of a table that a range loop around `start` binds to `name`."""
        text, found = source.text, set()
        for m in re.finditer(r"\bfor\s*\(", text[:start]):
            close = matching(text, m.end() - 1, "(", ")")
            header = text[m.end():close - 1]
            if ":" not in header.replace("::", ""):
                continue
            body_start = close
            while body_start < len(text) and text[body_start].isspace():
                body_start += 1
            end = matching(text, body_start, "{", "}") if text[body_start] == "{" else text.find(";", body_start)
            if not (body_start <= start < end):
                continue
            binding, table = re.split(r"(?<!:):(?!:)", header, maxsplit=1)
            table = table.strip()
            names = re.search(r"\[([^\]]*)\]", binding)
            if names:
                names = [n.strip() for n in names.group(1).split(",")]
                if name not in names:
                    continue
                column = names.index(name)
            else:
                if IDENT.findall(binding)[-1:] != [name]:
                    continue
                column = None
            typed = re.match(r"^[\w:<>,\s]*(?=\{)", table)  # `{...}`, or `std::vector<Row>{...}`
            inits = [table[typed.end():]] if typed else self.tables(source, table)
            for init in inits:
                for row in rows_of(init):
                    parts = row if column is None else row[column:column + 1]
                    for part in parts:
                        found |= literals_of(part)
        return found

    def structs(self):
        """Every struct of the sources: its members in order, as (name, type), and type aliases."""
        if hasattr(self, "_structs"):
            return self._structs
        structs, aliases = {}, {}
        for source in self.sources:
            text = source.text
            for m in re.finditer(r"\bstruct\s+(\w+)\s*(?::[^{;]*)?\{", text):
                body = text[m.end():matching(text, m.end() - 1, "{", "}") - 1]
                members, depth, decl = [], 0, []
                for c in body:  # member declarations at the struct's own level
                    if c in "({":
                        depth += 1
                    elif c in ")}":
                        depth -= 1
                    if c == ";" and depth == 0:
                        d = re.sub(r"\{[^{}]*\}|=.*", "", "".join(decl), flags=re.S).strip()
                        decl = []
                        if d and "(" not in d and not d.startswith(("using", "static", "friend", "struct", "enum")):
                            ids = IDENT.findall(d)
                            if len(ids) >= 2:
                                members.append((ids[-1], d[: d.rfind(ids[-1])]))
                    else:
                        decl.append(c)
                structs.setdefault(m.group(1), members)
            for m in re.finditer(r"\busing\s+(\w+)\s*=\s*([\w:]+)\s*;", text):
                aliases[m.group(1)] = m.group(2).split("::")[-1]
        self._structs = (structs, aliases)
        return self._structs

    def struct_keys(self, name, parts, depth=0):
        """Keys in the translated members of one struct value given by position."""
        structs, aliases = self.structs()
        name = aliases.get(name, name)
        found = set()
        if depth > 4 or name not in structs:
            return found
        designated = [re.match(r"^\.(\w+)\s*=\s*(.*)$", p, re.S) for p in parts]
        if parts and all(designated):  # `.member = value`: by name (the literal rule sees these already)
            by_name = {d.group(1): d.group(2) for d in designated}
            pairs = [((m, t), by_name[m]) for m, t in structs[name] if m in by_name]
        else:
            pairs = zip(structs[name], parts)
        for (member, type_text), part in pairs:
            if member in self.fields:
                found |= literals_of(part)
            inner = [t for t in IDENT.findall(type_text) if aliases.get(t, t) in structs and aliases.get(t, t) != name]
            if not inner or not part.startswith("{"):
                continue
            if re.search(r"\b(vector|array|list|initializer_list)\b", type_text):
                for row in rows_of(part):
                    found |= self.struct_keys(inner[-1], row, depth + 1)
            else:
                found |= self.struct_keys(inner[-1], split_top(part[1:matching(part, 0, "{", "}") - 1]), depth + 1)
        return found

    def positional_fields(self, source):
        """Translated fields of structs filled by position: `Entry{"id", "label"}` values and the
        `{...}` rows of tables of a struct type."""
        structs, aliases = self.structs()
        text, found = source.text, set()
        wanted = [n for n, members in structs.items() if any(m in self.fields for m, _ in members) or
                  any(aliases.get(t, t) in structs for _, type_text in members for t in IDENT.findall(type_text))]
        wanted += [a for a, n in aliases.items() if n in wanted]
        if not wanted:
            return found
        names = "|".join(sorted(set(wanted), key=len, reverse=True))
        # A value of the type written out: `Entry{...}`.
        for m in re.finditer(r"(?<![\w:])(?:\w+::)*(" + names + r")\s*\{", text):
            if re.search(r"\bstruct\s*$", text[max(0, m.start() - 10):m.start()]):
                continue
            brace = m.end() - 1
            found |= self.struct_keys(m.group(1), split_top(text[brace + 1:matching(text, brace, "{", "}") - 1]))
        # A table of the type: `const Row kRows[] = {{...}}`, `std::vector<Row> rows = {{...}}`.
        for m in re.finditer(r"\b(" + names + r")\s*(?:,[^>;]*)?>?\s+\w+\s*(?:\[[^\]]*\])?\s*=?\s*(?=\{)", text):
            init = text[m.end():]
            for row in rows_of(init[:matching(init, 0, "{", "}")]):
                found |= self.struct_keys(m.group(1), row)
        return found


def sources_under(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in ("tests", "testing", "bench")]
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    scan = Scan(sorted(sources_under(options.sources)), options.sources)
    scan.discover()
    keys = scan.keys()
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
