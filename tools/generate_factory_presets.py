#!/usr/bin/env python3
"""Generates the page's factory presets from source/parameters/factory-presets.json.

The data file lists the 22 presets in menu order, each with its name and the
values in which it departs from the catalogue defaults ("changes"). Each
generated preset document spells out the picture's main settings, the first
SPELLED_OUT_ROWS catalogue rows (camera, waves, slices, swirl, highs,
autopilot, colours, strobe, particle cloud and kick detector), together with
every changed value, in catalogue order; `strobe` is always false. The
processor resets every parameter to its default before it applies a preset,
so the rows left out keep their defaults all the same.

    generate_factory_presets.py CATALOGUE PRESETS --js OUT.js    the page's FACTORY_PRESETS
    generate_factory_presets.py CATALOGUE PRESETS --json OUT     the documents as a JSON array

Every value is checked against its catalogue row on the way (known identifier,
float in range and on the step grid, bool as true or false, choice as one of
the keys, and different from the default), so a mistyped preset fails the
build instead of sending values the processor would quietly change.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_catalogue  # noqa: E402

PRESET_COUNT = 22
SPELLED_OUT_ROWS = 50
MIN_NAMED, MAX_NAMED = 50, 79


def fail(message):
    sys.stderr.write("factory presets: " + message + "\n")
    sys.exit(1)


def check_value(where, row, value):
    kind = row["kind"]
    if kind == "bool":
        if not isinstance(value, bool):
            fail(where + ": a bool value must be true or false")
    elif kind == "choice":
        if value not in [c[0] for c in row["choices"]]:
            fail(where + ": %r is not one of the keys" % (value,))
    else:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            fail(where + ": a float value must be a number")
        if not row["min"] <= value <= row["max"]:
            fail(where + ": %r lies outside %r to %r" % (value, row["min"], row["max"]))
        steps = (value - row["min"]) / row["step"]
        if abs(steps - round(steps)) > 1e-6:
            fail(where + ": %r is not on the step grid" % (value,))
    if value == row["default"]:
        fail(where + ": %r is the default, not a change" % (value,))


def build(catalogue_path, presets_path):
    rows = generate_catalogue.load(catalogue_path)
    by_id = dict((row["id"], row) for row in rows)
    with open(presets_path, encoding="utf-8") as f:
        presets = json.load(f)
    if len(presets) != PRESET_COUNT:
        fail("expected %d presets, found %d" % (PRESET_COUNT, len(presets)))
    names = [p.get("name", "") for p in presets]
    if len(set(names)) != len(names) or not all(names):
        fail("every preset needs a name of its own")
    documents = []
    for index, preset in enumerate(presets):
        changes = preset.get("changes", {})
        for ident, value in changes.items():
            where = "preset %d (%s), %s" % (index, preset["name"], ident)
            if ident not in by_id:
                fail(where + ": not a catalogue identifier")
            if ident == "strobe":
                fail(where + ": the strobe is always off in a preset")
            check_value(where, by_id[ident], value)
        parameters = {}
        for position, row in enumerate(rows):
            ident = row["id"]
            if ident in changes:
                parameters[ident] = changes[ident]
            elif ident == "strobe":
                parameters[ident] = False
            elif position < SPELLED_OUT_ROWS:
                parameters[ident] = row["default"]
        if not MIN_NAMED <= len(parameters) <= MAX_NAMED:
            fail("preset %d (%s) names %d parameters" % (index, preset["name"], len(parameters)))
        documents.append({"product": "korvanel-preset", "version": 1, "name": preset["name"], "parameters": parameters})
    return documents


def write_js(documents, out):
    out.write("// Generated from source/parameters/factory-presets.json. Do not edit.\n")
    out.write("var FACTORY_PRESETS = Object.freeze([\n")
    for document in documents:
        out.write("  " + json.dumps(document, ensure_ascii=False, separators=(",", ":")) + ",\n")
    out.write("]);\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("catalogue")
    parser.add_argument("presets")
    parser.add_argument("--js")
    parser.add_argument("--json")
    args = parser.parse_args()
    documents = build(args.catalogue, args.presets)
    if args.js:
        with open(args.js, "w", encoding="utf-8", newline="\n") as f:
            write_js(documents, f)
    if args.json:
        with open(args.json, "w", encoding="utf-8", newline="\n") as f:
            json.dump(documents, f, ensure_ascii=False, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
