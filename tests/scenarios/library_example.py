#!/usr/bin/python3
"""The worked example of docs/library.md as a C programmer meets it: the build tree
installed into a scratch DESTDIR (development and runtime components), the example
compiled with `pkg-config --cflags --libs Pixmend` against the staged header, and run
on rendered sheets lying tilted on the dark backing. Its G4 TIFF files are checked
with libtiff's tiffinfo, ImageMagick (decoding) and leptonica (residual skew).

Usage: library_example.py --build DIR --source DIR --skew-probe PROBE --cc CC
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402
import pages  # noqa: E402

ARGS = None
DPI = 150
SHEET = (1240, 1754)  # A4 at 150 dpi
WINDOW = (1400, 1950)  # the scan window around it: the feeder's full width
MAX_SKEW = 0.2  # degrees left on the text after the deskew
SIZE_SLACK = 0.01  # share of the sheet's side the crop may differ by; a tilted box is 5 % larger
ODD_SHEET = (1237, 1754)  # a sheet whose width at 150 dpi is no multiple of 8
END_COLUMNS = 3  # the page's last columns, where pad bits taken for page would show
MAX_DARK_END = 0.05  # their black share: the sheet's margin is paper


def run(args, env=None, timeout=300):
    return subprocess.run(args, env=env, timeout=timeout, capture_output=True, text=True)


class WorkedExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="qv-library-example-")
        stage = os.path.join(cls.root, "stage")
        for component in ("development", "runtime"):
            r = run(["cmake", "--install", ARGS.build, "--prefix", "/usr", "--component", component],
                    env=dict(os.environ, DESTDIR=stage))
            assert r.returncode == 0, r.stderr
        pc_dir = glob.glob(os.path.join(stage, "usr/lib/*/pkgconfig"))
        assert len(pc_dir) == 1, pc_dir
        env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=stage, PKG_CONFIG_LIBDIR=pc_dir[0], PKG_CONFIG_PATH="")
        r = run(["pkg-config", "--cflags", "--libs", "Pixmend"], env=env)
        assert r.returncode == 0, r.stderr
        cls.exe = os.path.join(cls.root, "deskew_page")
        source = os.path.join(ARGS.source, "docs", "examples", "deskew_page.c")
        cls.build = run([ARGS.cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic", source, "-o", cls.exe]
                        + r.stdout.split())
        # The staged library, found through the run path pkg-config gave.
        cls.lib_dir = [f[len("-L"):] for f in r.stdout.split() if f.startswith("-L")][0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, True)

    def scan(self, name, angle, colour=True, blank=False, size=SHEET):
        """A sheet (text, or blank paper) turned angle degrees counter-clockwise on the
        backing, as the feeder would deliver it; returns the example's answer and its file."""
        if blank:
            sheet = pages.Image.new("RGB", size, (pages.PAPER,) * 3)
        else:
            sheet = pages.text_sheet(size[0], size[1], DPI, seed=88)
        window, _ = pages.lay_on_backing(sheet, WINDOW[0], WINDOW[1], angle, seed=88, gap=60)
        a = pages.to_array(window, seed=88)
        if not colour:
            a = measure.gray(a)
        src = os.path.join(self.root, name + ".pnm")
        out = os.path.join(self.root, name + ".tif")
        pages.write_pnm(src, a)
        r = run([self.exe, src, str(DPI), out])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split(), out

    def test_builds_against_the_staged_header(self):
        self.assertEqual(self.build.returncode, 0, self.build.stderr)
        r = run(["ldd", self.exe])
        self.assertIn(self.lib_dir + "/", r.stdout)

    def test_tilted_sheets_come_back_upright_cropped_and_g4(self):
        cases = [
            # (name, degrees counter-clockwise, colour scan, sheet in pixels)
            ("colour +3", 3.0, True, SHEET),
            ("colour -1.5", -1.5, True, SHEET),
            ("gray +3", 3.0, False, SHEET),
            ("gray -5", -5.0, False, SHEET),
            # A page whose width is no multiple of 8: its bilevel rows end in pad bits.
            ("gray odd width", 0.0, False, ODD_SHEET),
        ]
        widths = []
        for name, angle, colour, size in cases:
            with self.subTest(name):
                answer, tif = self.scan(name.replace(" ", "_"), angle, colour, size=size)
                self.assertEqual(answer[0], "page", answer)
                width, height, reported = int(answer[1]), int(answer[2]), float(answer[3])
                # The library reports a counter-clockwise turn as a negative angle.
                self.assertAlmostEqual(reported, -angle, delta=0.3)
                widths.append(width)
                info = run(["tiffinfo", tif])
                self.assertEqual(info.returncode, 0, info.stderr)
                self.assertIn("Compression Scheme: CCITT Group 4", info.stdout)
                self.assertIn("Bits/Sample: 1", info.stdout)
                # The file is the page's size: its width, not its rows' pad bits.
                self.assertIn("Image Width: %d Image Length: %d" % (width, height), info.stdout)
                self.assertLess(self.dark_end_columns(tif, width), MAX_DARK_END)
                # Decoded by ImageMagick: the sheet's size, no dark wedges in the corners.
                pgm = tif[:-4] + ".pgm"
                r = run(["convert", tif, "-depth", "8", pgm])
                self.assertEqual(r.returncode, 0, r.stderr)
                page = measure.read_pnm(pgm)
                self.assertEqual(page.shape, (height, width))
                self.assertLess(abs(width - size[0]), size[0] * SIZE_SLACK)
                self.assertLess(abs(height - size[1]), size[1] * SIZE_SLACK)
                corner = 24
                for zone in ((0, 0), (0, width - corner), (height - corner, 0), (height - corner, width - corner)):
                    y, x = zone
                    self.assertLess(measure.dark_share(page, (x, y, x + corner, y + corner)), 0.05, zone)
                # leptonica reads the G4 file itself and finds the text level.
                self.assertLess(abs(measure.skew(ARGS.skew_probe, tif)), MAX_SKEW)
        self.assertTrue(any(w % 8 for w in widths), "no page had pad bits: %s" % widths)

    @staticmethod
    def dark_end_columns(tif, width):
        """Share of black pixels in the page's last END_COLUMNS columns, from the rows
        libtiff's tiffinfo decodes (a set bit is black in a min-is-white G4 file)."""
        r = run(["tiffinfo", "-d", tif])
        assert r.returncode == 0, r.stderr
        # The strip's bytes, 24 to a printed line; rows of (width + 7) / 8 bytes follow each other.
        strip = r.stdout[r.stdout.index("Strip 0:"):].splitlines()[1:]
        data = bytes.fromhex("".join(line for line in strip if all(c in "0123456789abcdef " for c in line)))
        row_bytes = (width + 7) // 8
        rows = [data[y:y + row_bytes] for y in range(0, len(data) - row_bytes + 1, row_bytes)]
        assert rows and len(data) % row_bytes == 0, "tiffinfo -d gave %d bytes" % len(data)
        black = 0
        for row in rows:
            for x in range(width - END_COLUMNS, width):
                black += row[x // 8] >> (7 - x % 8) & 1
        return black / (len(rows) * END_COLUMNS)

    def test_blank_sheet_is_reported_and_not_saved(self):
        answer, tif = self.scan("blank", 2.0, blank=True)
        self.assertEqual(answer, ["blank"])
        self.assertFalse(os.path.exists(tif))


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--skew-probe", required=True)
    p.add_argument("--cc", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
