#!/usr/bin/python3
"""Renders the most frequent Chinese characters (by the sum of their
kHanyuPinlu counts in unicode-data's Unihan) in Noto Sans CJK SC, black on
white, each centred in its own CELL x CELL cell at a pixel size from 32 to 64,
and writes one column of cells per exact quarter turn (clockwise): turn0.pgm,
turn90.pgm, turn180.pgm, turn270.pgm. Deterministic.

Usage: make_cjk_glyphs.py OUTDIR COUNT
"""
import bz2
import os
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
CELL = 72


def frequent(count):
    sums = {}
    with bz2.open("/usr/share/unicode/Unihan_Readings.txt.bz2", "rt", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == "kHanyuPinlu":
                sums[chr(int(parts[0][2:], 16))] = sum(int(x[x.index("(") + 1:-1]) for x in parts[2].split())
    return sorted(sums, key=lambda ch: (-sums[ch], ch))[:count]


_faces = {}


def face(size):
    if size not in _faces:
        index = _faces.get("index")
        if index is None:
            index = next((i for i in range(16)
                          if ImageFont.truetype(FONT, 12, index=i).getname()[0] == "Noto Sans CJK SC"), None)
            if index is None:
                raise SystemExit("no Noto Sans CJK SC face")
            _faces["index"] = index
        _faces[size] = ImageFont.truetype(FONT, size, index=index)
    return _faces[size]


def main():
    outdir, count = sys.argv[1], int(sys.argv[2])
    chars = frequent(count)
    turns = {0: None, 90: Image.ROTATE_270, 180: Image.ROTATE_180, 270: Image.ROTATE_90}
    sheets = {t: Image.new("L", (CELL, CELL * len(chars)), 255) for t in turns}
    for i, ch in enumerate(chars):
        cell = Image.new("L", (CELL, CELL), 255)
        ImageDraw.Draw(cell).text((CELL // 2, CELL // 2), ch, font=face(32 + i % 33), fill=0, anchor="mm")
        for t, op in turns.items():
            sheets[t].paste(cell if op is None else cell.transpose(op), (0, i * CELL))
    for t, sheet in sheets.items():
        sheet.save(os.path.join(outdir, f"turn{t}.pgm"))


if __name__ == "__main__":
    main()
