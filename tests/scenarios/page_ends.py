"""Pages the emulated feeder ends each way, through Debian's scanimage (100 dpi gray, a
14-inch area; ADF Front and ADF Duplex; crop off and on):

- a short sheet and a full one, each ended with end of page, blank paper, end of file or
  end of scan: every page equals the page of the same sheet ended with end of page (the
  device's normal end), so none loses its last block, none is padded or joined to the
  next sheet; exit status 0;
- a sheet of which every side, or one side, ends before its first line: scanimage
  reports an I/O error, the pages before that sheet are written whole, and no page is
  made of it;
- a cropped page is the same whatever its place in the job.

    page_ends.py --scanimage PATH --stage DIR --standins DIR --device-list FILE --work DIR

Exit status 0 when every check holds; each failed check is one line on standard error."""
import argparse
import os
import shutil
import sys

import numpy as np

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cut_pages  # noqa: E402
import measure  # noqa: E402
import pages  # noqa: E402

DPI = 100
SHORT_IN = 3  # the short sheet; the scan area is 14 inches
AREA_IN = 14
ENDS = ("blank", "eof", "eos")  # each compared with "eop"
SOURCES = {"simplex": "ADF Front", "duplex": "ADF Duplex"}
# Crop off: pages of distinct bytes, so a lost, doubled or shifted block shows; crop
# on: light documents on the dark backing, which the crop finds.
SHEETS = {False: (("pattern:1", "pattern:2"), ("pattern:3", "pattern:4"), ("pattern:5", "pattern:6")),
          True: (("skew:2", "skew:-3"), ("skew:-1.5", "skew:4"), ("skew:1", "skew:-2"))}
IO_ERROR = "Error during device I/O"
# Text sheets for the place in the job (the crop of plain documents does not show it).
PLACE_DPI = 150
PLACE_WINDOW_W = 1282  # the feeder window at 150 dpi
PLACE_SHEET_IN = (6.5, 9.0)
PLACE_PAGE_IN = 10.5


