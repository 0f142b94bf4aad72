#!/usr/bin/env python3
"""Generates both sides of the core bridge from corvexa_calls.table.

  --side ui    CorvexaImpl methods, CorvexaWire export slots, the run modes for the
               table's result types, the call list and a probe that calls every method
               once (for the table test).
  --side core  the stand-in core's exports, each handing its decoded arguments to the
               stand-in's dispatcher, and the stand-in's copy of the call table.
"""
import argparse
import os
import re
import sys

ARG_TYPES = {
    # type: (C++ parameter, C ABI type, encoder or None)
    "text": ("const std::string&", "wire_uint_8_list*", "api2wire_String"),
    "opt_text": ("const std::optional<std::string>&", "wire_uint_8_list*", "api2wire_opt_String"),
    "uuid": ("const std::string&", "wire_uint_8_list*", "api2wire_Uuid"),
    "text_list": ("const std::vector<std::string>&", "wire_StringList*", "api2wire_StringList"),
    "i32_list": ("const std::vector<int32_t>&", "wire_int_32_list*", "api2wire_int_32_list"),
    "bool": ("bool", "bool", None),
    "i32": ("int32_t", "int32_t", None),
    "u32": ("uint32_t", "uint32_t", None),
    "i64": ("int64_t", "int64_t", None),
    "u64": ("uint64_t", "uint64_t", None),
    "usize": ("uintptr_t", "uintptr_t", None),
}

RESULT_TYPES = {
    # type: (C++ value type, decoder)
    "none": ("void", "_wire2api_unit"),
    "text": ("std::string", "_wire2api_String"),
    "bool": ("bool", "_wire2api_bool"),
    "i32": ("int32_t", "_wire2api_i32"),
    "i64": ("int64_t", "_wire2api_i64"),
    "usize": ("uint64_t", "_wire2api_usize"),
    "f64": ("double", "_wire2api_f64"),
    "opt_text": ("std::optional<std::string>", "_wire2api_opt_String"),
    "opt_bool": ("std::optional<bool>", "_wire2api_opt_box_autoadd_bool"),
    "opt_i32": ("std::optional<int32_t>", "_wire2api_opt_box_autoadd_i32"),
    "text_list": ("std::vector<std::string>", "_wire2api_StringList"),
    "opt_i32_list": ("std::optional<std::vector<int32_t>>", "_wire2api_opt_int_32_list"),
    "opt_cursor_shape": ("std::optional<CursorShape>", "_wire2api_opt_box_autoadd_cursor_shape"),
    "event_stream": ("EventToUI", "_wire2api_event_to_ui"),
    "text_stream": ("std::string", "_wire2api_String"),
}

STREAM_RESULTS = {"event_stream", "text_stream"}


class Arg:
    def __init__(self, token):
        m = re.fullmatch(r'(\w+):(\w+)(?:=(.*))?', token)
        if not m:
            raise ValueError("bad argument " + token)
        self.name, self.type, self.fixed = m.group(1), m.group(2), m.group(3)
        if self.type not in ARG_TYPES:
            raise ValueError("unknown argument type " + self.type)
        if self.fixed is not None and self.type not in ("text", "bool"):
            raise ValueError("fixed values are for text and bool only: " + token)


class Call:
    def __init__(self, name, mode, result, args):
        self.name, self.mode, self.result, self.args = name, mode, result, args
        if mode not in ("async", "sync", "stream"):
            raise ValueError(name + ": unknown mode " + mode)
        if result not in RESULT_TYPES:
            raise ValueError(name + ": unknown result " + result)
        if (mode == "stream") != (result in STREAM_RESULTS):
            raise ValueError(name + ": streams and only streams have a stream result")
        self.method = method_name(name)

    @property
    def params(self):
        return [a for a in self.args if a.fixed is None]


def method_name(core_name):
    """Lower camel case of the snake-case words, where a digit followed by letters also
    starts a new capitalised word: main_generate2fa -> mainGenerate2Fa."""
    words = []
    for part in core_name.split("_"):
        words.extend(re.findall(r'[a-z]+|\d+[a-z]*', part))
    out = []
    for i, w in enumerate(words):
        m = re.fullmatch(r'(\d+)([a-z]*)', w)
        if m:
            out.append(m.group(1) + m.group(2).capitalize())
        elif i == 0:
            out.append(w)
        else:
            out.append(w.capitalize())
    return "".join(out)


