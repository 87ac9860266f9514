#!/usr/bin/python3
"""Stroke decomposition on one-pixel skeletons of 200 CJK characters.

Each character is rendered with Noto Sans CJK, thinned with skimage and
decomposed by `qv-pmtool lines`. Checked for every character: each line pixel
ends traced (128), as a piece start (60) or as a lone start (20); background
stays 0; the traced pixels are exactly the strokes' points, each once; every
stroke is an 8-connected chain with a class of 1, 2, 4 or 8 and its box.

usage: line_skeletons.py QV-PMTOOL
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from skimage.morphology import skeletonize

FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
SIZE = 64
CHARS = [chr(0x4E00 + 97 * i) for i in range(200)]


def skeleton(font, ch):
    img = Image.new("L", (SIZE, SIZE), 0)
    ImageDraw.Draw(img).text((4, -2), ch, fill=255, font=font)
    return skeletonize(np.asarray(img) > 127)


def write_pbm(path, mask):
    h, w = mask.shape
    bits = np.packbits(mask.astype(np.uint8), axis=1)
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h))
        f.write(bits.tobytes())


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4], dtype=np.uint8)[: w * h].reshape(h, w)


def check(block, mask, after):
    errors = []
    line = mask.astype(bool)
    if not np.all(np.isin(after[line], (128, 60, 20))):
        errors.append("line pixel left untraced or with a wrong mark")
    if np.any(after[~line] != 0):
        errors.append("background pixel written")
    count = int(block[2].split("=")[1])
    seen = set()
    for row in block[3:3 + count]:
        fields = row.split()
        ori = int(fields[1].split("=")[1])
        n = int(fields[2].split("=")[1])
        x0, y0, x1, y1 = (int(v) for v in fields[3].split("=")[1].split(","))
        pts = [tuple(int(v) for v in p.split(",")) for p in fields[4:]]
        if ori not in (1, 2, 4, 8):
            errors.append("stroke %s: class %d" % (fields[0], ori))
        if len(pts) != n or n < 2 or n > 200:
            errors.append("stroke %s: %d points listed for count %d" % (fields[0], len(pts), n))
        for a, b in zip(pts, pts[1:]):
            if max(abs(a[0] - b[0]), abs(a[1] - b[1])) != 1:
                errors.append("stroke %s: %s to %s is no 8-neighbour step" % (fields[0], a, b))
        rows = [p[0] for p in pts]
        cols = [p[1] for p in pts]
        if (x0, y0, x1, y1) != (min(rows), min(cols), max(rows), max(cols)):
            errors.append("stroke %s: box" % fields[0])
        for p in pts:
            if p in seen:
                errors.append("pixel %s in two strokes" % (p,))
            seen.add(p)
    traced = {(int(r), int(c)) for r, c in zip(*np.nonzero((after == 128) | (after == 60)))}
    if traced != seen:
        errors.append("traced pixels and stroke points differ by %d" % len(traced ^ seen))
    return count, errors


def main():
    tool = sys.argv[1]
    font = ImageFont.truetype(FONT, 52, index=0)
    failed = 0
    strokes = 0
    with tempfile.TemporaryDirectory() as tmp:
        masks, paths = [], []
        for k, ch in enumerate(CHARS):
            masks.append(skeleton(font, ch))
            paths.append(os.path.join(tmp, "c%03d.pbm" % k))
            write_pbm(paths[-1], masks[-1])
        out = subprocess.run([tool, "lines", *paths, "--points", "--marked", ".pgm"], check=True,
                             capture_output=True, text=True).stdout
        blocks = out.split("file=")[1:]
        if len(blocks) != len(CHARS):
            print("%d outputs for %d characters" % (len(blocks), len(CHARS)), file=sys.stderr)
            return 1
        for ch, mask, path, block in zip(CHARS, masks, paths, blocks):
            if mask.sum() < 10:
                errors = ["no skeleton"]
            else:
                n, errors = check(block.splitlines(), mask, read_pgm(path + ".pgm"))
                strokes += n
            if errors:
                failed += 1
                print("U+%04X: %s" % (ord(ch), "; ".join(errors[:5])), file=sys.stderr)
    print("%d characters, %d strokes" % (len(CHARS), strokes))
    print("%d passed, %d failed" % (len(CHARS) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
