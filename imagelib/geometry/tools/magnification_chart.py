#!/usr/bin/python3
"""24 mm grid charts drawn with numpy, stretched block by block (rows and
columns dropped or inserted evenly per block), with the settings files that
describe the stretch. `qv-pmtool magnify` must put the grid lines back within
1 pixel of the unstretched chart; `qv-pmtool proofread` must measure the
stretch within 1 pixel, and the files it writes must correct the chart too.
Pages the data do not cover must come back byte for byte (cmp)."""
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
from geometry_pages import check, failures, read_pnm, write_pnm  # noqa: E402

SEATS = {150: ((80, 100), (96, 110)), 200: ((108, 136), (128, 153)), 300: ((134, 213), (204, 227)),
         400: ((186, 285), (256, 293)), 600: ((302, 428), (420, 481))}
LINE = 40


class Chart:
    """Undistorted chart of pitch s from the seat, and its block-wise stretch."""

    def __init__(self, dpi, chart_type=1, width_in=5.0, height_in=6.0, sign=1):
        self.dpi = dpi
        self.s = int(24 * dpi / 25.4)  # the grid pitch, as the measurement's majority rule gives it
        x0, y0 = SEATS[dpi][chart_type - 1]
        h0 = int(dpi / 25.4 * 24) // 2
        self.seat = (x0 + h0 // 2, y0 + h0 // 2)
        # The page ends 0.9 pitch after the last line, so the measurement's
        # window search finds every line and no further one.
        self.w = self.seat[0] + int((width_in * dpi - self.seat[0]) / self.s) * self.s + int(0.9 * self.s)
        self.h = self.seat[1] + int((height_in * dpi - self.seat[1]) / self.s) * self.s + int(0.9 * self.s)
        t = max(2, dpi // 100)
        img = np.full((self.h, self.w), 255, np.uint8)
        self.xs = list(range(self.seat[0], self.w, self.s))
        self.ys = list(range(self.seat[1], self.h, self.s))
        for x in self.xs:
            img[:, x:x + t] = LINE
        for y in self.ys:
            img[y:y + t, :] = LINE
        self.plain = img
        # Block edges: 0, the lines, the page end; the first and last blocks keep their size.
        step = max(1, dpi // 100)
        pattern = [3, -2, 4, -3, 2, -1, 3]
        self.cols = [0] + self.xs + [self.w]
        self.rows = [0] + self.ys + [self.h]
        ncol, nrow = len(self.cols) - 1, len(self.rows) - 1
        self.dx = [0] + [sign * step * pattern[i % len(pattern)] for i in range(ncol - 2)] + [0]
        self.dy = [0] + [sign * step * pattern[(i + 3) % len(pattern)] for i in range(nrow - 2)] + [0]
        # The last block takes up the difference so that the page keeps its size.
        self.dx[-1] = -sum(self.dx[:-1])
        self.dy[-1] = -sum(self.dy[:-1])
        colmap, self.bix = self._axis(self.cols, self.dx)
        rowmap, self.biy = self._axis(self.rows, self.dy)
        self.stretched = img[np.array(rowmap)][:, np.array(colmap)]

    @staticmethod
    def _axis(edges, d):
        """Source index of every stretched line, and where each block starts."""
        out, starts = [], []
        for k in range(len(edges) - 1):
            size = edges[k + 1] - edges[k]
            new = size + d[k]
            starts.append(len(out))
            out += [edges[k] + (j * size) // new for j in range(new)]
        return out, starts

    def settings(self, folder, adf=True, dpi=None, fb_dpi=None):
        """Count and block files of the stretch (the correction drops what was inserted)."""
        dpi = dpi or self.dpi
        ncol, nrow = len(self.cols) - 1, len(self.rows) - 1
        n = ncol * nrow
        tables = {k: [] for k in ("BIX", "BIY", "BWX", "BHY", "HVD", "VVD")}
        for r in range(nrow):
            for c in range(ncol):
                tables["BIX"].append(self.bix[c])
                tables["BIY"].append(self.biy[r])
                tables["BWX"].append(self.cols[c + 1] - self.cols[c] + self.dx[c])
                tables["BHY"].append(self.rows[r + 1] - self.rows[r] + self.dy[r])
                tables["HVD"].append(self.dx[c])
                tables["VVD"].append(self.dy[r])
        write_settings(folder, adf, dpi, ncol, nrow, self.s, tables)
        return tables


def write_settings(folder, adf, dpi, ncol, nrow, s, tables, varcnt=None):
    name = "KelmorIMPD" if adf else "KelmorIMPDFB"
    with open(os.path.join(folder, name + ".ini"), "w") as f:
        f.write("[IMP%d]\nXpositionCnt%d=%d\nYpositionCnt%d=%d\nStdBlockChartWidth%d=%d\n"
                "StdBlockChartHeight%d=%d\nVariationDataCnt%d=%d\n"
                % (dpi, dpi, ncol, dpi, nrow, dpi, s, dpi, s, dpi, varcnt or ncol * nrow))
    with open(os.path.join(folder, "%s%d.ini" % (name, dpi)), "w") as f:
        for k, v in tables.items():
            f.write("[%s%dG]\n" % (k, dpi))
            for i, x in enumerate(v):
                f.write("%d=%d\n" % (i, x))


def run(tool, *args):
    p = subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True)
    values = dict(line.split("=", 1) for line in p.stdout.split() if "=" in line)
    return p.returncode, values


def line_starts(profile):
    dark = profile < 128
    return [i for i in range(len(dark)) if dark[i] and (i == 0 or not dark[i - 1])]


def grid_matches(out, chart, what, expect=True):
    """Left and top edges of the lines, away from the crossings, within 1 pixel."""
    g = out if out.ndim == 2 else out[:, :, 1]
    ok = True
    for y in [chart.seat[1] + chart.s // 2 + k * chart.s for k in range(len(chart.ys) - 1)]:
        want, got = line_starts(chart.plain[y]), line_starts(g[y])
        ok &= len(want) == len(got) and all(abs(a - b) <= 1 for a, b in zip(want, got))
    for x in [chart.seat[0] + chart.s // 2 + k * chart.s for k in range(len(chart.xs) - 1)]:
        limit = g.shape[0]
        want, got = line_starts(chart.plain[:limit, x]), line_starts(g[:, x])
        ok &= len(want) == len(got) and all(abs(a - b) <= 1 for a, b in zip(want, got))
    check(ok == expect, what + (": grid lines within 1 pixel" if expect else ": stretch visible to the check"))


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)

        def fresh(name):
            d = path(name)
            os.makedirs(d, exist_ok=True)
            for f in os.listdir(d):
                os.unlink(os.path.join(d, f))
            return d

        # Correction for every resolution class, ADF and flatbed data.
        for dpi in (150, 200, 300, 400, 600):
            chart = Chart(dpi, sign=1 if dpi != 400 else -1)
            src = path("chart%d.pgm" % dpi)
            write_pnm(src, chart.stretched)
            grid_matches(chart.stretched, chart, "%d dpi stretched" % dpi, expect=False)
            for adf in (True, False):
                ini = fresh("ini")
                chart.settings(ini, adf)
                out = path("out.pgm")
                rc, v = run(tool, "magnify", src, out, ini, "alg=%d" % (1 if adf else 2), "dpi=%d" % dpi)
                check(rc == 0, "%d dpi adf=%d: magnify ran (%s)" % (dpi, adf, v))
                if rc == 0:
                    grid_matches(read_pnm(out), chart, "%d dpi adf=%d" % (dpi, adf))

        # Measurement of the stretched 300 dpi chart, and its files as correction data.
        for dpi in (300, 200):
            chart = Chart(dpi)
            src = path("m%d.pgm" % dpi)
            write_pnm(src, chart.stretched)
            known = chart.settings(fresh("known"))
            meas = fresh("measured")
            rc, v = run(tool, "proofread", src, meas, "dpi=%d" % dpi)
            check(rc == 0 and v.get("result") == "0", "%d dpi proofread ran (%s)" % (dpi, v))
            got = read_ini(os.path.join(meas, "KelmorIMPD%d.ini" % dpi))
            counts = read_ini(os.path.join(meas, "KelmorIMPD.ini"))["IMP%d" % dpi]
            ncol, nrow = len(chart.cols) - 1, len(chart.rows) - 1
            check(counts["XpositionCnt%d" % dpi] == ncol and counts["YpositionCnt%d" % dpi] == nrow,
                  "%d dpi: measured %s blocks, drawn %dx%d" % (dpi, counts, ncol, nrow))
            # Interior blocks: the six tables within 1 pixel of the drawn stretch.
            worst = 0
            for r in range(1, nrow - 1):
                for c in range(1, ncol - 1):
                    i = r * ncol + c
                    for k in ("BIX", "BIY", "BWX", "BHY", "HVD", "VVD"):
                        worst = max(worst, abs(got["%s%dG" % (k, dpi)].get(str(i), 1 << 20) - known[k][i]))
            check(worst <= 1, "%d dpi: measured tables within 1 pixel (worst %d)" % (dpi, worst))
            # The standard size: the ideal size rounded towards the majority of the measured sizes.
            ideal = 24 * dpi / 25.4
            sizes = list(got["BWX%dG" % dpi].values()) + list(got["BHY%dG" % dpi].values())
            greater = sum(1 for x in sizes if x > ideal)
            want = int(ideal) + (0 if greater < len(sizes) - greater else 1)
            check(counts["StdBlockChartWidth%d" % dpi] == want and counts["StdBlockChartHeight%d" % dpi] == want,
                  "%d dpi: standard size %s, majority rule gives %d" % (dpi, counts, want))
            if dpi == 300:
                check(want in (283, 284), "300 dpi standard size 283 or 284")
            out = path("rt.pgm")
            rc, v = run(tool, "magnify", src, out, meas, "alg=1", "dpi=%d" % dpi)
            check(rc == 0, "%d dpi round trip ran" % dpi)
            if rc == 0:
                grid_matches(read_pnm(out), chart, "%d dpi round trip" % dpi)

        # With debug images on, the plane's block corners and output grid are dumped.
        dbg, ini = fresh("debug"), fresh("ini")
        Chart(300).settings(ini)
        rc, v = run(tool, "magnify", path("m300.pgm"), path("rt.pgm"), ini, "alg=1", "dpi=300", "debug=" + dbg)
        info = subprocess.run(["tiffinfo", os.path.join(dbg, "IMPointImage.tif")], capture_output=True, text=True)
        check(rc == 0 and "Samples/Pixel: 3" in info.stdout, "IMPointImage.tif is an RGB TIFF (%s)" % info.stdout)

        # A colour chart is measured on its middle byte.
        chart = Chart(300)
        rgb = np.stack([np.full_like(chart.stretched, 255), chart.stretched, np.full_like(chart.stretched, 255)], 2)
        write_pnm(path("rgb.ppm"), rgb)
        meas = fresh("measured")
        rc, v = run(tool, "proofread", path("rgb.ppm"), meas, "dpi=300")
        check(rc == 0 and os.path.exists(os.path.join(meas, "KelmorIMPD300.ini")), "colour chart measured")
        rc, v = run(tool, "magnify", path("m300.pgm"), path("rt.pgm"), meas, "alg=1", "dpi=300")
        check(rc == 0, "colour chart data ran")
        if rc == 0:
            grid_matches(read_pnm(path("rt.pgm")), chart, "colour chart data")

        # A blank page: every line search finds no darker pixel and ends.
        write_pnm(path("blank.pgm"), np.full((900, 800), 255, np.uint8))
        try:
            p = subprocess.run([tool, "proofread", path("blank.pgm"), fresh("measured"), "dpi=300"],
                               capture_output=True, text=True, timeout=60)
            check("result=0" in p.stdout, "blank page measured (%s)" % p.stdout)
        except subprocess.TimeoutExpired:
            check(False, "blank page measurement ends")

        # Refusals of the measurement.
        rc, v = run(tool, "proofread", path("m300.pgm"), fresh("measured"), "dpi=250")
        check(v.get("result") == "-4001", "250 dpi measurement gives -4001 (%s)" % v)
        rc, v = run(tool, "proofread", path("m300.pgm"), fresh("measured"), "chart=3")
        check(v.get("result") == "-4002", "chart type 3 gives -4002 (%s)" % v)

        # Pass-through, byte for byte.
        chart = Chart(300)
        src = path("chart300.pgm")
        ini = fresh("ini")
        chart.settings(ini, True)
        chart.settings(ini, False)
        wide = np.full((600, int(12.08 * 300)), 200, np.uint8)
        wide[::7, :] = 30
        write_pnm(path("wide.pgm"), wide)
        fb250 = fresh("ini250")
        chart.settings(fb250, False, dpi=300)
        cases = [("AlgorithmID 3", src, ini, ["alg=3"]),
                 ("flatbed at 250 dpi", src, fb250, ["alg=2", "dpi=250"]),
                 ("ADF 12.08 inches wide at 300 dpi", path("wide.pgm"), ini, ["alg=1", "dpi=300"]),
                 ("missing files", src, fresh("empty"), ["alg=1", "dpi=300"])]
        for what, page, folder, opts in cases:
            rc, v = run(tool, "magnify", page, path("pass.pgm"), folder, *opts)
            same = subprocess.run(["cmp", "-s", page, path("pass.pgm")]).returncode == 0
            check(rc == 0 and same, "%s passes through unchanged (%s)" % (what, v))
        # 12.08 inches at 150 dpi is inside the 12.1-inch limit of that class.
        wide150 = np.full((300, int(12.08 * 150)), 200, np.uint8)
        write_pnm(path("wide150.pgm"), wide150)
        c150 = fresh("ini150")
        n = 4
        write_settings(c150, True, 150, 2, 2, 100,
                       {"BIX": [0, 900, 0, 900], "BIY": [0, 0, 150, 150], "BWX": [900, 912, 900, 912],
                        "BHY": [150, 150, 150, 150], "HVD": [0] * n, "VVD": [0] * n})
        rc, v = run(tool, "magnify", path("wide150.pgm"), path("w150.pgm"), c150, "alg=1", "dpi=150")
        same = subprocess.run(["cmp", "-s", path("wide150.pgm"), path("w150.pgm")]).returncode == 0
        check(rc == 0 and not same, "12.08 inches at 150 dpi is corrected")

        # An ADF page at 250 dpi uses the class-300 files (the same result as at 300 dpi).
        run(tool, "magnify", src, path("a300.pgm"), ini, "alg=1", "dpi=300")
        run(tool, "magnify", src, path("a250.pgm"), ini, "alg=1", "dpi=250")
        same = subprocess.run(["cmp", "-s", path("a300.pgm"), path("a250.pgm")]).returncode == 0
        differs = subprocess.run(["cmp", "-s", src, path("a250.pgm")]).returncode != 0
        check(same and differs, "ADF at 250 dpi corrected with the class-300 files")

        # ADF trimming: rows that no block fills are cut from a colour page (zero
        # in its middle plane) when they are fewer than two inches, kept on a
        # gray page (filled white). Three block rows, the last from row start.
        rng = np.random.default_rng(5)
        page = rng.integers(1, 256, (1900, 700), dtype=np.uint8)
        write_pnm(path("t.pgm"), page)
        write_pnm(path("t.ppm"), np.stack([page] * 3, 2))
        for start, gray_h, colour_h in ((300, 1900, 1800), (799, 1900, 1301), (800, 1900, 1900)):
            ini = fresh("trim")
            write_settings(ini, True, 300, 1, 3, 100,
                           {"BIX": [0, 0, 0], "BIY": [0, 100, start], "BWX": [700] * 3, "BHY": [100] * 3,
                            "HVD": [0] * 3, "VVD": [0] * 3})
            rc, vg = run(tool, "magnify", path("t.pgm"), path("tg.pgm"), ini, "alg=1", "dpi=300")
            rc, vc = run(tool, "magnify", path("t.ppm"), path("tc.ppm"), ini, "alg=1", "dpi=300")
            check(vg.get("height") == str(gray_h) and vc.get("height") == str(colour_h),
                  "trim with the last block from row %d: gray %s, colour %s" % (start, vg, vc))

        # Two-band mode: front side 110 mm, rear side 120 mm lower band.
        w, h = 900, 2100
        page = np.full((h, w), 255, np.uint8)
        page[::10, :] = np.arange(0, 250, 250 / (h // 10 + 1)).astype(np.uint8)[:len(range(0, h, 10)), None]
        write_pnm(path("band.pgm"), page)
        for side, mm in ((0, 110), (1, 120)):
            ini = fresh("band")
            v1, v2 = 1000, 2000  # parts per 100,000 of each band's height
            write_settings(ini, True, 300, 1, 4, 1000,
                           {"BIX": [0, 0, 0, 0], "BIY": [0, 0, 700, 2100], "BWX": [w] * 4, "BHY": [1, 1, 1, 1],
                            "HVD": [0] * 4, "VVD": [0, v1, v2, 0]})
            rc, v = run(tool, "magnify", path("band.pgm"), path("b.pgm"), ini, "alg=1", "dpi=300", "calc=1",
                        "side=%d" % side)
            band = math.ceil(300 / 25.4 * mm)
            want = np.full((h, w), 255, np.uint8)
            upper = kept_rows(h - band, math.ceil(v1 / 100000 * (h - band)))
            lower = kept_rows(band, math.ceil(v2 / 100000 * band))
            rows = upper + [h - band + r for r in lower]
            want[:len(rows)] = page[rows]
            want[len(rows), 0] = 0  # the origin marker of the empty last entry
            got = read_pnm(path("b.pgm")) if rc == 0 else None
            check(got is not None and np.array_equal(got, want), "two-band mode, %d mm lower band" % mm)
    if failures:
        sys.exit(1)


def kept_rows(size, drops):
    """Rows kept when every period-th of size rows is dropped, drops at most."""
    period = -(-size // (drops + 1))
    kept, dropped, nxt = [], 0, period - 1
    for s in range(size):
        if s == nxt and dropped < drops:
            dropped += 1
            nxt += period
            continue
        kept.append(s)
    return kept


def read_ini(path):
    sections, cur = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                cur = sections.setdefault(line[1:-1], {})
            elif "=" in line:
                k, v = line.split("=", 1)
                cur[k] = int(v)
    return sections


if __name__ == "__main__":
    main()
