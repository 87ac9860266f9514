#!/usr/bin/python3
"""Writes a synthetic identity-card image for the side-detection tests.

usage: make_idcard_pages.py OUT.pnm KIND[,turned][,colour][,scale=N] [OUT.pnm KIND...]

KIND: front or rear (ink filling that side's must-have regions, its empty
regions left blank), blank, photo (smooth shades and blobs), or mask: a
500 x 315 ink mask (255 ink) that passes both sides' region tables at once.
The card is drawn at the detector's working size (500 x 315) and scaled up by
N (default 2); turned gives it upside down; colour writes a PPM.
"""
import sys

import numpy as np

# (left, right, top, bottom, must be above, limit), inclusive, working size.
FRONT = [(40, 165, 42, 66, 1, .5), (40, 222, 79, 105, 1, .4), (40, 264, 118, 143, 1, .5),
         (40, 306, 159, 186, 1, .5), (40, 156, 259, 283, 1, .7), (177, 446, 261, 285, 1, .7),
         (320, 472, 44, 238, 1, .3), (246, 319, 18, 103, 0, .3), (47, 283, 223, 244, 0, .3)]
REAR = [(39, 103, 39, 106, 1, .8), (162, 431, 28, 61, 1, .7), (151, 188, 87, 127, 1, .8),
        (216, 250, 87, 127, 1, .8), (282, 313, 87, 127, 1, .7), (348, 377, 87, 127, 1, .8),
        (413, 447, 87, 127, 1, .8), (123, 189, 231, 247, 1, .7), (210, 328, 231, 248, 1, .8),
        (123, 191, 272, 290, 1, .7), (210, 408, 272, 290, 1, .8), (24, 106, 152, 294, 0, .3),
        (129, 285, 153, 203, 0, .4), (423, 478, 147, 292, 0, .3)]
W, H = 500, 315


def side_ink(table):
    ink = np.zeros((H, W), bool)
    for x0, x1, y0, y1, above, _ in table:
        if above:
            ink[y0:y1 + 1, x0:x1 + 1] = True
    for x0, x1, y0, y1, above, _ in table:
        if not above:
            ink[y0:y1 + 1, x0:x1 + 1] = False
    return ink


def both_mask():
    """Must-have regions of both tables filled just past their limits, the
    empty regions of both kept under theirs."""
    ink = np.zeros((H, W), bool)
    empty = [t for t in FRONT + REAR if not t[4]]
    budget = [int(t[5] * (t[1] - t[0] + 1) * (t[3] - t[2] + 1)) - 1 for t in empty]
    for x0, x1, y0, y1, above, limit in FRONT + REAR:
        if not above:
            continue
        need = int(limit * (x1 - x0 + 1) * (y1 - y0 + 1)) + 1
        have = int(ink[y0:y1 + 1, x0:x1 + 1].sum())
        for inside in (False, True):
            for y in range(y0, y1 + 1):
                for x in range(x0, x1 + 1):
                    if have >= need or ink[y, x]:
                        continue
                    hit = [i for i, t in enumerate(empty) if t[0] <= x <= t[1] and t[2] <= y <= t[3]]
                    if bool(hit) != inside or any(budget[i] <= 0 for i in hit):
                        continue
                    for i in hit:
                        budget[i] -= 1
                    ink[y, x] = True
                    have += 1
    return ink


def write(out, spec):
    kind, *opts = spec.split(",")
    scale = 2
    for o in opts:
        if o.startswith("scale="):
            scale = int(o[6:])
    rng = np.random.default_rng(63)
    if kind == "mask":
        img = np.where(both_mask(), 255, 0).astype(np.uint8)
        scale = 1
    else:
        paper = 228 + rng.integers(-4, 5, (H, W))
        if kind == "front":
            ink = side_ink(FRONT)
        elif kind == "rear":
            ink = side_ink(REAR)
        elif kind == "blank":
            ink = np.zeros((H, W), bool)
        elif kind == "photo":
            yy, xx = np.mgrid[0:H, 0:W]
            paper = 120 + 90 * np.sin(xx / 37.0) * np.cos(yy / 23.0) + rng.integers(-20, 21, (H, W))
            ink = ((xx - 250) ** 2 + (yy - 150) ** 2) < 60 ** 2
        else:
            sys.exit("unknown kind " + kind)
        img = np.where(ink, 40 + rng.integers(-6, 7, (H, W)), paper).clip(0, 255).astype(np.uint8)
    if "turned" in opts:
        img = img[::-1, ::-1]
    img = np.kron(img, np.ones((scale, scale), np.uint8))
    h, w = img.shape
    with open(out, "wb") as f:
        if "colour" in opts:
            rgb = np.stack([img, img, np.minimum(255, img.astype(int) + 20).astype(np.uint8)], axis=-1)
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            f.write(rgb.tobytes())
        else:
            f.write(b"P5\n%d %d\n255\n" % (w, h))
            f.write(img.tobytes())


def main():
    args = sys.argv[1:]
    if not args or len(args) % 2:
        sys.exit(__doc__)
    for out, spec in zip(args[::2], args[1::2]):
        write(out, spec)


if __name__ == "__main__":
    main()
