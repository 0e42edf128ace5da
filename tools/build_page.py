#!/usr/bin/env python3
"""Assembles the page into the one document that the resource table embeds.

The sources in webui/ are listed, in order, by webui/page.manifest. The result
is one UTF-8 document without byte-order mark, with both stylesheets and the
script inline; nothing is fetched from anywhere. The parameter controls of the
sidebar and the page's PARAM_SPECS both come from the catalogue, so the page
always matches the plug-in's parameters; FACTORY_PRESETS comes from the
factory preset file, checked against the catalogue. A stylesheet takes a binary
file of webui/ (the page's font) as a data URL: {{data:fonts/name.ttf}} stands for
"data:font/ttf;base64,…". The same inputs always give the same bytes.

    build_page.py --webui DIR --catalogue FILE --presets FILE --out FILE
"""
import argparse
import base64
import html
import importlib.util
import io
import os
import re
import shlex
import sys

TOOLS_DIR = os.path.dirname(os.path.abspath(__file__))
SECTIONS = ("config", "document", "sidebar", "base-styles", "theme-styles", "startup", "scripts")
PARAM_SPECS_ENTRY = "@param-specs"
FACTORY_PRESETS_ENTRY = "@factory-presets"
PARAM_PATTERN = re.compile(r"\{\{p\s+(.*?)\}\}", re.S)
COMMENT_PATTERN = re.compile(r"<!--.*?-->\s*", re.S)
DATA_PATTERN = re.compile(r"\{\{data:([^{}]*)\}\}")
DATA_TYPES = {".ttf": "font/ttf"}
DECLARATION_PATTERN = re.compile(r"^(?:function\s+([A-Za-z_$][\w$]*)\s*\(|(?:var|let|const)\s+([A-Za-z_$][\w$]*))", re.M)


class PageError(Exception):
    pass