class Run(cut_pages.Run):
    def scan_pages(self, name, source, crop, lines, dpi=DPI):
        """Scans the sheets of the scenario lines; returns scanimage's result and the
        pages written, as arrays in order."""
        options = ["--source", SOURCES[source], "--mode", "Gray", "--resolution", str(dpi),
                   "--autocropdeskew=" + ("yes" if crop else "no")]
        r, files = self.scan(name, lines, options)
        return r, [measure.read_pnm(f) for f in files]

    def same_pages(self, label, got, want):
        for i, (g, w) in enumerate(zip(got, want)):
            if g.shape != w.shape:
                self.check(False, "%s: page %d is %dx%d, the sheet's is %dx%d" %
                           (label, i + 1, g.shape[1], g.shape[0], w.shape[1], w.shape[0]))
            else:
                rows = int(np.count_nonzero(np.any(g != w, axis=tuple(range(1, g.ndim)))))
                self.check(rows == 0, "%s: page %d differs from the sheet's in %d rows" % (label, i + 1, rows))

    @staticmethod
    def sheet_lines(sheets, end):
        """The short sheet, then the full one, both ended with end."""
        (f1, r1), (f2, r2) = sheets
        return ("sheet front=%s rear=%s height=%d end=%s\n" % (f1, r1, SHORT_IN, end) +
                "sheet front=%s rear=%s end=%s\n" % (f2, r2, end))

    def ends(self, source, crop):
        """Two sheets (a short one, a full one) ended each way."""
        tag = "%s, crop %s" % (source, "on" if crop else "off")
        sheets = SHEETS[crop][:2]
        name = "%s-%s" % (source, "crop" if crop else "raw")
        r, ref = self.scan_pages(name + "-eop", source, crop, self.sheet_lines(sheets, "eop"))
        want = 2 * (2 if source == "duplex" else 1)
        if not self.check(r.returncode == 0 and len(ref) == want, "%s, end of page: status %d, %d pages (want %d): %s" %
                          (tag, r.returncode, len(ref), want, r.stderr[-300:])):
            return
        if not crop:
            heights = [p.shape[0] for p in ref]
            sides = 2 if source == "duplex" else 1
            self.check(heights == [SHORT_IN * DPI] * sides + [AREA_IN * DPI] * sides,
                       "%s, end of page: page heights %s" % (tag, heights))
        for end in ENDS:
            label = "%s, end %s" % (tag, end)
            r, got = self.scan_pages("%s-%s" % (name, end), source, crop, self.sheet_lines(sheets, end))
            self.check(r.returncode == 0, "%s: status %d: %s" % (label, r.returncode, r.stderr[-300:]))
            self.check(len(got) == len(ref), "%s: %d pages for %d sides" % (label, len(got), len(ref)))
            self.same_pages(label, got, ref)

    def empty(self, source, crop, side):
        """Sheet 2 of three ends before its first line (every side, or one): an error,
        the pages before it whole, nothing made of it."""
        tag = "%s, crop %s, sheet 2 with no lines%s" % (source, "on" if crop else "off",
                                                        " on its " + side if side else "")
        sheets = SHEETS[crop]
        lines = "".join("sheet front=%s rear=%s\n" % s for s in sheets)
        name = "empty-%s-%s-%s" % (source, "crop" if crop else "raw", side or "all")
        _, ref = self.scan_pages(name + "-ref", source, crop, lines)
        fault = "fault empty-page sheet=2%s\n" % (" side=" + side if side else "")
        r, got = self.scan_pages(name, source, crop, fault + lines)
        self.check(r.returncode != 0 and IO_ERROR in r.stderr,
                   "%s: status %d without \"%s\": %s" % (tag, r.returncode, IO_ERROR, r.stderr[-300:]))
        # Both sides of a duplex sheet come in step: a sheet with an empty side fails whole.
        before = 2 if source == "duplex" else 1
        self.check(len(got) == before, "%s: %d pages written, want the %d of sheet 1" % (tag, len(got), before))
        self.same_pages(tag, got, ref)


    def text_side(self, name, text_seed, seed, angle):
        """A tilted text sheet on the backing, as the feeder reads it at PLACE_DPI."""
        w, h = (int(v * PLACE_DPI) for v in PLACE_SHEET_IN)
        win, _ = pages.lay_on_backing(pages.text_sheet(w, h, PLACE_DPI, text_seed), PLACE_WINDOW_W,
                                      int(PLACE_PAGE_IN * PLACE_DPI), angle, seed, gap=int(0.3 * PLACE_DPI))
        path = os.path.join(self.a.work, name + ".ppm")
        pages.write_pnm(path, pages.to_array(win, seed))
        return path

    def place(self):
        """A cropped page does not depend on its place in the job: the sheets after the
        first, scanned as a job of their own, give the same pages."""
        lines = []
        for i in range(3):
            front = self.text_side("place-%d-front" % i, 30 + 2 * i, 30 + i, 0.7 * (i - 1.5))
            rear = self.text_side("place-%d-rear" % i, 31 + 2 * i, 40 + i, -0.6 * (i - 1.5))
            lines.append("sheet front=file:%s rear=file:%s height=%g\n" % (front, rear, PLACE_PAGE_IN))
        r, whole = self.scan_pages("place-all", "duplex", True, "".join(lines), PLACE_DPI)
        r2, later = self.scan_pages("place-later", "duplex", True, "".join(lines[1:]), PLACE_DPI)
        if self.check(r.returncode == 0 and r2.returncode == 0 and len(whole) == 2 * len(lines) and
                      len(later) == len(whole) - 2, "place in the job: status %d and %d, %d and %d pages" %
                      (r.returncode, r2.returncode, len(whole), len(later))):
            self.same_pages("sheets 2 and 3 as a job of their own", later, whole[2:])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scanimage", default="scanimage")
    p.add_argument("--stage", required=True)
    p.add_argument("--standins", required=True)
    p.add_argument("--device-list", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    a.work = os.path.join(a.work, "page-ends")
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    run = Run(a)
    for source in SOURCES:
        for crop in (False, True):
            run.ends(source, crop)
            run.empty(source, crop, None)
    for side in ("front", "rear"):
        run.empty("duplex", False, side)
    run.place()
    for f in run.failures:
        sys.stderr.write("FAIL page-ends: %s\n" % f)
    if not run.failures:
        shutil.rmtree(a.work, ignore_errors=True)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
