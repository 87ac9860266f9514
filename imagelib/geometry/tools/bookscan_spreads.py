#!/usr/bin/python3
"""Open-book spreads drawn with numpy (two text pages, a multiplicative shading
towards a gutter line), corrected by `qv-pmtool bookscan`: the error against
the unshaded spread must fall to at most 40% of the shaded spread's, and the
paper means along the gutter must stay within 6 levels away from the line."""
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
from geometry_pages import read_pnm, write_pnm  # noqa: E402


def spread(dpi, vertical, tilt, channels, shade, seed=3):
    w, h = int(3.2 * dpi), int(2.4 * dpi)
    rng = np.random.default_rng(seed)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    t = math.radians(tilt)
    # Distance across the gutter line through the centre.
    if vertical:
        across = (xs - w / 2) * math.cos(t) + (ys - h / 2) * math.sin(t)
    else:
        across = (ys - h / 2) * math.cos(t) - (xs - w / 2) * math.sin(t)
    page = np.full((h, w), 228.0)
    glyph, step = max(2, int(0.06 * dpi)), int(0.16 * dpi)
    margin = int(0.3 * dpi)
    for y in range(margin, h - margin - glyph, step):
        x = margin
        while x < w - margin - glyph:
            gw = int(glyph * (0.5 + rng.random()))
            # No text on the gutter itself.
            if rng.random() > 0.15 and abs(across[y + glyph // 2, x + gw // 2]) > margin:
                page[y:y + glyph, x:x + gw] = 40
            x += gw + int(glyph * 0.4) + 1
    falloff = 0.3 * dpi
    shaded = page * (1 - shade * np.exp(-np.abs(across) / falloff))
    out = np.clip(np.rint(shaded), 0, 255).astype(np.uint8)
    if channels == 3:
        out = np.stack([np.clip(out.astype(int) + 6, 0, 255), out, np.clip(out.astype(int) - 12, 0, 255)], axis=2)
        out = out.astype(np.uint8)
    return out, across


def main():
    tool = sys.argv[1]
    failed = 0
    cases = [(100, True, 0, 1), (300, True, 2, 3), (200, False, -2, 1), (101, False, 0, 3)]
    with tempfile.TemporaryDirectory() as d:
        for dpi, vertical, tilt, channels in cases:
            shaded, across = spread(dpi, vertical, tilt, channels, 0.6)
            flat, _ = spread(dpi, vertical, tilt, channels, 0.0)
            src, dst = os.path.join(d, "in.pnm"), os.path.join(d, "out.pnm")
            write_pnm(src, shaded)
            r = subprocess.run([tool, "bookscan", src, dst, "dpi=%d" % dpi, "mode=1"], capture_output=True, timeout=120)
            name = "%d dpi %s %g deg %d channels" % (dpi, "vertical" if vertical else "horizontal", tilt, channels)
            if r.returncode != 0:
                print("FAIL %s: qv-pmtool %s" % (name, r.stdout.decode()))
                failed += 1
                continue
            out = read_pnm(dst).astype(np.int32)
            before = np.abs(shaded.astype(np.int32) - flat).mean()
            after = np.abs(out - flat).mean()
            g = (lambda a: a[:, :, 1] if a.ndim == 3 else a)
            paper = (g(flat) > 200) & (np.abs(across) > 4 * max(1.0, dpi / 100.0))
            edge = int(2 * max(1.0, dpi / 100.0))
            paper[:edge, :] = paper[-edge:, :] = False
            paper[:, :edge] = paper[:, -edge:] = False
            axis = 0 if vertical else 1
            counts = paper.sum(axis=axis)
            sums = np.where(paper, g(out), 0).sum(axis=axis)
            keep = counts > paper.shape[axis] / 4
            means = sums[keep] / counts[keep]
            spread_levels = means.max() - means.min()
            ok = after <= 0.4 * before and spread_levels <= 6
            print("%s %s: error %.2f -> %.2f, paper means within %.1f" % ("ok" if ok else "FAIL", name, before, after,
                                                                          spread_levels))
            failed += 0 if ok else 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
