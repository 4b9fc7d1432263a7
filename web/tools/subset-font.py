#!/usr/bin/python3
"""Cuts the game's CJK font down to the characters the game can show, for the page.

The desktop reads the whole system font; a page has to download it, and a full CJK font is tens
of megabytes. Every character of the layouts and of the sources' texts, plus printable ASCII and
the common CJK punctuation, is kept.

    subset-font.py FONT OUT DIR...
"""
import pathlib
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

TEXT_SUFFIXES = {".json", ".cpp", ".h"}


def wanted_characters(dirs):
    chars = {chr(c) for c in range(0x20, 0x7F)}
    chars |= set("，。！？：；、（）《》“”‘’…—·「」【】")
    for d in dirs:
        for path in pathlib.Path(d).rglob("*"):
            if path.suffix in TEXT_SUFFIXES and path.is_file():
                text = path.read_text(encoding="utf-8", errors="ignore")
                chars |= {ch for ch in text if ord(ch) >= 0x80 and ch.isprintable()}
    return chars


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, out, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    font = TTCollection(source).fonts[0] if source.endswith(".ttc") else TTFont(source)
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="".join(sorted(wanted_characters(dirs))))
    subsetter.subset(font)
    pathlib.Path(out).parent.mkdir(parents=True, exist_ok=True)
    font.save(out)


if __name__ == "__main__":
    main()
