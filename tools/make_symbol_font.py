#!/usr/bin/env python3
"""Makes webui/fonts/korvanel-symbols.ttf, the page's own face for the
transport symbols it shows: ▶ ⏸ ● ■.

None of the fonts the project installs has ⏸, and a user's desktop may lack
▶ as well, so the page carries these four glyphs itself (the build embeds the
file in the page's stylesheet). They are taken from one font so that they share
one design: NotoSansSymbols2-Regular.ttf of Debian 12's fonts-noto-core
(20201225-1), under the SIL Open Font License 1.1 (webui/fonts/OFL.txt). The
result is that font cut down to the four glyphs and renamed, with

- one advance width for all four, each glyph centred in it, so that the play
  button keeps its width when ▶ turns into ⏸;
- the ascent and descent of Inter, the page's text face (0.969 and 0.242 em;
  the glyphs stay inside them). WebKitGTK takes the line height of a line
  that holds only symbols from this face alone, since it comes first in the
  page's font stacks; with these metrics the play button is as tall as the
  button beside it. The source's 1.069 and 0.63 em would make it taller, and
  smaller ones shorter.

The build does not run this; run it by hand after changing it, with Debian's
python3 and python3-fonttools (4.38.0 on Debian 12), on the source font taken
from the package:

    apt-get download fonts-noto-core
    dpkg -x fonts-noto-core_20201225-1_all.deb /tmp/noto
    /usr/bin/python3 tools/make_symbol_font.py \\
        --source /tmp/noto/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf

The same source file and fontTools version always give the same bytes;
`--check` compares with the committed file instead of writing it.
"""
import argparse
import hashlib
import io
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(REPO, "webui", "fonts", "korvanel-symbols.ttf")
SOURCE_NAME = "NotoSansSymbols2-Regular.ttf"
SOURCE_SHA256 = "876598db5f1e3bef2bc77c4d94c5b0d5d2c1620be4878a06f18fb5434e331688"
# The code points; the @font-face in webui/styles/fonts.css names the same ones
# in its unicode-range.
CODE_POINTS = (0x23F8, 0x25A0, 0x25B6, 0x25CF)
FAMILY = "Korvanel Symbols"
POSTSCRIPT_NAME = "KorvanelSymbols-Regular"
# Inter's 2728 and 680 of 2816 units.
ASCENT, DESCENT = 969, 242
# Kept from the source: the copyright notice, the version, the licence and its
# address. The family and full names are ours: a changed font does not carry
# the original's name.
KEPT_NAME_IDS = (0, 5, 13, 14)


def subset_font(source):
    options = subset.Options()
    options.name_IDs = list(KEPT_NAME_IDS)
    options.glyph_names = False
    options.hinting = False
    options.layout_features = []
    options.drop_tables += ["GSUB", "GPOS", "GDEF", "DSIG"]
    font = TTFont(source, recalcTimestamp=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=CODE_POINTS)
    subsetter.subset(font)
    for tag in ("GSUB", "GPOS", "GDEF"):
        if tag in font:
            del font[tag]
    return font


def centre_in_one_advance(font):
    glyf, hmtx = font["glyf"], font["hmtx"]
    names = [font.getBestCmap()[cp] for cp in CODE_POINTS]
    advance = max(hmtx[name][0] for name in names)
    for name in names:
        glyph = glyf[name]
        if glyph.isComposite():
            raise SystemExit("make_symbol_font: %s is a composite glyph" % name)
        glyph.recalcBounds(glyf)
        shift = (advance - (glyph.xMax - glyph.xMin)) // 2 - glyph.xMin
        glyph.coordinates.translate((shift, 0))
        glyph.recalcBounds(glyf)
        hmtx[name] = (advance, glyph.xMin)


def set_vertical_metrics(font):
    glyf = font["glyf"]
    top = max(glyf[name].yMax for name in font.getGlyphOrder() if hasattr(glyf[name], "yMax"))
    bottom = min(glyf[name].yMin for name in font.getGlyphOrder() if hasattr(glyf[name], "yMin"))
    if top > ASCENT or -bottom > DESCENT:
        raise SystemExit("make_symbol_font: the glyphs reach outside %d/%d" % (ASCENT, DESCENT))
    hhea, os2 = font["hhea"], font["OS/2"]
    hhea.ascent, hhea.descent, hhea.lineGap = ASCENT, -DESCENT, 0
    os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap = ASCENT, -DESCENT, 0
    os2.usWinAscent, os2.usWinDescent = ASCENT, DESCENT


def set_names(font):
    name = font["name"]
    version = name.getDebugName(5)
    for ident, text in ((1, FAMILY), (2, "Regular"), (3, "%s;%s" % (version, POSTSCRIPT_NAME)),
                        (4, FAMILY + " Regular"), (6, POSTSCRIPT_NAME)):
        name.setName(text, ident, 3, 1, 0x409)


def make(source):
    with open(source, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != SOURCE_SHA256:
        raise SystemExit("make_symbol_font: %s is not the %s of fonts-noto-core 20201225-1 (sha256 %s)"
                         % (source, SOURCE_NAME, digest))
    font = subset_font(source)
    centre_in_one_advance(font)
    set_vertical_metrics(font)
    set_names(font)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="path of " + SOURCE_NAME)
    parser.add_argument("--check", action="store_true", help="compare with the committed font instead of writing it")
    args = parser.parse_args()
    data = make(args.source)
    if args.check:
        with open(OUTPUT, "rb") as f:
            if f.read() != data:
                sys.stderr.write("make_symbol_font: %s differs from what the source gives\n" % OUTPUT)
                sys.exit(1)
        return
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
