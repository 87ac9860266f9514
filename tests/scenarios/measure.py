"""Outside measures of scanned pages: PNM reading, leptonica's residual skew, dark
lines at the edges, dark-pixel counts in zones, the likeness of two pages and the
offset of a cropped page from the drawn sheet."""
import subprocess

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "pnm"))
from pnm import read_pnm  # noqa: E402,F401  (measure.read_pnm for the scenarios)

DARK = 96  # nearer the backing (28) than the paper (242)


def gray(a):
    if a.ndim == 2:
        return a
    return (a[..., 0] * 0.299 + a[..., 1] * 0.587 + a[..., 2] * 0.114).astype(np.uint8)


def skew(probe, path):
    """leptonica's skew angle of the page's text, in degrees."""
    r = subprocess.run([probe, path], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("skew probe failed on %s: %s" % (path, r.stderr))
    return float(r.stdout.split()[0])


def dark_edges(page, limit=0.01):
    """Edge lines (first and last row and column) with more than limit of dark pixels."""
    g = gray(page)
    bad = []
    for name, line in (("top row", g[0]), ("bottom row", g[-1]), ("left column", g[:, 0]),
                       ("right column", g[:, -1])):
        share = float(np.mean(line < DARK))
        if share > limit:
            bad.append("%s %.1f%% dark" % (name, 100 * share))
    return bad


def zone(page, box):
    """The gray pixels of page inside box (x0, y0, x1, y1), clipped to the page."""
    x0, y0, x1, y1 = (int(round(v)) for v in box)
    return gray(page)[max(0, y0):max(0, y1), max(0, x0):max(0, x1)]


def dark_share(page, box, level=128):
    """Share of the pixels of page inside box (x0, y0, x1, y1) darker than level."""
    z = zone(page, box)
    return float(np.mean(z < level)) if z.size else 0.0


def dark_count(page, box, level=128):
    """Pixels of page inside box darker than level."""
    return int(np.count_nonzero(zone(page, box) < level))


def likeness(a, b):
    """Normalised correlation of two same-sized gray arrays (1: the same picture)."""
    a = a.astype(np.float64) - a.mean()
    b = b.astype(np.float64) - b.mean()
    n = np.sqrt((a * a).sum() * (b * b).sum())
    return float((a * b).sum() / n) if n else 0.0


def offset(page, drawn, reach=10, core=512):
    """(dx, dy) that lays the drawn sheet on the cropped page: page[y, x] shows
    drawn[y + dy, x + dx]. Found by the best overlap of their ink in the page's middle."""
    p = 255.0 - gray(page).astype(np.float32)
    d = 255.0 - gray(drawn).astype(np.float32)
    h = min(core, p.shape[0] - 2 * reach, d.shape[0] - 2 * reach)
    w = min(core, p.shape[1] - 2 * reach, d.shape[1] - 2 * reach)
    y0 = (min(p.shape[0], d.shape[0]) - h) // 2
    x0 = (min(p.shape[1], d.shape[1]) - w) // 2
    mid = p[y0:y0 + h, x0:x0 + w]
    best, where = -1.0, (0, 0)
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            v = float((mid * d[y0 + dy:y0 + dy + h, x0 + dx:x0 + dx + w]).sum())
            if v > best:
                best, where = v, (dx, dy)
    return where


def profile_offset(page, drawn, reach):
    """(dx, dy) as offset() gives it, from the page's column and row sums of darkness
    against the drawn ones: cheap at any resolution, for pages whose ink is spread
    along both axes. drawn should hold only what the page is to keep."""
    p = 255.0 - gray(page).astype(np.float64)
    d = 255.0 - gray(drawn).astype(np.float64)

    def best(a, b):
        # a[i] shows b[i + k]; the k of the largest overlap.
        n = min(len(a) - reach, len(b) - 2 * reach)
        scores = [float(np.dot(a[reach:reach + n], b[reach + k:reach + k + n])) for k in range(-reach, reach + 1)]
        return int(np.argmax(scores)) - reach
    return best(p.sum(axis=0), d.sum(axis=0)), best(p.sum(axis=1), d.sum(axis=1))


def frame_sides(page, centre, lighter, reach):
    """A drawn frame line inside a cut-out document: for each side (top, bottom, left,
    right) the line's distance from that edge of the page at the side's middle and its
    angle in degrees (turned the way the top side's slope turns), from a line fit through
    the line's centre in every row or column. centre: the line's drawn distance from the
    document's edge (pixels); lighter: whether the line is lighter than the document;
    reach: the band searched on either side of centre (pixels). The levels are taken from
    the page (the scan's tone curve moves them). A side whose line is not found gives None."""
    g = gray(page).astype(np.float64)
    h, w = g.shape
    sign = 1.0 if lighter else -1.0
    doc = float(np.median(g))
    line = float(np.percentile(g, 99.5 if lighter else 0.5))
    weight = np.clip(sign * (g - doc) - abs(line - doc) / 2.0, 0, None)
    lo, hi = max(0, int(centre - reach)), int(centre + reach) + 1
    skip = int(centre + reach) + 2  # the crossing lines of the other sides

    def fit(band, n):
        # band: (positions along the side, distances from the edge) of weights.
        idx = np.arange(band.shape[1]) + lo + 0.5
        mass = band.sum(axis=1)
        keep = mass > 0.5 * np.median(mass[mass > 0]) if np.any(mass > 0) else mass > 0
        along = np.arange(band.shape[0])[keep] + skip + 0.5
        if along.size < 20:
            return None
        dist = (band[keep] * idx).sum(axis=1) / mass[keep]
        slope, at = np.polyfit(along - n / 2.0, dist, 1)
        return at, float(np.degrees(np.arctan(slope)))

    out = {}
    if hi >= min(h, w) or 2 * skip >= min(h, w):
        return {k: None for k in ("top", "bottom", "left", "right")}
    top = fit(weight[lo:hi, skip:w - skip].T, w)
    bottom = fit(weight[::-1][lo:hi, skip:w - skip].T, w)
    left = fit(weight[skip:h - skip, lo:hi], h)
    right = fit(weight[skip:h - skip, ::-1][:, lo:hi], h)
    # Turned by a, the top and bottom lines slope by a, the left and right by -a.
    out["top"] = top
    out["bottom"] = None if bottom is None else (bottom[0], -bottom[1])
    out["left"] = None if left is None else (left[0], -left[1])
    out["right"] = right
    return out
