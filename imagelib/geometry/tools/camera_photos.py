#!/usr/bin/python3
"""Camera photographs of a text page made with ImageMagick: a qv-pagegen
camera_page turned by a known orientation plus skew and laid on a dark
textured surface. `qv-pmtool camcrop` (with the orientation answered by a
double) must leave at most 0.3 degree of skew, measured with ImageMagick's
-deskew on the result's inner part, and its crop box must cover the page with
an intersection over union of at least 0.95."""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

# The shared helpers are loaded from this script's folder, never from the
# working directory; no bytecode is written into the source tree.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from geometry_pages import check, failures, write_pnm  # noqa: E402



def surface(w, h, channels, seed):
    """Dark wood-like texture: blotches, streaks and grain, levels 10 to 70."""
    rng = np.random.default_rng(seed)
    small = rng.integers(-12, 13, (h // 16 + 1, w // 16 + 1), dtype=np.int16)
    img = np.repeat(np.repeat(small, 16, axis=0), 16, axis=1)[:h, :w] + 38
    img += (np.sin(np.arange(w) / 9.0 + rng.uniform(0, 6)) * 6).astype(np.int16)[None, :]
    img += rng.integers(-4, 5, (h, w), dtype=np.int16)
    img = np.clip(img, 10, 70).astype(np.uint8)
    if channels == 3:
        img = np.stack([img, img * 4 // 5, img * 3 // 5], axis=2)
    return img


def clip(poly, w, h):
    """Sutherland-Hodgman clip of a convex polygon against [0, w] x [0, h]."""
    def side(pts, inside, cut):
        out = []
        for i in range(len(pts)):
            a, b = pts[i - 1], pts[i]
            if inside(b):
                if not inside(a):
                    out.append(cut(a, b))
                out.append(b)
            elif inside(a):
                out.append(cut(a, b))
        return out

    def at_x(x):
        return lambda a, b: (x, a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]))

    def at_y(y):
        return lambda a, b: (a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]), y)

    for inside, cut in ((lambda p: p[0] >= 0, at_x(0)), (lambda p: p[0] <= w, at_x(w)),
                        (lambda p: p[1] >= 0, at_y(0)), (lambda p: p[1] <= h, at_y(h))):
        poly = side(poly, inside, cut)
        if not poly:
            return []
    return poly


def area(poly):
    return abs(sum(poly[i - 1][0] * poly[i][1] - poly[i][0] * poly[i - 1][1] for i in range(len(poly)))) / 2


def rot(deg, x, y):
    a = math.radians(deg)
    return x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a)


def run(tmp, tools, case):
    pmtool, pagegen = tools
    gen, (W, H), (PW, PH), ch, orient, skew, (dx, dy), seed = case
    name = "gen%d %dx%d ch%d orient %d skew %+.1f" % (gen, W, H, ch, orient, skew)
    ext = "ppm" if ch == 3 else "pgm"
    page, back, photo, out = (os.path.join(tmp, n + "." + ext) for n in ("page", "back", "photo", "out"))
    subprocess.run([pagegen, "camera_page", page, "width=%d" % PW, "height=%d" % PH, "channels=%d" % ch,
                    "dpi=%d" % (PW // 6), "margin=0.6", "seed=%d" % seed], check=True, stdout=subprocess.DEVNULL)
    write_pnm(back, surface(W, H, ch, seed))
    # ImageMagick turns clockwise about the page's centre and centres it on the surface, moved by (dx, dy).
    subprocess.run(["convert", back, "(", page, "-alpha", "set", "-background", "none", "-rotate",
                    "%.3f" % (orient + skew), ")", "-gravity", "center", "-geometry", "%+d%+d" % (dx, dy),
                    "-composite", "-alpha", "off"] + (["-colorspace", "gray"] if ch == 1 else []) +
                   ["-depth", "8", photo], check=True)
    res = subprocess.run([pmtool, "camcrop", photo, out, "gen=%d" % gen, "orient=%d" % orient],
                         capture_output=True, text=True)
    vals = dict(l.split("=", 1) for l in res.stdout.split())
    check(res.returncode == 0 and vals.get("result") == "0", name + ": camcrop failed: " + res.stdout + res.stderr)
    if res.returncode != 0:
        return
    ow, oh = int(vals["width"]), int(vals["height"])
    # Remaining skew of the text in the result's middle, away from its edges.
    shave = "%dx%d" % (ow // 4, oh // 4)
    left = float(subprocess.run(["convert", out, "-shave", shave, "-deskew", "40%", "-format", "%[deskew:angle]",
                                 "info:"], capture_output=True, text=True, check=True).stdout)
    check(abs(left) <= 0.3, "%s: remaining skew %.3f (found %s)" % (name, left, vals["skew"]))
    # The crop box in the page's own frame against the page.
    a = float(vals["orientation"]) + float(vals["skew"])
    x0 = int(vals["trim_left"]) + int(vals["shift_x"])
    y0 = int(vals["trim_top"]) + int(vals["shift_y"])
    cx, cy = W / 2 + dx, H / 2 + dy
    poly = []
    for X, Y in ((x0, y0), (x0 + ow, y0), (x0 + ow, y0 + oh), (x0, y0 + oh)):
        sx, sy = rot(a, X, Y)
        u, v = rot(-(orient + skew), sx - cx, sy - cy)
        poly.append((u + PW / 2, v + PH / 2))
    inter = area(clip(poly, PW, PH))
    iou = inter / (area(poly) + PW * PH - inter)
    check(iou >= 0.95, "%s: crop box IoU %.3f" % (name, iou))
    print("%s: skew found %s, left %.3f, IoU %.3f" % (name, vals["skew"], left, iou))


def main():
    tools = sys.argv[1:3]
    quick = "quick" in sys.argv[3:]  # sanitizer trees: one gray, one colour, one first-generation case
    # gen, photo size, page size, channels, orientation, skew, page offset, seed
    cases = [
        (2, (1500, 1900), (1100, 1450), 1, 0, 3.8, (10, -10), 3),
        (2, (2000, 2500), (1400, 1800), 1, 0, -4.6, (10, -10), 3),
        (2, (2000, 2500), (1400, 1800), 3, 0, 0.2, (-30, 20), 3),
        (2, (2500, 2000), (1400, 1800), 3, 90, -1.2, (10, -10), 3),
        (2, (2000, 2500), (1400, 1800), 1, 180, 2.0, (10, -10), 3),
        (2, (2500, 2000), (1400, 1800), 1, 270, -4.6, (10, -10), 3),
        (2, (3000, 2400), (1700, 2100), 1, 90, 3.4, (-20, 15), 2),
        # First generation (whole-degree steps): a close-up, the page filling most of the picture.
        (1, (1600, 2000), (1400, 1800), 1, 0, -2.0, (0, 0), 3),
        (1, (2000, 1600), (1400, 1800), 3, 90, 3.0, (0, 0), 4),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for i, case in enumerate(cases):
            if not quick or i in (1, 3, 8):
                run(tmp, tools, case)
    if failures:
        print("%d failure(s)" % len(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
