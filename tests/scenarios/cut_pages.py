"""Pages whose data stop before the scan area's end, through Debian's scanimage on the
emulated feeder (crop off, 100 dpi gray, a 14-inch area):

- a sheet shorter than the area, which the scanner ends with its page-end report: the
  page is the sheet's lines, no filler behind them, in a valid PNM, exit status 0;
- a jam or a broken link in the middle of a sheet: scanimage reports the error and
  exits non-zero, no file of that page is written (the sheets before it are), and
  the backend's debug level 1 says how far the page came.

    cut_pages.py --scanimage PATH --stage DIR --standins DIR --device-list FILE --work DIR

Exit status 0 when every check holds; each failed check is one line on standard error."""
import argparse
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402
from limits import HANG_SECONDS  # noqa: E402
from run_scenario import DEVICE, FEEDER  # noqa: E402

DPI = 100
SHEET_IN = 3  # the short sheet; the scan area is 14 inches
WINDOW_W = 855  # the feeder window's pixels a line at 100 dpi
OPTIONS = ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(DPI), "--autocropdeskew=no"]


class Run:
    def __init__(self, a):
        self.a = a
        self.work = a.work
        self.failures = []
        os.makedirs(os.path.join(self.work, "cfg"), exist_ok=True)
        os.makedirs(os.path.join(self.work, "home"), exist_ok=True)
        with open(os.path.join(self.work, "cfg", "dll.conf"), "w") as f:
            f.write("norvex_qz58\n")
        shutil.copy(a.device_list, os.path.join(self.work, "cfg"))

    def check(self, cond, msg):
        if not cond:
            self.failures.append(msg)
        return cond

    def scan(self, name, lines, options=OPTIONS):
        """Scans the sheets of the scenario lines with debug level 1; returns scanimage's
        result and the page files written (empty files left out)."""
        scn = os.path.join(self.work, name + ".scn")
        log = os.path.join(self.work, name + ".log")
        with open(scn, "w") as f:
            f.write(FEEDER + "log %s\n%s" % (log, lines))
        out = os.path.join(self.work, name)
        os.makedirs(out)
        env = dict(os.environ)
        for k in ("QV_EMU_LOG", "SANE_DEBUG_DLL"):
            env.pop(k, None)
        env.update({"SANE_CONFIG_DIR": os.path.join(self.work, "cfg"),
                    "LD_LIBRARY_PATH": self.a.stage + ":" + self.a.standins,
                    "HOME": os.path.join(self.work, "home"), "QV_EMU_SCENARIO": scn,
                    "SANE_DEBUG_NORVEX_QZ58": "1"})
        cmd = [self.a.scanimage, "-d", DEVICE, "--format=pnm", "--batch=" + os.path.join(out, "%d.pnm")] + options
        r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=HANG_SECONDS)
        files = sorted((f for f in os.listdir(out) if os.path.getsize(os.path.join(out, f)) > 0),
                       key=lambda f: int(f.split(".")[0]))
        return r, [os.path.join(out, f) for f in files]

    def valid_page(self, label, path, lines):
        """A PNM that PIL reads whole, of the given lines, each one the gradient the
        sheet holds (no line of filler)."""
        try:
            with Image.open(path) as im:
                im.load()
                size = im.size
        except (OSError, ValueError) as e:
            self.check(False, "%s: %s is no valid PNM: %s" % (label, path, e))
            return
        self.check(size[1] == lines, "%s: %d lines, the sheet has %d" % (label, size[1], lines))
        page = measure.read_pnm(path)
        self.check(bool(np.all(page == page[0])), "%s: lines unlike the sheet's (filler?)" % label)

    def short_sheet(self):
        label = "short sheet"
        r, files = self.scan("short", "sheet front=gradient height=%g\nsheet front=gradient\n" % SHEET_IN)
        self.check(r.returncode == 0, "%s: status %d: %s" % (label, r.returncode, r.stderr[-300:]))
        if not self.check(len(files) == 2, "%s: %d pages, want 2" % (label, len(files))):
            return
        self.valid_page(label, files[0], SHEET_IN * DPI)
        self.valid_page(label + ", the next sheet", files[1], 14 * DPI)

    def stopped_sheet(self, label, fault, message, status_text):
        """Sheet 2 of three stops in its middle: page 1 written, none after it."""
        half = WINDOW_W * 14 * DPI // 2
        r, files = self.scan(label.replace(" ", "-"),
                             "sheet front=gradient repeat=3\n" + fault % {"at": half})
        self.check(r.returncode != 0 and message in r.stderr,
                   "%s: status %d without \"%s\": %s" % (label, r.returncode, message, r.stderr[-300:]))
        self.check(len(files) == 1, "%s: %d pages written, want the one before the stop" % (label, len(files)))
        if files:
            self.valid_page(label + ", page 1", files[0], 14 * DPI)
        self.check("page 2 stopped by %s" % status_text in r.stderr,
                   "%s: no debug line for the stopped page: %s" % (label, r.stderr[-300:]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scanimage", default="scanimage")
    p.add_argument("--stage", required=True)
    p.add_argument("--standins", required=True)
    p.add_argument("--device-list", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    a.work = os.path.join(a.work, "cut-pages")
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    run = Run(a)
    run.short_sheet()
    run.stopped_sheet("jam", "fault jam sheet=2 at=%(at)d\n", "Document feeder jammed", "SANE_STATUS_JAMMED")
    run.stopped_sheet("broken link", "fault stall sheet=2 at=%(at)d ms=50 drop\n", "Error during device I/O",
                      "SANE_STATUS_IO_ERROR")
    for f in run.failures:
        sys.stderr.write("FAIL cut-pages: %s\n" % f)
    if not run.failures:
        shutil.rmtree(a.work, ignore_errors=True)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