def load_tool_module(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(TOOLS_DIR, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_text(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text.lstrip("\ufeff").replace("\r\n", "\n")


def read_manifest(path):
    sections = {name: [] for name in SECTIONS}
    current = None
    for number, raw in enumerate(read_text(path).split("\n"), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            if current not in sections:
                raise PageError("%s:%d: unknown section [%s]" % (path, number, current))
            continue
        if current is None:
            raise PageError("%s:%d: entry before the first section" % (path, number))
        sections[current].append(line)
    for name in ("document", "startup"):
        if len(sections[name]) != 1:
            raise PageError("manifest: [%s] must name exactly one file" % name)
    config = {}
    for line in sections["config"]:
        key, sep, value = line.partition("=")
        if not sep:
            raise PageError("manifest: config line without '=': " + line)
        config[key.strip()] = value.strip()
    sections["config"] = config
    return sections


def number_text(value):
    value = float(value)
    if value.is_integer():
        return "%d" % value
    return repr(value)


def attr(name, value):
    return ' %s="%s"' % (name, html.escape(str(value), quote=True))


def parse_placeholder(body):
    words = shlex.split(body)
    if len(words) < 2:
        raise PageError("parameter placeholder needs an id and a caption: {{p %s}}" % body)
    ident, caption = words[0], words[1]
    options = {}
    for word in words[2:]:
        key, sep, value = word.partition("=")
        if not sep:
            raise PageError("%s: option %r is not key=value" % (ident, word))
        options[key] = value
    return ident, caption, options


def expand_options(ident, row, override):
    keys = [c[0] for c in row["choices"]]
    labels = dict((c[0], c[1]) for c in row["choices"])
    if override is None:
        pairs = [(k, labels[k]) for k in keys]
    else:
        pairs = []
        for item in override.split("|"):
            key, sep, text = item.partition("=")
            if not sep:
                raise PageError("%s: option %r is not key=Text" % (ident, item))
            pairs.append((key, text))
        if sorted(k for k, _ in pairs) != sorted(keys):
            raise PageError("%s: the panel's options must list exactly the catalogue keys %s" % (ident, keys))
    out = []
    for key, text in pairs:
        selected = " selected" if key == row["default"] else ""
        out.append("<option%s%s>%s</option>" % (attr("value", key), selected, html.escape(text, quote=False)))
    return "".join(out)


def expand_parameter(ident, caption, options, row):
    label = html.escape(caption, quote=False)
    kind = row["kind"]
    unknown = set(options) - {"type", "min", "max", "step", "options"}
    if unknown:
        raise PageError("%s: unknown placeholder options %s" % (ident, sorted(unknown)))
    if kind == "bool":
        checked = " checked" if row["default"] else ""
        return '<label class="check"><input type="checkbox"%s data-setting%s>%s</label>' % (attr("id", ident), checked, label)
    if kind == "choice":
        return "<label>%s<select%s data-setting>%s</select></label>" % (
            label, attr("id", ident), expand_options(ident, row, options.get("options")))
    input_type = options.get("type", "range")
    if input_type not in ("range", "number"):
        raise PageError("%s: a float control is a range or a number input" % ident)
    attributes = attr("type", input_type) + attr("id", ident)
    for name, catalogue_key in (("min", "min"), ("max", "max"), ("step", "step")):
        value = options.get(name, number_text(row[catalogue_key]))
        if value != "-":
            attributes += attr(name, value)
    attributes += attr("value", number_text(row["default"]))
    return "<label>%s<input%s data-setting></label>" % (label, attributes)


def expand_sidebar(text, rows):
    by_id = dict((row["id"], row) for row in rows)
    used = []

    def replace(match):
        ident, caption, options = parse_placeholder(match.group(1))
        if ident not in by_id:
            raise PageError("sidebar: %s is not a catalogue identifier" % ident)
        used.append(ident)
        return expand_parameter(ident, caption, options, by_id[ident])

    expanded = PARAM_PATTERN.sub(replace, text)
    repeated = sorted(set(i for i in used if used.count(i) > 1))
    missing = [row["id"] for row in rows if row["id"] not in used]
    if repeated:
        raise PageError("sidebar: controls placed twice: " + ", ".join(repeated))
    if missing:
        raise PageError("sidebar: parameters without a control: " + ", ".join(missing))
    return expanded


def strip_comments(markup):
    return COMMENT_PATTERN.sub("", markup)


def check_declarations(scripts):
    """Fails on a page-wide name declared by two script files: inside the one
    start-up block the later declaration would silently replace the earlier."""
    owners = {}
    for path, text in scripts:
        for match in DECLARATION_PATTERN.finditer(text):
            name = match.group(1) or match.group(2)
            if name in owners and owners[name] != path:
                raise PageError("%s declares %s, already declared by %s" % (path, name, owners[name]))
            owners.setdefault(name, path)


def inline_data(text, webui):
    """Replaces each {{data:PATH}} with the file's bytes as a data URL, so that
    the page fetches nothing."""
    root = os.path.realpath(webui)

    def replace(match):
        relative = match.group(1).strip()
        path = os.path.realpath(os.path.join(root, relative))
        kind = DATA_TYPES.get(os.path.splitext(path)[1].lower())
        if not path.startswith(root + os.sep):
            raise PageError("{{data:%s}} is not a file of the page's folder" % relative)
        if kind is None:
            raise PageError("{{data:%s}}: no data URL type for this kind of file" % relative)
        with open(path, "rb") as f:
            return "data:%s;base64,%s" % (kind, base64.b64encode(f.read()).decode("ascii"))

    return DATA_PATTERN.sub(replace, text)


def fill(template, slot, content):
    marker = "{{slot:%s}}" % slot
    if template.count(marker) != 1:
        raise PageError("template must hold %s exactly once" % marker)
    return template.replace(marker, content)


def build(webui, catalogue_path, presets_path):
    catalogue = load_tool_module("generate_catalogue")
    rows = catalogue.load(catalogue_path)
    manifest = read_manifest(os.path.join(webui, "page.manifest"))

    def source(relative):
        return read_text(os.path.join(webui, relative))

    scripts = []
    for entry in manifest["scripts"]:
        if entry == PARAM_SPECS_ENTRY:
            out = io.StringIO()
            catalogue.write_js(rows, out)
            scripts.append(("PARAM_SPECS", out.getvalue()))
        elif entry == FACTORY_PRESETS_ENTRY:
            if not presets_path:
                raise PageError("manifest lists %s but no --presets file was given" % FACTORY_PRESETS_ENTRY)
            presets = load_tool_module("generate_factory_presets")
            out = io.StringIO()
            presets.write_js(presets.build(catalogue_path, presets_path), out)
            scripts.append(("FACTORY_PRESETS", out.getvalue()))
        else:
            scripts.append((entry, source(entry)))
    check_declarations(scripts)
    for path, text in scripts:
        if "</script" in text.lower():
            raise PageError(path + ": a script may not contain </script")
    areas = "\n".join("// ---- %s ----\n%s" % (path, text.rstrip("\n")) for path, text in scripts)
    script = fill(source(manifest["startup"][0]), "areas", areas)

    def styles(section):
        texts = [source(path).rstrip("\n") for path in manifest[section]]
        for path, text in zip(manifest[section], texts):
            if "</style" in text.lower():
                raise PageError(path + ": a stylesheet may not contain </style")
        return inline_data("\n".join(texts), webui)

    sidebar = "\n".join(strip_comments(source(path)).rstrip("\n") for path in manifest["sidebar"])
    sidebar = expand_sidebar(sidebar, rows)

    document = strip_comments(source(manifest["document"][0]))
    for key, value in manifest["config"].items():
        document = document.replace("{{config:%s}}" % key, html.escape(value, quote=True))
    if "{{config:" in document:
        raise PageError("document: a {{config:…}} value is not set in the manifest")
    document = fill(document, "base-styles", styles("base-styles"))
    document = fill(document, "theme-styles", styles("theme-styles"))
    document = fill(document, "sidebar", sidebar)
    document = fill(document, "script", script.rstrip("\n"))
    return document


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--webui", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--presets")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        document = build(args.webui, args.catalogue, args.presets)
    except (PageError, OSError, ValueError, KeyError) as error:
        sys.stderr.write("build_page: %s\n" % error)
        sys.exit(1)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    temporary = args.out + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as f:
        f.write(document)
    os.replace(temporary, args.out)


if __name__ == "__main__":
    main()
