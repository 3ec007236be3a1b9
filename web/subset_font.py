#!/usr/bin/python3
"""The page font of veltrax --html, at build time.

    subset_font.py FONT GLYPHS OUT.woff OUT-LICENCE.txt

Keeps of FONT (a TrueType font) only the glyphs of the UTF-8 text in GLYPHS
(the 256 of code page 437), as WOFF, and writes the font's own licence text
(its name record 13, with the copyright of record 0) beside it for the page's
notice. The subset keeps every name record, the licence among them.
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    font_path, glyphs_path, out_path, licence_path = argv[1:]
    with open(glyphs_path, encoding="utf-8") as f:
        text = f.read().strip("\n")
    options = subset.Options()
    options.flavor = "woff"  # zlib: no extra compressor needed, every browser reads it
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.drop_tables += ["FFTM"]  # a font tool's timestamps, nothing a browser reads
    # The font's own modification time is kept: the same font gives the same
    # bytes, and so the same pages, whenever it is built.
    font = TTFont(font_path, recalcTimestamp=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    missing = sorted({ord(c) for c in text} - set(font.getBestCmap()))
    if missing:
        sys.stderr.write("subset_font.py: %s has no glyph for %s\n"
                         % (font_path, " ".join("U+%04X" % u for u in missing)))
        return 1
    name = font["name"]
    family = name.getDebugName(4) or font_path
    licence = name.getDebugName(13)
    if not licence:
        sys.stderr.write("subset_font.py: %s carries no licence text\n" % font_path)
        return 1
    subset.save_font(font, out_path, options)
    with open(licence_path, "w", encoding="utf-8") as f:
        f.write("%s\n%s\n\n%s\n" % (family, name.getDebugName(0) or "", licence.strip()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
