#!/usr/bin/python3
"""Writes AOGlyphSamples.inc: the 20 contour samples (X, Y in 0..99) of the 61
glyph templates of the orientation matcher.

Arial is drawn with Liberation Sans, Times New Roman with Liberation Serif
(Regular), both by Pillow: white on black at pixel size 100, at (50, 50) on a
300 x 300 gray image, foreground above 127. The MICR digits are drawn from a
rectangle description on the E-13B grid (0.013-inch units) at 10 pixels a unit.
Each glyph's outer contour is traced from its first foreground pixel with the
detector's own boundary rules, normalised to 0..99 per axis, laid out as a closed
path of unit steps and sampled every N // 20 steps from the leftmost top-row
point. Three rows are fixed values and are written as they stand.

Usage: make_glyph_samples.py OUT.inc
"""
import hashlib
import sys

import PIL
from PIL import Image, ImageDraw, ImageFont, features

SANS = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
SERIF = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"

FACES = {"ARIAL": SANS, "TIMESNEWROMAN": SERIF}
LATIN = ["2", "3", "4", "5", "7"]
CAPS = ["A", "C", "E", "F", "G", "J", "K", "L", "M", "R", "T", "W"]
SMALL = ["a", "e", "f", "h", "k", "m", "r", "t", "y"]

NAMES = ([f"NUM_{d}_{f}" for f in ("ARIAL", "TIMESNEWROMAN") for d in LATIN] +
         [f"NUM_{d}_MICR" for d in "123456789"] +
         [f"ENG_{c}_{f}" for f in ("ARIAL", "TIMESNEWROMAN") for c in CAPS] +
         [f"ENG_{c}_{f}" for f in ("ARIAL", "TIMESNEWROMAN") for c in SMALL])

WEIGHTS = {}
for n in ("NUM_4_ARIAL", "NUM_4_TIMESNEWROMAN", "NUM_7_MICR"):
    WEIGHTS[n] = 20
for n in ("NUM_1_MICR", "NUM_6_MICR", "NUM_9_MICR", "ENG_E_TIMESNEWROMAN", "ENG_e_ARIAL", "ENG_e_TIMESNEWROMAN"):
    WEIGHTS[n] = 10
for n in ("NUM_5_ARIAL", "NUM_7_ARIAL", "NUM_5_TIMESNEWROMAN", "NUM_7_TIMESNEWROMAN", "ENG_L_ARIAL",
          "ENG_T_ARIAL", "ENG_L_TIMESNEWROMAN", "ENG_T_TIMESNEWROMAN"):
    WEIGHTS[n] = 5
for n in ("NUM_2_MICR", "NUM_5_MICR", "NUM_8_MICR", "ENG_E_ARIAL", "ENG_J_ARIAL", "ENG_K_ARIAL",
          "ENG_K_TIMESNEWROMAN"):
    WEIGHTS[n] = 0

FIXED = {
    "NUM_7_ARIAL": ([0, 21, 42, 63, 84, 99, 85, 69, 57, 48, 43, 28, 25, 32, 43, 58, 75, 64, 43, 22],
                    [0, 0, 0, 0, 0, 6, 22, 38, 56, 73, 92, 99, 83, 65, 47, 30, 16, 11, 11, 11]),
    "NUM_1_MICR": ([4, 24, 44, 50, 50, 55, 75, 95, 99, 99, 81, 61, 41, 21, 2, 0, 1, 20, 24, 19],
                   [0, 0, 0, 16, 36, 53, 54, 56, 74, 94, 99, 99, 99, 99, 97, 78, 59, 53, 35, 18]),
    "ENG_T_ARIAL": ([0, 19, 38, 57, 76, 95, 94, 75, 56, 56, 56, 56, 56, 49, 42, 42, 42, 42, 42, 23],
                    [0, 0, 0, 0, 0, 0, 10, 10, 11, 30, 49, 68, 87, 99, 87, 68, 49, 30, 11, 10]),
}