def read_table(path):
    calls, seen = [], set()
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) < 4:
                raise ValueError(f"{path}:{lineno}: expected name, mode, result and arguments")
            name, mode, result = fields[:3]
            args = [] if fields[3:] == ["-"] else [Arg(t) for t in fields[3:]]
            if name in seen:
                raise ValueError(f"{path}:{lineno}: {name} listed twice")
            seen.add(name)
            calls.append(Call(name, mode, result, args))
    return calls


def cxx_literal(arg):
    if arg.type == "bool":
        return arg.fixed
    value = arg.fixed
    if not (value.startswith('"') and value.endswith('"')):
        raise ValueError("fixed text must be quoted: " + value)
    return value


def return_type(call):
    value = RESULT_TYPES[call.result][0]
    if call.mode == "async":
        return f"QCoro::Task<BridgeResult<{value}>>"
    if call.mode == "sync":
        return f"BridgeResult<{value}>"
    return f"CorvexaStream<{value}>"


def param_list(call):
    return ", ".join(f"{ARG_TYPES[a.type][0]} {a.name}" for a in call.params)


def fn_type(call):
    abi = [ARG_TYPES[a.type][1] for a in call.args]
    if call.mode == "sync":
        return f"WireSyncReturn* (*)({', '.join(abi)})"
    return f"void (*)({', '.join(['int64_t'] + abi)})"


# ---------------------------------------------------------------- UI side

def gen_ui(calls, out):
    wire = ["// Generated from corvexa_calls.table; do not edit.", " public:"]
    for c in calls:
        wire.append(f"  using wire_{c.name}_fn = {fn_type(c)};")
        wire.append(f"  BridgeResult<wire_{c.name}_fn> wire_{c.name}() {{ return lookup(_wire_{c.name}, \"wire_{c.name}\"); }}")
    wire.append(" private:")
    for c in calls:
        wire.append(f"  Slot<wire_{c.name}_fn> _wire_{c.name};")
    write(os.path.join(out, "corvexa_wire_exports.inc"), wire)

    decl = ["// Generated from corvexa_calls.table; do not edit.", " public:"]
    for c in calls:
        decl.append(f"  {return_type(c)} {c.method}({param_list(c)});")
    write(os.path.join(out, "corvexa_impl_methods.inc"), decl)

    body = ["// Generated from corvexa_calls.table; do not edit.",
            '#include "app/native/corvexa_impl.h"', "", "namespace tarnwick::app {", ""]
    for c in calls:
        body.extend(gen_method(c))
    body.append("}  // namespace tarnwick::app")
    write(os.path.join(out, "corvexa_impl_methods.cpp"), body)

    write(os.path.join(out, "corvexa_run_modes.cpp"), gen_run_modes(calls))
    write(os.path.join(out, "corvexa_call_list.cpp"), gen_call_list(calls))
    write(os.path.join(out, "corvexa_probe_for_testing.cpp"), gen_probe(calls))


