#!/usr/bin/env python3
"""Generates the parameter table for the native code and for the page from the
one catalogue file, so the two can never drift apart.

    generate_catalogue.py --cpp OUT.inc   C++ initialiser rows for getParameterSpecs
    generate_catalogue.py --js OUT.js     the page's PARAM_SPECS constant

Every row is checked on the way: a malformed catalogue fails the build instead
of producing a plug-in whose parameters differ from the page's controls.
"""
import argparse
import json
import re
import sys

ID_PATTERN = re.compile(r"^[a-z][A-Za-z0-9]{2,14}$")


def fail(message):
    sys.stderr.write("catalogue: " + message + "\n")
    sys.exit(1)


def load(path):
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)
    seen = set()
    for index, row in enumerate(rows, start=1):
        ident = row.get("id", "")
        where = "row %d (%s)" % (index, ident)
        if not ID_PATTERN.match(ident):
            fail(where + ": identifier is not a 3 to 15 character lowerCamelCase word")
        if ident in seen:
            fail(where + ": duplicate identifier")
        seen.add(ident)
        if len(row.get("name", "")) > 39 or not row.get("name"):
            fail(where + ": display name missing or longer than 39 characters")
        kind = row.get("kind")
        if kind == "float":
            lo, hi, step, default = row["min"], row["max"], row["step"], row["default"]
            if not (lo < hi and step > 0 and lo <= default <= hi):
                fail(where + ": range, step or default out of order")
            steps = (default - lo) / step
            if abs(steps - round(steps)) > 1e-6:
                fail(where + ": default is not on the step grid")
        elif kind == "bool":
            if not isinstance(row["default"], bool):
                fail(where + ": bool default must be true or false")
        elif kind == "choice":
            choices = row.get("choices", [])
            if not 2 <= len(choices) <= 14:
                fail(where + ": a choice needs 2 to 14 entries")
            keys = [c[0] for c in choices]
            if len(set(keys)) != len(keys):
                fail(where + ": duplicate choice key")
            if row["default"] not in keys:
                fail(where + ": default is not one of the keys")
        else:
            fail(where + ": unknown kind %r" % kind)
    return rows


def cpp_string(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\\\"":
            out.append("\\" + ch)
        elif 32 <= code < 127:
            out.append(ch)
        else:
            # Escape non-ASCII as UTF-8 bytes so the source stays plain ASCII.
            out.extend("\\x%02x\"\"" % b for b in ch.encode("utf-8"))
    return "\"" + "".join(out) + "\""


def cpp_float(value):
    text = repr(float(value))
    if text in ("inf", "-inf", "nan"):
        fail("non-finite number in catalogue")
    return text + "f"


def write_cpp(rows, out):
    lines = ["// Generated from source/parameters/catalogue.json. Do not edit.\n"]
    for row in rows:
        kind = row["kind"]
        if kind == "float":
            lo, hi, step, default = row["min"], row["max"], row["step"], row["default"]
            keys, labels = [], []
            kind_name = "Float"
        elif kind == "bool":
            lo, hi, step, default = 0, 1, 1, 1 if row["default"] else 0
            keys, labels = [], []
            kind_name = "Bool"
        else:
            keys = [c[0] for c in row["choices"]]
            labels = [c[1] for c in row["choices"]]
            lo, hi, step, default = 0, len(keys) - 1, 1, keys.index(row["default"])
            kind_name = "Choice"
        lines.append(
            "    { %s, juce::CharPointer_UTF8 (%s), ParameterKind::%s, %s, %s, %s, %s, { %s }, { %s } },\n"
            % (cpp_string(row["id"]), cpp_string(row["name"]), kind_name,
               cpp_float(lo), cpp_float(hi), cpp_float(step), cpp_float(default),
               ", ".join(cpp_string(k) for k in keys),
               ", ".join("juce::String (juce::CharPointer_UTF8 (%s))" % cpp_string(l) for l in labels)))
    out.write("".join(lines))


def write_js(rows, out):
    out.write("// Generated from source/parameters/catalogue.json. Do not edit.\n")
    # A page-wide name: the page runs every area inside one protected block,
    # where a `const` would stay local to that block.
    out.write("var PARAM_SPECS = Object.freeze([\n")
    for row in rows:
        spec = {"id": row["id"], "name": row["name"], "type": row["kind"]}
        if row["kind"] == "float":
            spec.update(lo=row["min"], hi=row["max"], step=row["step"], default=row["default"])
        elif row["kind"] == "bool":
            spec.update(default=row["default"])
        else:
            spec.update(values=[c[0] for c in row["choices"]],
                        labels=[c[1] for c in row["choices"]],
                        default=row["default"])
        out.write("  " + json.dumps(spec, ensure_ascii=False, separators=(",", ":")) + ",\n")
    out.write("]);\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("catalogue")
    parser.add_argument("--cpp")
    parser.add_argument("--js")
    args = parser.parse_args()
    rows = load(args.catalogue)
    if len(rows) != 316:
        fail("expected 316 rows, found %d" % len(rows))
    if args.cpp:
        with open(args.cpp, "w", encoding="utf-8", newline="\n") as f:
            write_cpp(rows, f)
    if args.js:
        with open(args.js, "w", encoding="utf-8", newline="\n") as f:
            write_js(rows, f)


if __name__ == "__main__":
    main()