# E-13B digits on a 7 x 9 grid of 0.013-inch units, as filled rectangles
# (x0, y0, x1, y1), ends exclusive; half units where the strokes need them.
MICR = {
    "1": [(0, 0, 4, 1.5), (1.5, 0, 4, 5), (0, 5, 7, 9)],
    "2": [(0, 0, 5, 1.5), (3.5, 0, 5, 5), (0, 3.5, 5, 5), (0, 3.5, 1.5, 9), (0, 7.5, 5, 9)],
    "3": [(0, 0, 5, 1.5), (3.5, 0, 5, 4), (1.5, 3, 5, 4.5), (3.5, 3, 7, 9), (0, 7.5, 7, 9)],
    "4": [(0, 0, 1.5, 6), (0, 4.5, 7, 6), (3.5, 2.5, 5.5, 9)],
    "5": [(0, 0, 5, 1.5), (0, 0, 1.5, 4.5), (0, 3.5, 6, 4.5), (4.5, 3.5, 6, 9), (0, 7.5, 6, 9)],
    "6": [(0, 0, 2, 9), (0, 0, 5, 1.5), (0, 4, 7, 5.5), (5, 4, 7, 9), (0, 7.5, 7, 9)],
    "7": [(0, 0, 7, 1.5), (5, 0, 7, 3.5), (3, 2.5, 5.5, 4.5), (3, 3, 5, 9)],
    "8": [(1, 0, 6, 1.5), (1, 0, 2.5, 4), (4.5, 0, 6, 4), (1, 3, 6, 4.5), (0, 4, 7, 5), (0, 4, 2, 9),
          (5, 4, 7, 9), (0, 7.5, 7, 9)],
    "9": [(0, 0, 7, 1.5), (0, 0, 2, 5), (5, 0, 7, 5), (0, 3.5, 7, 5), (4.5, 3.5, 7, 9)],
}

STEPS = [(-1, -1), (0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0)]
RESTART = [1, 3, 3, 5, 5, 7, 7, 1]


def trace_outer(img):
    """Outer boundary of the first foreground pixel in raster order, traced
    clockwise with the detector's follower (start direction 0, Jacob's stop)."""
    w, h = img.size
    px = img.load()

    def fg(x, y):
        return 0 <= x < w and 0 <= y < h and px[x, y] > 127

    start = next((x, y) for y in range(h) for x in range(w) if fg(x, y))
    pts = [start]
    x, y = start
    first = None
    for k in range(1, 9):
        d = k % 8
        if fg(x + STEPS[d][0], y + STEPS[d][1]):
            first = d
            break
    if first is None:
        return pts
    s = RESTART[0]
    while True:
        for k in range(8):
            d = (s + k) % 8
            if fg(x + STEPS[d][0], y + STEPS[d][1]):
                break
        x, y = x + STEPS[d][0], y + STEPS[d][1]
        pts.append((x, y))
        s = RESTART[(d + 4) % 8]
        if (x, y) == start:
            for k in range(8):
                d2 = (s + k) % 8
                if fg(x + STEPS[d2][0], y + STEPS[d2][1]):
                    break
            if d2 == first:
                return pts


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def samples(pts):
    # Normalise as the matcher does at line angle 0 (a plain scale by 1024).
    xs = [p[0] * 1024 for p in pts]
    ys = [p[1] * 1024 for p in pts]
    w = max(xs) - min(xs) or 1
    h = max(ys) - min(ys) or 1
    nx = [(x - min(xs)) * 99 // w for x in xs]
    ny = [(y - min(ys)) * 99 // h for y in ys]
    m = len(nx)
    path = []
    for i in range(m):
        j = (i + 1) % m
        dx, dy = nx[j] - nx[i], ny[j] - ny[i]
        n = max(abs(dx), abs(dy))
        for s in range(n):
            path.append((nx[i] + tdiv(s * dx, n), ny[i] + tdiv(s * dy, n)))
    start = min((p[0], i) for i, p in enumerate(path) if p[1] == 0)[1]
    step = len(path) // 20
    pick = [path[(start + k * step) % len(path)] for k in range(20)]
    return [p[0] for p in pick], [p[1] for p in pick]


def font_glyph(path, ch):
    img = Image.new("L", (300, 300), 0)
    ImageDraw.Draw(img).text((50, 50), ch, font=ImageFont.truetype(path, 100), fill=255)
    return img


def micr_glyph(ch):
    img = Image.new("L", (100, 120), 0)
    draw = ImageDraw.Draw(img)
    for x0, y0, x1, y1 in MICR[ch]:
        draw.rectangle([10 + x0 * 10, 10 + y0 * 10, 10 + x1 * 10 - 1, 10 + y1 * 10 - 1], fill=255)
    return img


def glyph_samples(name):
    if name in FIXED:
        return FIXED[name]
    _, ch, face = name.split("_")
    img = micr_glyph(ch) if face == "MICR" else font_glyph(FACES[face], ch)
    return samples(trace_outer(img))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    out = ["// Generated by imagelib/orientation/tools/make_glyph_samples.py; do not edit.",
           f"// LiberationSans-Regular.ttf sha256 {sha256(SANS)}",
           f"// LiberationSerif-Regular.ttf sha256 {sha256(SERIF)}",
           f"// Pillow {PIL.__version__}, FreeType {features.version('freetype2')}",
           "// name, weight, X[20], Y[20]"]
    for name in NAMES:
        xs, ys = glyph_samples(name)
        out.append(f'{{"{name}", {WEIGHTS.get(name, 15)},')
        out.append("  {" + ", ".join(map(str, xs)) + "},")
        out.append("  {" + ", ".join(map(str, ys)) + "}},")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