def gen_method(c):
    value, decoder = RESULT_TYPES[c.result]
    lines = [f"{return_type(c)} CorvexaImpl::{c.method}({param_list(c)}) {{"]
    names = ", ".join(f'"{a.name}"' for a in c.args)
    lines.append(f"  static constexpr std::string_view kArgNames[] = {{{names}}};" if c.args else
                 "  static constexpr std::span<const std::string_view> kArgNames{};")
    lines.append(f'  static constexpr CallDescription kCall{{"{c.name}", kArgNames}};')
    if c.mode == "async":
        fail = f"return CorvexaPlatform::failedAsync<{value}>"
    elif c.mode == "sync":
        fail = "return std::unexpected"
    else:
        fail = f"return CorvexaStream<{value}>::failed"
    lines.append("  auto& platform = *_platform;")
    lines.append(f"  auto export_ = platform.wire().wire_{c.name}();")
    lines.append(f"  if (!export_) {fail}(export_.error());")
    # Everything that can fail is settled before the first record is made: the core has no
    # way to take back a record that never reached it.
    if c.mode == "sync":
        lines.append("  if (auto release = platform.wire().free_WireSyncReturn(); !release) return std::unexpected(release.error());")
    for i, a in enumerate(c.args):
        encoder = ARG_TYPES[a.type][2]
        if encoder:
            source = cxx_literal(a) if a.fixed is not None else a.name
            check = encoder.replace("api2wire_", "check_")
            lines.append(f"  if (auto ok = platform.{check}({source}); !ok) {fail}(ok.error());")
    passed = []
    for i, a in enumerate(c.args):
        encoder = ARG_TYPES[a.type][2]
        source = cxx_literal(a) if a.fixed is not None else a.name
        if encoder:
            lines.append(f"  auto arg{i} = platform.{encoder}({source});")
            lines.append(f"  if (!arg{i}) {fail}(arg{i}.error());")
            passed.append(f"*arg{i}")
        else:
            lines.append(f"  auto arg{i} = {source};")
            passed.append(f"arg{i}")
    captures = ", ".join(["fn = *export_"] + [f"a{i} = {p}" for i, p in enumerate(passed)])
    call_args = ", ".join(f"a{i}" for i in range(len(passed)))
    if c.mode == "sync":
        lines.append(f"  return platform.executeSync<{value}>(kCall, [{captures}] {{ return fn({call_args}); }}, &{decoder});")
    else:
        run = "executeAsync" if c.mode == "async" else "executeStream"
        port_args = ", ".join(["port"] + [f"a{i}" for i in range(len(passed))])
        lines.append(f"  return platform.{run}<{value}>(kCall, [{captures}](engine::NativePort port) {{ fn({port_args}); }}, &{decoder});")
    lines.append("}")
    lines.append("")
    return lines


def gen_run_modes(calls):
    """Every run mode once per result type it is used with, so that the methods share them."""
    port = "BoundCall<void(engine::NativePort)>"
    lines = ["// Generated from corvexa_calls.table; do not edit.",
             '#include "app/native/corvexa_impl.h"', '#include "app/native/corvexa_run_modes.h"', "",
             "namespace tarnwick::app {", ""]
    seen = set()
    for c in calls:
        value = RESULT_TYPES[c.result][0]
        if (c.mode, value) in seen:
            continue
        seen.add((c.mode, value))
        if c.mode == "async":
            lines.append(f"template QCoro::Task<BridgeResult<{value}>> CorvexaPlatform::executeAsync<{value}>("
                         f"const CallDescription&, {port}, WireDecoder<{value}>);")
            lines.append(f"template QCoro::Task<BridgeResult<{value}>> CorvexaPlatform::failedAsync<{value}>(BridgeError);")
        elif c.mode == "sync":
            lines.append(f"template BridgeResult<{value}> CorvexaPlatform::executeSync<{value}>("
                         f"const CallDescription&, BoundCall<WireSyncReturn*()>, WireDecoder<{value}>);")
        else:
            lines.append(f"template CorvexaStream<{value}> CorvexaPlatform::executeStream<{value}>("
                         f"const CallDescription&, {port}, WireDecoder<{value}>);")
    lines += ["", "}  // namespace tarnwick::app"]
    return lines


def gen_call_list(calls):
    lines = ["// Generated from corvexa_calls.table; do not edit.",
             '#include "app/native/corvexa_call_list.h"', "", "namespace tarnwick::app {", "",
             "const std::vector<CorvexaCallInfo>& corvexaCalls() {",
             "  static const std::vector<CorvexaCallInfo> calls = {"]
    for c in calls:
        lines.append(f'      {{"{c.name}", "{c.method}", "{c.mode}", "{c.result}", {len(c.args)}}},')
    lines += ["  };", "  return calls;", "}", "", "}  // namespace tarnwick::app"]
    return lines


SAMPLE = {
    "text": lambda a: f'"{a.name}-sample"',
    "opt_text": lambda a: "std::nullopt",
    "uuid": lambda a: "sessionId",
    "text_list": lambda a: 'std::vector<std::string>{"a", "b"}',
    "i32_list": lambda a: "std::vector<int32_t>{0, 1}",
    "bool": lambda a: "true",
    "i32": lambda a: "-7",
    "u32": lambda a: "7u",
    "i64": lambda a: "-7",
    "u64": lambda a: "7u",
    "usize": lambda a: "0u",  # display 0, and never a made-up texture address
}


