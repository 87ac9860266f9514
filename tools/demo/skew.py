#!/usr/bin/python3
"""Prints the skew of a scanned page in degrees (positive: text falls to the right)
and its size:  skew.py PAGE.pnm
Projection profiles of the dark pixels over sheared rows: the angle whose profile
has the largest variance is the text lines' angle. A measure independent of the
image library, for the demo's report."""
import os
import sys

import numpy as np

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pnm"))
from pnm import read_pnm  # noqa: E402


def skew(gray):
    h, w = gray.shape
    ys, xs = np.nonzero(gray < 96)
    if len(xs) < 50:
        return 0.0
    # Only the inner part: the page's edges must not vote.
    keep = (xs > w * 0.1) & (xs < w * 0.9) & (ys > h * 0.05) & (ys < h * 0.95)
    ys, xs = ys[keep].astype(np.float64), xs[keep].astype(np.float64)

    def score(deg):
        shifted = np.round(ys - xs * np.tan(np.radians(deg))).astype(np.int64)
        hist = np.bincount(shifted - shifted.min())
        return float(np.var(hist))

    coarse = max(np.arange(-8.0, 8.01, 0.25), key=score)
    return float(max(np.arange(coarse - 0.25, coarse + 0.251, 0.01), key=score))


if __name__ == '__main__':
    page = read_pnm(sys.argv[1]).astype(np.float64)
    if page.ndim == 3:
        page = page.mean(axis=2)
    print('%dx%d %.2f' % (page.shape[1], page.shape[0], skew(page)))