def gen_probe(calls):
    # One small function per call: a single function of three hundred calls is far slower
    # to optimise than the same calls apart.
    lines = ["// Generated from corvexa_calls.table; do not edit.",
             '#include "app/native/corvexa_probe_for_testing.h"', "", "namespace tarnwick::app {",
             "namespace {", ""]
    for i, c in enumerate(calls):
        args = ", ".join(SAMPLE[a.type](a) for a in c.params)
        call = f"impl.{c.method}({args})"
        kind = {"async": "ofAsync", "sync": "ofSync", "stream": "ofStream"}[c.mode]
        used = any(a.type == "uuid" for a in c.params)
        session = "const std::string& sessionId" if used else "const std::string&"
        lines.append(f"CallProbe probe{i}(CorvexaImpl& impl, {session}) {{")
        lines.append(f'  return CallProbe::{kind}("{c.name}", {call});')
        lines.append("}")
        lines.append("")
    lines += ["}  // namespace", "",
              "std::vector<CallProbe> probeEveryCallForTesting(CorvexaImpl& impl, const std::string& sessionId) {",
              "  using Probe = CallProbe (*)(CorvexaImpl&, const std::string&);",
              "  static constexpr Probe kProbes[] = {"]
    lines += [f"      &probe{i}," for i in range(len(calls))]
    lines += ["  };", "  std::vector<CallProbe> probes;", "  probes.reserve(std::size(kProbes));",
              "  for (Probe probe : kProbes) probes.push_back(probe(impl, sessionId));",
              "  return probes;", "}", "", "}  // namespace tarnwick::app"]
    return lines


# ---------------------------------------------------------------- core side

CORE_TAKE = {
    "text": "takeText", "opt_text": "takeOptText", "uuid": "takeUuid", "text_list": "takeTextList",
    "i32_list": "takeInt32List", "bool": "Json", "i32": "Json", "u32": "Json", "i64": "Json",
    "u64": "Json", "usize": "Json",
}


def gen_core(calls, out):
    table = ["// Generated from corvexa_calls.table; do not edit.", "#pragma once",
             '#include "outside/libcorvexa/call_info.h"', "", "namespace tarnwick::standin {", "",
             f"inline constexpr int kCallCount = {len(calls)};", "",
             "inline const CallInfo kCalls[kCallCount] = {"]
    for c in calls:
        args = ", ".join(f'{{"{a.name}", "{a.type}"}}' for a in c.args)
        table.append(f'    {{"{c.name}", CallMode::{c.mode.capitalize()}, "{c.result}", {{{args}}}}},')
    table += ["};", "", "}  // namespace tarnwick::standin"]
    write(os.path.join(out, "call_table_generated.h"), table)

    ex = ["// Generated from corvexa_calls.table; do not edit.",
          '#include "outside/libcorvexa/call_table_generated.h"',
          '#include "outside/libcorvexa/dispatch.h"', "",
          "using namespace tarnwick::standin;", "", 'extern "C" {', ""]
    for i, c in enumerate(calls):
        params = [f"{ARG_TYPES[a.type][1]} {a.name}" for a in c.args]
        values = ", ".join(f"{CORE_TAKE[a.type]}({a.name})" for a in c.args)
        if c.mode == "sync":
            ex.append(f"WireSyncReturn* wire_{c.name}({', '.join(params)}) {{")
            ex.append(f"  return dispatchSync({i}, Args{{{values}}});")
        else:
            ex.append(f"void wire_{c.name}({', '.join(['int64_t port_'] + params)}) {{")
            fn = "dispatchAsync" if c.mode == "async" else "dispatchStream"
            ex.append(f"  {fn}({i}, port_, Args{{{values}}});")
        ex.append("}")
        ex.append("")
    ex += ['}  // extern "C"']
    write(os.path.join(out, "exports_generated.cpp"), ex)


def write(path, lines):
    text = "\n".join(lines) + "\n"
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--table", required=True)
    p.add_argument("--side", choices=["ui", "core"], required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    calls = read_table(a.table)
    os.makedirs(a.out, exist_ok=True)
    (gen_ui if a.side == "ui" else gen_core)(calls, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
