"""One user scenario: rendered sheets in the emulated scanner's feeder (or on its glass),
Debian's scanimage with the options a user picks, and the result measured from outside.

    run_scenario.py --case NAME --scanimage PATH --stage DIR --standins DIR
                    --device-list FILE --skew-probe PATH --emulator PATH --work DIR

Exit status 0 when every check holds; each failed check is one line on standard error.
A new scenario is a function in CASES below and its name in CMakeLists.txt; --keep
leaves the scratch folder (sheets, scenario, command log, pages) for a look."""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import back_to_back  # noqa: E402
import glass_table  # noqa: E402
import interrupted_scan  # noqa: E402
import measure  # noqa: E402
from limits import HANG_SECONDS  # noqa: E402
import pages  # noqa: E402
from readme_blocks import section_block  # noqa: E402

DEVICE = "norvex_qz58:libusb:001:002"
# A feeder scanner with duplex (scan methods, inquiry byte 57); a flatbed one adds the glass.
FEEDER = "serial SCN001\ninquiry 57 0x50\n"
FLATBED = "serial SCN002\ninquiry 55 0x34\ninquiry 57 0x51\n"


def lid_report(level):
    """The device's report of its flatbed lid (inquiry bytes 109-111, red, green, blue): a
    gray level, or a colour where level carries one (its rgb)."""
    rgb = getattr(level, "rgb", (level, level, level))
    return "".join("inquiry %d %d\n" % (109 + k, rgb[k]) for k in range(3))
# Feeder window width in pixels at each resolution (the full width with the overscan).
WINDOW_W = {100: 855, 150: 1282, 200: 1710, 300: 2565, 400: 3421, 600: 5131}
SHEET_IN = (6.5, 9.0)  # the text sheets
PAGE_IN = 10.5  # the page the feeder reads for one sheet, backing above and below


class Scenario:
    def __init__(self, args):
        self.a = args
        self.work = tempfile.mkdtemp(prefix="scn-", dir=args.work)
        self.cfg = os.path.join(self.work, "cfg")
        os.makedirs(self.cfg)
        os.makedirs(os.path.join(self.work, "home"))
        with open(os.path.join(self.cfg, "dll.conf"), "w") as f:
            f.write("norvex_qz58\n")
        shutil.copy(args.device_list, self.cfg)
        self.log = os.path.join(self.work, "emu.log")
        self.failures = []
        self.truth = {}  # sheet file -> upright sheet image (for identity checks)

    # ---- fixtures

    def path(self, name):
        return os.path.join(self.work, name)

    def sheet_file(self, name, sheet_img, dpi, angle, seed, upright=None, noise=True, page_in=PAGE_IN):
        """The sheet on the backing, as the feeder reads it (with the sensor's noise
        unless noise is False) on a page of page_in inches; returns the file and the
        sheet's corners."""
        w = WINDOW_W[dpi]
        h = int(page_in * dpi + 0.5)
        win, corners = pages.lay_on_backing(sheet_img, w, h, angle, seed, gap=int(0.3 * dpi))
        p = self.path(name + ".ppm")
        pages.write_pnm(p, pages.to_array(win, seed) if noise else np.asarray(win))
        self.truth[p] = upright if upright is not None else sheet_img
        return p, corners

    def text_sheet(self, dpi, seed, **kw):
        return pages.text_sheet(int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi), dpi, seed, **kw)

    def scenario(self, device, sheets, page_in=PAGE_IN, name="scanner"):
        """sheets: (front, rear or None) file pairs in feeding order."""
        text = device + "log %s\n" % self.log
        for front, rear in sheets:
            line = "sheet front=file:" + front
            if rear:
                line += " rear=file:" + rear
            text += line + " height=%g\n" % page_in
        p = self.path(name + ".scn")
        with open(p, "w") as f:
            f.write(text)
        return p

    def flatbed_device(self, lid_level):
        """The scenario's lines for a flatbed scanner that reports a lid of lid_level."""
        return FLATBED + lid_report(lid_level)

    # ---- running scanimage

    def env(self, scn):
        e = dict(os.environ)
        e.update({"SANE_CONFIG_DIR": self.cfg, "LD_LIBRARY_PATH": self.a.stage + ":" + self.a.standins,
                  "HOME": self.path("home"), "OMP_WAIT_POLICY": "passive"})
        for k in ("QV_EMU_SCENARIO", "QV_EMU_LOG", "SANE_DEBUG_NORVEX_QZ58", "SANE_DEBUG_DLL"):
            e.pop(k, None)
        if scn:
            e["QV_EMU_SCENARIO"] = scn
        else:  # the emulator's own default scanner
            e["QV_EMU_LOG"] = self.log
        return e

    def scan(self, scn, options, batch=True, tag="p", debug=None, home=None):
        """Runs scanimage (with the backend's debug level and a home folder when given);
        returns the output files in page order and standard error."""
        outdir = self.path(tag)
        os.makedirs(outdir, exist_ok=True)
        cmd = [self.a.scanimage, "-d", DEVICE, "--format=pnm"] + options
        if batch:
            cmd.append("--batch=" + os.path.join(outdir, "%d.pnm"))
        else:
            cmd += ["-o", os.path.join(outdir, "1.pnm")]
        env = self.env(scn)
        if debug is not None:
            env["SANE_DEBUG_NORVEX_QZ58"] = str(debug)
        if home is not None:
            env["HOME"] = home
        r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=HANG_SECONDS)
        files = sorted((f for f in os.listdir(outdir) if f.endswith(".pnm")), key=lambda f: int(f.split(".")[0]))
        files = [os.path.join(outdir, f) for f in files if os.path.getsize(os.path.join(outdir, f)) > 0]
        return r, files

    def scan_peak(self, scn, options, out):
        """Runs scanimage to one output file; returns its exit status, standard error and
        its peak resident memory in bytes (the backend, the driver and the emulated
        scanner all run inside it)."""
        cmd = [self.a.scanimage, "-d", DEVICE, "--format=pnm"] + options + ["-o", out]
        with tempfile.TemporaryFile(dir=self.work) as err:
            proc = subprocess.Popen(cmd, env=self.env(scn), stdout=subprocess.DEVNULL, stderr=err)
            # Reaped here with wait4, for this child's own peak (not that of earlier ones).
            deadline = time.monotonic() + HANG_SECONDS
            while True:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline:
                    proc.kill()
                    pid, status, usage = os.wait4(proc.pid, 0)
                    break
                time.sleep(0.05)
            proc.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            text = err.read().decode(errors="replace")
        return proc.returncode, text, usage.ru_maxrss * 1024

    def sheets_fed(self):
        """Sheets the emulated feeder picked (its manifest lines)."""
        try:
            with open(self.log) as f:
                text = f.read()
        except FileNotFoundError:
            return 0
        return len(set(re.findall(r"^page sheet=(\d+) side=front", text, re.M)))

    def window_matches(self, expect_w, lines):
        """The feeder drew the file pixel for pixel: its window is the rendered size."""
        with open(self.log) as f:
            for m in re.finditer(r"^page sheet=\d+ side=\w+ bytes=(\d+)", f.read(), re.M):
                b = int(m.group(1))
                if b not in (expect_w * lines, expect_w * lines * 3):
                    self.fail("the window is not %dx%d (page of %d bytes): the fixture needs its width" %
                              (expect_w, lines, b))
                    return False
        return True

    # ---- checks

    def fail(self, msg):
        self.failures.append(msg)

    def check(self, cond, msg):
        if not cond:
            self.fail(msg)
        return cond

    def check_sheet_page(self, f, sheet_wh, dpi, max_skew, label, drawn=None):
        """A cropped, deskewed sheet: its size, its text upright, no dark line at an edge.
        The crop may trim the sheet (up to 1.2 mm a side) but takes in no backing; with
        the drawn sheet, each edge is placed against it."""
        page = measure.read_pnm(f)
        h, w = page.shape[:2]
        trim = int(0.05 * dpi)
        if sheet_wh is not None:
            self.check(all(want - trim <= got <= want + 1 for got, want in zip((w, h), sheet_wh)),
                       "%s: %dx%d, the sheet is %dx%d (%d pixels smaller at most)" %
                       (label, w, h, sheet_wh[0], sheet_wh[1], trim))
        if drawn is not None:
            ref = np.asarray(drawn)
            dx, dy = measure.offset(page, ref, reach=max(10, trim + 2))  # every allowed trim is measurable
            cut = {"left": dx, "top": dy, "right": ref.shape[1] - w - dx, "bottom": ref.shape[0] - h - dy}
            for side, v in cut.items():
                self.check(-1 <= v <= trim, "%s: %s edge %d pixels inside the sheet (-1 to %d)" %
                           (label, side, v, trim))
        for bad in measure.dark_edges(page):
            self.fail("%s: %s" % (label, bad))
        if max_skew is not None:
            angle = measure.skew(self.a.skew_probe, f)
            self.check(abs(angle) <= max_skew, "%s: text left at %.3f degrees (at most %.3f)" %
                       (label, angle, max_skew))
        return page

    def identify(self, f, candidates):
        """The candidate sheet file whose upright sheet the page is most like."""
        page = measure.read_pnm(f)
        scores = []
        for c in candidates:
            ref = np.asarray(self.truth[c])
            size = (max(8, ref.shape[1] // 4), max(8, ref.shape[0] // 4))
            a = Image.fromarray(measure.gray(page)).resize(size, Image.BILINEAR)
            b = Image.fromarray(measure.gray(ref)).resize(size, Image.BILINEAR)
            scores.append(measure.likeness(np.asarray(a), np.asarray(b)))
        best = int(np.argmax(scores))
        return best, scores


# ---- the scenarios


def case_defaults(s):
    """No option but the output: 300 dpi colour, both sides, crop and deskew."""
    dpi = 300
    front, _ = s.sheet_file("front", s.text_sheet(dpi, 1), dpi, 3.0, 1)
    rear, _ = s.sheet_file("rear", s.text_sheet(dpi, 2), dpi, -1.5, 2)
    scn = s.scenario(FEEDER, [(front, rear)])
    r, files = s.scan(scn, [])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    if not s.window_matches(WINDOW_W[dpi], int(PAGE_IN * dpi + 0.5)):
        return
    s.check(len(files) == 2, "%d pages for one duplex sheet" % len(files))
    want = (int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi))
    for f, src, label in zip(files, (front, rear), ("front", "rear")):
        s.check_sheet_page(f, want, dpi, 0.05, label, drawn=s.truth[src])
        best, scores = s.identify(f, [front, rear])
        s.check([front, rear][best] == src, "%s: the page is the other side (%s)" % (label, scores))


def case_lineart(s):
    """Lineart at 150 dpi of the +3 degree text sheet: the sheet's width, no black stripe."""
    dpi = 150
    front, _ = s.sheet_file("front", s.text_sheet(dpi, 3), dpi, 3.0, 3)
    scn = s.scenario(FEEDER, [(front, None)])
    r, files = s.scan(scn, ["--source", "ADF Front", "--mode", "Lineart", "--resolution", str(dpi)])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(len(files) == 1, "%d pages for one sheet" % len(files))
    if files:
        s.check(open(files[0], "rb").read(2) == b"P4", "the page is not bilevel")
        s.check_sheet_page(files[0], (int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi)), dpi, 0.08, "lineart",
                           drawn=s.truth[front])


def case_tilted_gray(s):
    """The -1.5 degree text sheet in gray at 300 dpi: deskewed to the sheet's edges."""
    dpi = 300
    front, _ = s.sheet_file("front", s.text_sheet(dpi, 4), dpi, -1.5, 4)
    scn = s.scenario(FEEDER, [(front, None)])
    r, files = s.scan(scn, ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi)])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(len(files) == 1, "%d pages for one sheet" % len(files))
    if files:
        s.check_sheet_page(files[0], (int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi)), dpi, 0.05, "gray",
                           drawn=s.truth[front])


def case_tinted_lineart(s):
    """Text on tinted paper to lineart: the paper white, the text black."""
    dpi = 150
    sheet = s.text_sheet(dpi, 5, paper=(236, 222, 168))
    front, _ = s.sheet_file("front", sheet, dpi, 0.0, 5)
    scn = s.scenario(FEEDER, [(front, None)])
    r, files = s.scan(scn, ["--source", "ADF Front", "--mode", "Lineart", "--resolution", str(dpi)])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(len(files) == 1, "%d pages for one sheet" % len(files))
    if not files:
        return
    page = s.check_sheet_page(files[0], (int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi)), dpi, None, "tinted",
                              drawn=sheet)
    m = int(0.6 * dpi)
    w, h = sheet.size
    # The margins are paper only; the text block holds ink (drawn: about 10% dark).
    for box, name in (((8, 8, m - 8, h - 8), "left margin"), ((8, h - m + 8, w - 8, h - 8), "bottom margin")):
        share = measure.dark_share(page, box)
        s.check(share < 0.002, "%s: %.2f%% black on plain tinted paper" % (name, 100 * share))
    drawn = measure.dark_share(np.asarray(sheet.convert("L")), (m, m, w - m, h - m))
    got = measure.dark_share(page, (m, m, w - m, h - m))
    s.check(0.6 * drawn <= got <= 1.6 * drawn, "text block %.2f%% black, drawn %.2f%%" % (100 * got, 100 * drawn))
    # The same sheet in gray: the same crop, so the same frame; a bilevel row's pad bits
    # are no pixels of the page.
    r, grays = s.scan(scn, ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi)], tag="gray")
    if grays:
        g = measure.read_pnm(grays[0])
        s.check(g.shape == page.shape, "lineart frame %dx%d, gray frame %dx%d" %
                (page.shape[1], page.shape[0], g.shape[1], g.shape[0]))


def dropout_case(colour, form_kept, ink_kept=True, custom=None, first=()):
    def run(s):
        """The red form filled in with dark-blue ink, to gray with a colour dropout; `first`
        are options given before the mode."""
        dpi = 150
        sheet, ink, form = pages.red_form(int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi), dpi, 7)
        # Noiseless: the dropout must not depend on the paper's grain.
        front, _ = s.sheet_file("form", sheet, dpi, 0.0, 7, noise=False)
        scn = s.scenario(FEEDER, [(front, None)])
        opts = ["--source", "ADF Front"] + list(first) + ["--mode", "Gray", "--resolution", str(dpi)]
        if colour:
            opts += ["--color-dropout", colour]
        if custom:
            opts += ["--color-dropout-custom-color-red", str(custom[0]), "--color-dropout-custom-color-green",
                     str(custom[1]), "--color-dropout-custom-color-blue", str(custom[2])]
        r, files = s.scan(scn, opts)
        s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
        s.check(len(files) == 1, "%d pages for one sheet" % len(files))
        if not files:
            return
        page = s.check_sheet_page(files[0], None, dpi, None, "form")
        drawn = np.asarray(sheet.convert("L"))
        # Pixel counts over the zones: pixels drawn there against pixels scanned there. The
        # red form is a mid gray (95): kept means visibly darker than the paper.
        dx, dy = measure.offset(page, drawn)

        def moved(b):
            return (b[0] - dx, b[1] - dy, b[2] - dx, b[3] - dy)
        ink_drawn = sum(measure.dark_share(drawn, b) for b in ink)
        ink_got = sum(measure.dark_share(page, moved(b)) for b in ink)
        form_drawn = sum(measure.dark_share(drawn, b, 200) for b in form)
        form_got = sum(measure.dark_share(page, moved(b), 200) for b in form)
        if ink_kept:
            s.check(ink_got >= 0.6 * ink_drawn, "ink lost: %.3f of %.3f dark" % (ink_got, ink_drawn))
        if form_kept:
            s.check(form_got >= 0.5 * form_drawn, "form lost: %.3f of %.3f dark" % (form_got, form_drawn))
        else:
            s.check(form_got <= 0.05 * form_drawn, "form kept: %.3f of %.3f dark" % (form_got, form_drawn))
    return run


# The dropout table: each colour dropout over the resolutions and both single-channel
# modes, on a strip of a form ruled in hairlines of that colour and filled in with ink
# that stays dark in that colour's light.
TABLE_DPI = (100, 150, 200, 300, 400, 600)
TABLE_MODES = ("Gray", "Lineart")
STRIP_IN = (4.5, 1.6)  # the strip of the form
STRIP_PAGE_IN = 2.4  # the page the feeder reads for it
INK_BLACK = (30, 30, 30)


def dropout_table_case(colour, form, ink, custom=None):
    def run(s):
        """The coloured lines gone (no black pixel in Lineart, nothing visibly darker
        than the paper in gray) and the ink kept, at every resolution and mode."""
        for dpi in TABLE_DPI:
            w, h = int(STRIP_IN[0] * dpi), int(STRIP_IN[1] * dpi)
            strip, ink_boxes, line_boxes = pages.form_strip(w, h, dpi, 9, form, ink)
            ink_only, _, _ = pages.form_strip(w, h, dpi, 9, (250, 250, 250), ink)
            front, _ = s.sheet_file("strip%d" % dpi, strip, dpi, 0.0, dpi, page_in=STRIP_PAGE_IN)
            scn = s.scenario(FEEDER, [(front, None)], page_in=STRIP_PAGE_IN, name="strip%d" % dpi)
            drawn = np.asarray(strip.convert("L"))
            for mode in TABLE_MODES:
                label = "%s %d dpi" % (mode, dpi)
                opts = ["--source", "ADF Front", "--mode", mode, "--resolution", str(dpi), "--color-dropout", colour]
                if custom:
                    opts += ["--color-dropout-custom-color-red", str(custom[0]), "--color-dropout-custom-color-green",
                             str(custom[1]), "--color-dropout-custom-color-blue", str(custom[2])]
                r, files = s.scan(scn, opts, batch=False, tag="%s%d" % (mode, dpi))
                if r.returncode != 0 or len(files) != 1:
                    s.fail("%s: scanimage status %d, %d pages: %s" % (label, r.returncode, len(files), r.stderr[-300:]))
                    continue
                page = measure.read_pnm(files[0])
                dx, dy = measure.profile_offset(page, np.asarray(ink_only), reach=max(10, dpi // 15))

                def moved(b):
                    return (b[0] - dx, b[1] - dy, b[2] - dx, b[3] - dy)
                # Gray: visibly darker than the paper; bilevel: black.
                level = 200 if mode == "Gray" else 128
                lines_drawn = sum(measure.dark_count(drawn, b, 200) for b in line_boxes)
                lines_got = sum(measure.dark_count(page, moved(b), level) for b in line_boxes)
                s.check(lines_got <= 0.01 * lines_drawn, "%s: %d of the %d line pixels left" %
                        (label, lines_got, lines_drawn))
                ink_drawn = sum(measure.dark_count(drawn, b) for b in ink_boxes)
                ink_got = sum(measure.dark_count(page, moved(b)) for b in ink_boxes)
                s.check(ink_got >= 0.6 * ink_drawn, "%s: ink lost, %d of %d dark pixels" % (label, ink_got, ink_drawn))
    return run


# The edge table: at each resolution duplex sheets of tinted paper in colour and in
# gray, each side at another tilt; every tilt from 0.5 to 5 degrees either way comes at
# several resolutions, +3 degrees at 150 dpi on a front and on a rear. A turned page's
# left column kept a line of the backing (at 100 dpi here). A small sheet, and one
# sheet a mode from 300 dpi up, keep it cheap.
EDGE_TILTS = {  # dpi: (colour sides, gray sides), in feeding order front, rear, front, rear
    100: ((0.5, -1, 3, -5), (-0.5, 1, -3, 5)),
    150: ((3, -0.5, 5, -2), (0.5, 3, -5, 2)),
    200: ((1, -3, 2, -5), (-1, 3, -2, 5)),
    300: ((5, -0.5), (-2, 3)),
    400: ((-1, 3), (1, -3)),
    600: ((0.5, -5), (-2, 5)),
}
EDGE_SHEET_IN = (4.0, 5.5)
EDGE_LIGHT = 200  # an edge line of paper: no run of backing, not even a blurred one


def light_edges(page, limit=0.01):
    """Edge lines with more than limit of their pixels darker than EDGE_LIGHT."""
    g = measure.gray(page)
    return ["%s %.1f%% below %d" % (name, 100 * float(np.mean(line < EDGE_LIGHT)), EDGE_LIGHT)
            for name, line in (("top row", g[0]), ("bottom row", g[-1]), ("left column", g[:, 0]),
                               ("right column", g[:, -1]))
            if float(np.mean(line < EDGE_LIGHT)) > limit]


def edges_case(dpi):
    def run(s):
        sheet_px = (int(EDGE_SHEET_IN[0] * dpi), int(EDGE_SHEET_IN[1] * dpi))
        page_in = EDGE_SHEET_IN[1] + 1.5
        win_w = WINDOW_W[dpi]
        for mode, tilts in zip(("Color", "Gray"), EDGE_TILTS[dpi]):
            sides = []
            for i, angle in enumerate(tilts):
                seed = 700 + dpi + 10 * i + (mode == "Gray")
                sheet = pages.text_sheet(sheet_px[0], sheet_px[1], dpi, seed, paper=(236, 222, 168))
                h = int(page_in * dpi + 0.5)
                win, _ = pages.lay_on_backing(sheet, win_w, h, angle, seed, gap=int(0.3 * dpi))
                f = s.path("%s-%d.ppm" % (mode, i))
                pages.write_pnm(f, pages.to_array(win, seed, single=True))
                s.truth[f] = sheet
                sides.append((f, angle))
            log = s.path("emu-%s.log" % mode)
            scn = s.path("scanner-%s.scn" % mode)
            with open(scn, "w") as f:
                f.write(FEEDER + "log %s\n" % log)
                for (front, _), (rear, _) in zip(sides[0::2], sides[1::2]):
                    f.write("sheet front=file:%s rear=file:%s height=%g\n" % (front, rear, page_in))
            s.log = log
            started = time.monotonic()
            r, out = s.scan(scn, ["--source", "ADF Duplex", "--mode", mode, "--resolution", str(dpi)], tag=mode)
            sys.stderr.write("%s %d dpi: %d pages in %.1f s\n" % (mode, dpi, len(out), time.monotonic() - started))
            s.check(r.returncode == 0, "%s: scanimage status %d: %s" % (mode, r.returncode, r.stderr[-400:]))
            if not s.window_matches(win_w, int(page_in * dpi + 0.5)):
                return
            s.check(len(out) == len(sides), "%s: %d pages for %d sides" % (mode, len(out), len(sides)))
            for i, (f, (src, angle)) in enumerate(zip(out, sides)):
                label = "%s %d dpi %+g degrees %s" % (mode, dpi, angle, "rear" if i % 2 else "front")
                # Each side is placed against the drawn sheet (1.2 mm inside at most), so
                # the size may lose that on both sides.
                page = s.check_sheet_page(f, None, dpi, None, label, drawn=s.truth[src])
                h, w = page.shape[:2]
                trim = 2 * int(0.05 * dpi)
                s.check(all(want - trim <= got <= want + 1 for got, want in zip((w, h), sheet_px)),
                        "%s: %dx%d, the sheet is %dx%d (%d pixels smaller at most)" %
                        (label, w, h, sheet_px[0], sheet_px[1], trim))
                for bad in light_edges(page):
                    s.fail("%s: %s" % (label, bad))
        if dpi == 150:
            edge_on_the_step(s)
    return run


def edge_on_the_step(s):
    """The letter as a user laid it, 150 dpi, +3 degrees, gray: its left edge falls where
    the outer of the spread columns passed the count, and column 0 kept a dashed gray
    line of the backing (8 % of the rows below 200)."""
    dpi = 150
    sheet = pages.text_sheet(int(SHEET_IN[0] * dpi) + 4, int(SHEET_IN[1] * dpi) + 2, dpi, 3, paper=(236, 222, 168))
    h = int(PAGE_IN * dpi + 0.5)
    win, _ = pages.lay_on_backing(sheet, WINDOW_W[dpi], h, 3.0, 7, gap=int(0.3 * dpi) + 4)
    f = s.path("letter.ppm")
    pages.write_pnm(f, pages.to_array(win, 4))
    s.log = s.path("emu-letter.log")
    scn = s.path("scanner-letter.scn")
    with open(scn, "w") as out:
        out.write(FEEDER + "log %s\nsheet front=file:%s height=%g\n" % (s.log, f, PAGE_IN))
    r, got = s.scan(scn, ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi)], tag="letter")
    s.check(r.returncode == 0 and len(got) == 1, "letter: status %d, %d pages" % (r.returncode, len(got)))
    if got:
        page = s.check_sheet_page(got[0], None, dpi, None, "letter", drawn=sheet)
        for bad in light_edges(page):
            s.fail("letter: %s" % bad)


def case_blank_removal(s):
    """A stack of text, blank, tinted text, dusty blank and text: the blanks go."""
    dpi = 150
    w, h = int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi)
    stack = [
        ("text", s.text_sheet(dpi, 11), True),
        ("blank", Image.new("RGB", (w, h), (pages.PAPER,) * 3), False),
        ("tinted", s.text_sheet(dpi, 12, paper=(214, 228, 240)), True),
        ("dusty", pages.near_blank(w, h, dpi, 13), False),
        ("short", s.text_sheet(dpi, 14, lines=3), True),
    ]
    files = []
    for i, (name, img, _) in enumerate(stack):
        files.append(s.sheet_file(name, img, dpi, 0.8 * (i % 3 - 1), 20 + i)[0])
    scn = s.scenario(FEEDER, [(f, None) for f in files])
    r, out = s.scan(scn, ["--source", "ADF Front", "--resolution", str(dpi), "--blank-page-removal=yes"])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    kept = [f for f, (_, _, keep) in zip(files, stack) if keep]
    s.check(s.sheets_fed() == len(stack), "%d sheets fed of %d" % (s.sheets_fed(), len(stack)))
    s.check(len(out) == len(kept), "%d pages kept, want %d (%s)" % (len(out), len(kept),
                                                                   [n for n, _, k in stack if k]))
    for i, f in enumerate(out[:len(kept)]):
        best, scores = s.identify(f, files)
        s.check(files[best] == kept[i], "page %d is %s, want %s" % (i + 1, stack[best][0],
                                                                   [n for n, _, k in stack if k][i]))


BLANK_SIZE_DPI = (100, 150, 300, 600)
FORM_SHEET_IN = (4.0, 5.0)  # a small filled-in form: at 300 dpi its G4 code is about 4 KB
FORM_PAGE_IN = 5.7  # the form and the backing above and below it


def gray_sheet_file(s, name, sheet, dpi):
    """The sheet square on the backing as a gray, noiseless file, which keeps the 600 dpi
    sheets cheap: the measure binarizes the page, the paper's grain does not reach it."""
    win, _ = pages.lay_on_backing(sheet, WINDOW_W[dpi], int(FORM_PAGE_IN * dpi + 0.5), 0.0, 0, gap=int(0.3 * dpi))
    p = s.path(name + ".pgm")
    pages.write_pnm(p, np.asarray(win.convert("L")))
    s.truth[p] = sheet
    return p


def case_blank_size(s):
    """A filled-in form with a blank back, both sides scanned in gray with "Image Size"
    blank-page removal at its default size: at every resolution the form is kept and the
    blank side goes (the size is stated for 300 dpi and scales with the resolution)."""
    for dpi in BLANK_SIZE_DPI:
        w, h = int(FORM_SHEET_IN[0] * dpi), int(FORM_SHEET_IN[1] * dpi)
        form, _, _ = pages.red_form(w, h, dpi, 31)
        front = gray_sheet_file(s, "form-%d" % dpi, form, dpi)
        rear = gray_sheet_file(s, "blank-%d" % dpi, Image.new("RGB", (w, h), (pages.PAPER,) * 3), dpi)
        scn = s.scenario(FEEDER, [(front, rear)], page_in=FORM_PAGE_IN, name="form-%d" % dpi)
        r, out = s.scan(scn, ["--source", "ADF Duplex", "--mode", "Gray", "--resolution", str(dpi),
                              "--blank-page-removal=yes", "--blank-page-removal-mode", "Image Size"],
                        tag="p%d" % dpi)
        s.check(r.returncode == 0, "%d dpi: scanimage status %d: %s" % (dpi, r.returncode, r.stderr[-400:]))
        if s.check(len(out) == 1, "%d dpi: %d pages kept of the form and its blank back, want the form" %
                   (dpi, len(out))):
            best, _ = s.identify(out[0], [front, rear])
            s.check(best == 0, "%d dpi: the page kept is the blank back, not the form" % dpi)


def case_punch_holes(s):
    """Three holes in the left margin show the backing; hole removal fills them."""
    dpi = 150
    sheet = s.text_sheet(dpi, 15)
    holes = pages.punch_holes(sheet, dpi)
    front, _ = s.sheet_file("punched", sheet, dpi, 0.0, 15)
    scn = s.scenario(FEEDER, [(front, None)])
    base = ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi)]

    def hole_share(f):
        page = measure.read_pnm(f)
        return [measure.dark_share(page, (x - r + 3, y - r + 3, x + r - 3, y + r - 3)) for x, y, r in holes]

    r, plain = s.scan(scn, base, tag="plain")
    s.check(r.returncode == 0 and len(plain) == 1, "scan without removal: %s" % r.stderr[-300:])
    if plain:  # the measure sees the holes
        s.check(min(hole_share(plain[0])) > 0.8, "holes not seen without removal: %s" % hole_share(plain[0]))
    r, out = s.scan(scn, base + ["--punch-hole-removal=yes"], tag="removed")
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(len(out) == 1, "%d pages for one sheet" % len(out))
    if out:
        s.check_sheet_page(out[0], sheet.size, dpi, None, "punched", drawn=sheet)
        shares = hole_share(out[0])
        s.check(max(shares) < 0.05, "holes left dark: %s" % ["%.2f" % v for v in shares])


def case_auto_orientation(s):
    """An upright letter and one fed upside down: both come out upright."""
    dpi = 150
    up = s.text_sheet(dpi, 16)
    down = s.text_sheet(dpi, 17)
    f_up, _ = s.sheet_file("upright", up, dpi, 0.0, 16)
    f_down, _ = s.sheet_file("upside-down", down.rotate(180), dpi, 0.0, 17, upright=down)
    scn = s.scenario(FEEDER, [(f_up, None), (f_down, None)])
    r, out = s.scan(scn, ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi), "--rotate",
                          "Auto Orientation"])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(len(out) == 2, "%d pages for two sheets" % len(out))
    for f, ref, label in zip(out, (up, down), ("upright", "upside-down")):
        page = measure.read_pnm(f)
        size = (ref.size[0] // 4, ref.size[1] // 4)
        g = Image.fromarray(measure.gray(page)).resize(size, Image.BILINEAR)
        r_up = np.asarray(ref.convert("L").resize(size, Image.BILINEAR))
        straight = measure.likeness(np.asarray(g), r_up)
        turned = measure.likeness(np.asarray(g), r_up[::-1, ::-1])
        s.check(straight > 0.5 and straight > turned + 0.3,
                "%s sheet: likeness upright %.2f, turned %.2f" % (label, straight, turned))


def case_duplex_batch(s):
    """Three two-sided sheets: six pages, front and rear in feeding order."""
    dpi = 150
    sides = []
    for i in range(3):
        front = s.sheet_file("s%d-front" % i, s.text_sheet(dpi, 30 + 2 * i), dpi, 0.5 * (i - 1), 30 + i)[0]
        rear = s.sheet_file("s%d-rear" % i, s.text_sheet(dpi, 31 + 2 * i), dpi, -0.5 * (i - 1), 40 + i)[0]
        sides.append((front, rear))
    scn = s.scenario(FEEDER, sides)
    r, out = s.scan(scn, ["--source", "ADF Duplex", "--mode", "Gray", "--resolution", str(dpi)])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    order = [f for pair in sides for f in pair]
    s.check(len(out) == len(order), "%d pages for three duplex sheets" % len(out))
    s.check(s.sheets_fed() == 3, "%d sheets fed" % s.sheets_fed())
    for i, f in enumerate(out[:len(order)]):
        best, scores = s.identify(f, order)
        s.check(best == i, "page %d is side %d of the stack" % (i + 1, best + 1))
        s.check_sheet_page(f, (int(SHEET_IN[0] * dpi), int(SHEET_IN[1] * dpi)), dpi, None, "page %d" % (i + 1),
                           drawn=s.truth[order[best]])


def case_flatbed_multicrop(s):
    """Three documents on the glass under a dark lid: three pages, each one document."""
    dpi = 150
    w, h = 1275, 1754  # the window of the glass below at 150 dpi
    bed = Image.new("RGB", (w, h), (pages.BACKING,) * 3)
    docs = [  # sheet size (inches), angle, centre (inches)
        ((3.4, 2.1), 4.0, (2.3, 1.8)),
        ((3.0, 4.5), -2.5, (6.2, 3.6)),
        ((5.0, 3.2), 1.5, (3.4, 8.6)),
    ]
    drawn = []
    for i, ((dw, dh), angle, (cx, cy)) in enumerate(docs):
        doc = pages.text_sheet(int(dw * dpi), int(dh * dpi), dpi, 50 + i)
        pages.lay_on_backing(doc, w, h, angle, 50 + i, centre=(cx * dpi, cy * dpi), backing=bed)
        drawn.append(doc.size)
    glass = s.path("glass.ppm")
    pages.write_pnm(glass, pages.to_array(bed, 50))
    scn_path = s.path("scanner.scn")
    with open(scn_path, "w") as f:
        f.write(FLATBED + lid_report(pages.BACKING) + "log %s\nflatbed file:%s\n" % (s.log, glass))
    r, out = s.scan(scn_path, ["--source", "Flatbed", "--resolution", str(dpi), "--flatbed-multi-crop=yes",
                               "-x", "215.9", "-y", "296.9"])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    if not s.window_matches(w, h):
        return
    s.check(len(out) == 3, "%d pages for three documents" % len(out))
    # Each page: no bed at its edges, its text straight, the size of a drawn document
    # (trimmed by 2 mm a side at most: the side fits pick among candidate lines that lie
    # within 2 mm of each other, the smallest when all three do).
    trim = int(0.16 * dpi)
    got = []
    for i, f in enumerate(out):
        page = measure.read_pnm(f)
        got.append((page.shape[1], page.shape[0]))
        for bad in measure.dark_edges(page):
            s.fail("document %d: %s" % (i + 1, bad))
        angle = measure.skew(s.a.skew_probe, f)
        s.check(abs(angle) <= 0.1, "document %d: text left at %.3f degrees" % (i + 1, angle))
    for g, d in zip(sorted(got), sorted(drawn)):
        s.check(all(w - trim <= v <= w + 1 for v, w in zip(g, d)), "document %dx%d, drawn %dx%d" % (g + d))


# Documents on the glass for the lid table: size and centre in inches, angle in degrees,
# and a look: None (plain), "sky" (the upper part light), "fold" (a crease at the lid's
# level across the middle), "round" (corners rounded as a card's), "patches" (a
# patch at the lid's level at the middle of either side) or "tab" (a tab on the top
# side: the size given is the sheet's with its tab).
LID_DOCS = {
    "one": [((4.0, 3.0), -6.0, (4.2, 5.5), None)],
    "three": [((4.0, 3.0), 5.0, (2.5, 2.3), None), ((3.5, 2.5), -8.0, (6.0, 5.2), None),
              ((3.37, 2.13), 2.0, (3.0, 8.7), None)],
    # The third lies in the bay between the first two, inside the extent of both.
    "bay": [((3.5, 2.5), 3.0, (2.2, 1.8), None), ((3.0, 5.0), -4.0, (6.3, 3.3), None),
            ((3.0, 2.0), 6.0, (2.2, 4.6), None)],
    # Cards in two rows of two: the fourth inside the extent of the first three.
    "grid": [((3.37, 2.13), 5.0, (2.3, 2.0), None), ((3.37, 2.13), -8.0, (6.2, 2.1), None),
             ((3.37, 2.13), 8.0, (2.3, 5.0), None), ((3.37, 2.13), -3.0, (6.2, 5.05), None)],
    "sky": [((6.0, 4.0), 3.0, (4.25, 5.5), "sky")],
    # A card whose corner touches the right side of a photo: one area of marks on a white lid.
    "touching": [((4.0, 3.0), 2.0, (2.2, 3.0), None), ((3.37, 2.13), -20.0, (6.161, 3.076), None)],
    # A receipt (long and narrow), a card and a photo turned 15 degrees either way.
    "tilted": [((1.6, 5.5), 15.0, (1.7, 4.0), None), ((3.37, 2.13), -15.0, (5.6, 1.9), None),
               ((4.0, 3.0), 15.0, (5.4, 6.2), None)],
    "tilted back": [((1.6, 5.5), -15.0, (1.7, 4.0), None), ((3.37, 2.13), 15.0, (5.6, 1.9), None),
                    ((4.0, 3.0), -15.0, (5.4, 6.2), None)],
    # One above the other, edges within 0.5 mm of each other over about 19 mm: one wide area.
    "stacked": [((3.37, 2.13), -1.0, (3.0, 2.0), None), ((4.0, 3.0), 0.5, (3.6, 4.592), None)],
    # Side by side at two angles, the card's left side 0.3 mm over the photo's right
    # side at their deepest point (a card at -3 and at 1.5 degrees beside a straight
    # photo): the touching sides are held to SIDE_BY_SIDE_MM.
    "side by side": [((4.0, 3.0), 0.0, (2.2, 2.5), None), ((3.37, 2.13), -3.0, (5.9266, 2.8), None),
                     ((4.0, 3.0), 0.0, (2.2, 7.5), None), ((3.37, 2.13), 1.5, (5.9005, 7.2), None)],
    # One document each, with what must not part it.
    "guards": [((1.6, 5.5), 15.0, (1.7, 4.0), "fold"), ((3.37, 2.13), -15.0, (5.6, 1.9), "round"),
               ((4.0, 3.0), 15.0, (5.4, 6.2), "patches")],
    # An index divider (a tab on its top side) and a receipt with a stub at its top:
    # each one sheet with two notches in its outline.
    "tabbed": [((4.0, 3.0), 4.0, (2.6, 2.6), "tab"), ((1.6, 4.5), -7.0, (6.3, 5.5), "tab")],
    "none": [],
}
SKY_LEVEL = 130  # a light sky over the upper 40 % of a photo
# Lid level, document and frame-line levels: dark photos on a white lid, paper on a gray or dark one.
LIDS = {"white": (243, 40, 200), "gray": (128, 235, 60), "dark": (pages.BACKING, 235, 60)}
FRAME_MM = 5.0  # the frame line's distance from the document's edges
FRAME_PX = 3  # its width at 150 dpi
# The touching sides of the "side by side" documents: their own edges, not the line they
# were cut apart along (that lay 0.85 to 1.2 mm off); every side on a white lid comes
# back within about 0.3 mm.
SIDE_BY_SIDE_MM = 0.5


CARD_RADIUS_MM = 3.18  # a card's rounded corners
FOLD_PX = 2  # a crease's width at 150 dpi
PATCH_MM = 4.0  # a side patch's radius, inside the frame line
TAB_SHARE = (0.35, 0.75)  # a tab's stretch of the top side, as shares of its width
TAB_IN = 0.6  # the tab's height, inches (of the sheet's size given)


def lid_document(w, h, doc, line, lid, dpi, look):
    """A plain document with a frame line FRAME_MM inside its edges (the cut-out's truth)
    and the mask of its shape; with a sky its upper part is light and it has no frame."""
    im = Image.new("L", (w, h), doc)
    mask = Image.new("L", (w, h), 255)
    d = ImageDraw.Draw(im)
    if look == "sky":
        d.rectangle((0, 0, w - 1, int(0.4 * h)), fill=SKY_LEVEL)
        return im, None, mask
    if look == "tab":  # the lid beside the tab; its box the sheet's with the tab
        tab = int(TAB_IN * dpi)
        mask = Image.new("L", (w, h), 255)
        ImageDraw.Draw(mask).rectangle((0, 0, int(TAB_SHARE[0] * w) - 1, tab - 1), fill=0)
        ImageDraw.Draw(mask).rectangle((int(TAB_SHARE[1] * w), 0, w - 1, tab - 1), fill=0)
        return im, None, mask
    if look == "fold":
        d.rectangle((0, h // 2, w - 1, h // 2 + FOLD_PX - 1), fill=lid)
    r0 = int(round(FRAME_MM / 25.4 * dpi - FRAME_PX / 2.0))
    for k in range(FRAME_PX):
        d.rectangle((r0 + k, r0 + k, w - 1 - r0 - k, h - 1 - r0 - k), outline=line)
    if look == "round":
        mask = Image.new("L", (w, h), 0)
        ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), int(round(CARD_RADIUS_MM / 25.4 * dpi)), fill=255)
    elif look == "patches":
        r = PATCH_MM / 25.4 * dpi
        for x in (0, w - 1):
            d.ellipse((x - r, h / 2.0 - r, x + r, h / 2.0 + r), fill=lid)
    return im, r0 + FRAME_PX / 2.0, mask


def case_flatbed_lids(s):
    """Documents on white, gray and dark lids, cropped one or several at a time as the
    background setting and the device say: each page one document, its box within 1.5 mm
    and its angle within 0.15 degree (receipts, cards and photos up to 15 degrees either
    way); a single crop of several documents is one page as on a dark lid; an empty glass
    comes back whole, and says so. On a white lid a document in the bay between two
    others, the fourth of two rows of cards, a photo with a light sky and a photo and a
    card that touch come back whole and separate too; a card and a photo laid one above
    the other come back apart, a card laid against a photo at another angle comes back
    with its own touching side (within 0.5 mm) and so does the photo, and a folded
    receipt, a card with rounded corners and a photo with patches at its sides each come
    back whole, and so does an index divider or a receipt with a tab."""
    dpi = 150
    w, h = 1275, 1754  # the window of the glass at 150 dpi
    box_mm = 1.5
    # lid drawn, lid the device reports, background setting, documents, multi-crop
    rows = [
        ("dark", pages.BACKING, "Automatic", "three", False),  # the single crop's reference
        ("white", 243, "Automatic", "three", True),
        ("white", 243, "Automatic", "three", False),
        ("white", 243, "Automatic", "one", True),
        ("white", 243, "Automatic", "one", False),
        ("white", pages.BACKING, "White Background", "one", False),
        ("gray", 128, "Automatic", "three", True),
        ("gray", 128, "Automatic", "one", False),
        ("dark", pages.BACKING, "Automatic", "three", True),
        ("dark", pages.BACKING, "Automatic", "one", False),
        ("dark", 243, "Black Background", "three", True),
        ("white", 243, "Automatic", "bay", True),
        ("white", 243, "Automatic", "grid", True),
        ("white", 243, "Automatic", "sky", True),
        ("white", 243, "Automatic", "touching", True),
        ("white", 243, "Automatic", "tilted", True),
        ("dark", pages.BACKING, "Automatic", "tilted", True),
        ("dark", pages.BACKING, "Automatic", "tilted back", True),
        ("gray", 128, "Automatic", "tilted back", True),
        ("gray", 128, "Automatic", "stacked", True),
        ("white", 243, "Automatic", "side by side", True),
        ("white", 243, "Automatic", "guards", True),
        ("dark", pages.BACKING, "Automatic", "guards", True),
        ("white", 243, "Automatic", "tabbed", True),
        ("dark", pages.BACKING, "Automatic", "tabbed", True),
        ("white", 243, "Automatic", "none", False),
    ]
    mm = dpi / 25.4
    together = {}  # documents -> the page size of their single crop on a dark lid
    for n, (lid, device, setting, docs, multi) in enumerate(rows):
        label = "%s lid (device %d, %s), %s document(s), %s" % (lid, device, setting, docs,
                                                               "multi-crop" if multi else "crop")
        lid_level, doc_level, line_level = LIDS[lid]
        bed = Image.new("L", (w, h), lid_level)
        drawn = []
        framed = []
        for i, ((dw, dh), angle, (cx, cy), look) in enumerate(LID_DOCS[docs]):
            im, centre, shape = lid_document(int(dw * dpi), int(dh * dpi), doc_level, line_level, lid_level, dpi, look)
            framed.append(centre)
            mask = shape.rotate(angle, resample=Image.BICUBIC, expand=True)
            turned = im.rotate(angle, resample=Image.BICUBIC, expand=True)
            bed.paste(turned, (int(round(cx * dpi - turned.size[0] / 2.0)), int(round(cy * dpi - turned.size[1] / 2.0))),
                      mask)
            drawn.append(im.size)
        glass = s.path("glass%d.pgm" % n)
        pages.write_pnm(glass, pages.to_array(bed, 70 + n, single=True))
        scn = s.path("scanner%d.scn" % n)
        with open(scn, "w") as f:
            f.write(FLATBED + lid_report(device) + "log %s\nflatbed file:%s\n" % (s.log, glass))
        r, out = s.scan(scn, ["--source", "Flatbed", "--mode", "Gray", "--resolution", str(dpi),
                              "--autocropdeskew=yes", "--flatbed-multi-crop=" + ("yes" if multi else "no"),
                              "--bg-setting", setting, "-x", "215.9", "-y", "296.9"], tag="p%d" % n, debug=1)
        if not s.check(r.returncode == 0, "%s: scanimage status %d: %s" % (label, r.returncode, r.stderr[-400:])):
            continue
        if not drawn:
            s.check(len(out) == 1, "%s: %d pages for an empty glass" % (label, len(out)))
            if out:
                page = measure.read_pnm(out[0])
                s.check(page.shape[:2] == (h, w), "%s: page %dx%d, the glass %dx%d" %
                        (label, page.shape[1], page.shape[0], w, h))
            s.check("no document found on the glass" in r.stderr, "%s: no line says nothing was found" % label)
            continue
        want = len(drawn) if multi else 1
        s.check(len(out) == want, "%s: %d pages, %d wanted" % (label, len(out), want))
        if not multi and len(drawn) > 1:
            # One box around them all, as the dark lid gives it; on a white lid it may
            # reach farther, where the dark lid's box cuts a corner the glass shows.
            if out:
                size = measure.read_pnm(out[0]).shape[:2]
                ref = together.setdefault(docs, size) if lid == "dark" else together.get(docs)
                s.check(ref is not None and size != (h, w) and all(
                    -3.0 * mm <= size[k] - ref[k] <= (10.0 if lid == "white" else 3.0) * mm for k in (0, 1)),
                        "%s: page %dx%d, on a dark lid %s" %
                        (label, size[1], size[0], "%dx%d" % ref[::-1] if ref else "not scanned"))
            continue
        seen = set()
        for k, f in enumerate(out):
            page = measure.read_pnm(f)
            ph, pw = page.shape[:2]
            # The drawn document of the nearest size.
            i = min(range(len(drawn)), key=lambda j: abs(drawn[j][0] - pw) + abs(drawn[j][1] - ph) + 9 * (j in seen))
            if not s.check(i not in seen, "%s: page %d is document %d again" % (label, k + 1, i + 1)):
                continue
            seen.add(i)
            dw, dh = drawn[i]
            if not s.check(abs(pw - dw) <= 3.0 * mm and abs(ph - dh) <= 3.0 * mm,
                           "%s: page %d is %dx%d, the nearest document %dx%d" % (label, k + 1, pw, ph, dw, dh)):
                continue
            centre = framed[i]
            if centre is None:  # a sky's or a tab's document: its size alone
                continue
            sides = measure.frame_sides(page, centre, line_level > doc_level, 3.0 * mm)
            side_mm = SIDE_BY_SIDE_MM if docs == "side by side" else box_mm
            angles = []
            for side, v in sides.items():
                if not s.check(v is not None, "%s: document %d: no frame line at its %s" % (label, i + 1, side)):
                    continue
                off = (v[0] - centre) / mm
                s.check(abs(off) <= side_mm, "%s: document %d (page %dx%d): %s side %.2f mm off" %
                        (label, i + 1, pw, ph, side, off))
                angles.append(v[1])
            if len(angles) == 4:
                a = sum(angles) / 4.0
                s.check(abs(a) <= 0.15, "%s: document %d left at %.3f degrees" % (label, i + 1, a))


def emulator_log(path):
    """The image-process blocks the scanner received and its last window (pixels, lines)."""
    blocks, window = [], None
    with open(path) as f:
        for line in f:
            out = re.search(r" out=([0-9a-f]+)", line)
            if not out:
                continue
            data = bytes.fromhex(out.group(1))
            if " op=send " in line and " type=152 " in line:
                blocks.append(data)
            elif " op=window " in line and len(data) >= 35:
                window = (int.from_bytes(data[27:31], "big"), int.from_bytes(data[31:35], "big"))
    return blocks, window


def case_device_crop(s):
    """A scanner that crops and deskews itself (inquiry byte 100): at 300 dpi and less it
    is asked to, and the page is its upright document; above 300 dpi and with long paper
    the backend crops. Either way the document comes out straight and at its size."""
    runs = [(150, []), (300, []), (400, []), (150, ["--long-paper-scan=yes"])]
    for i, (dpi, extra) in enumerate(runs):
        label = "%d dpi%s" % (dpi, " long paper" if extra else "")
        log = s.path("emu%d.log" % i)
        scn = s.path("scanner%d.scn" % i)
        with open(scn, "w") as f:
            f.write(FEEDER + "inquiry 100 0x0A\nlog %s\nsheet front=skew:5 height=%g\n" % (log, PAGE_IN))
        r, out = s.scan(scn, ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi),
                              "--autocropdeskew=yes"] + extra, tag="p%d" % i)
        s.check(r.returncode == 0, "%s: scanimage status %d: %s" % (label, r.returncode, r.stderr[-400:]))
        s.check(len(out) == 1, "%s: %d pages for one sheet" % (label, len(out)))
        blocks, window = emulator_log(log)
        # Byte 16 of the block: crop and deskew; a job start's reset block is all zero there.
        by_device = any(len(b) == 68 and b[16] == 3 for b in blocks)
        s.check(by_device == (dpi <= 300 and not extra),
                "%s: the scanner was%s asked to crop" % (label, "" if by_device else " not"))
        if not out or window is None:
            continue
        page = measure.read_pnm(out[0])
        h, w = page.shape[:2]
        # The emulator's skew document covers 0.7 of the window each way.
        want = (0.7 * window[0], 0.7 * min(window[1], PAGE_IN * dpi))
        slack = 2.0 / 25.4 * dpi
        s.check(abs(w - want[0]) <= slack and abs(h - want[1]) <= slack,
                "%s: page %dx%d, the document %.0fx%.0f (2 mm either way)" % (label, w, h, want[0], want[1]))
        try:
            angle = measure.skew(s.a.skew_probe, out[0])
            s.check(abs(angle) <= 0.2, "%s: text left at %.3f degrees" % (label, angle))
        except RuntimeError as e:
            s.fail("%s: %s" % (label, e))
        if by_device:
            for bad in measure.dark_edges(page):
                s.fail("%s: %s" % (label, bad))


def case_page_count_single(s):
    """One page asked of a 20-sheet stack, at the default resolution: at most one sheet
    beyond it leaves the feeder (a fed sheet not delivered must be scanned again). How far
    a faulty read-ahead runs depends on timing: three runs, each must hold."""
    dpi = 300
    f = s.sheet_file("text", s.text_sheet(dpi, 60), dpi, 1.0, 60)[0]
    scn = s.scenario(FEEDER, [(f, None)] * 20)
    for run in range(3):
        if os.path.exists(s.log):
            os.remove(s.log)
        r, out = s.scan(scn, ["--source", "ADF Front"], batch=False, tag="run%d" % run)
        s.check(r.returncode == 0, "run %d: scanimage status %d: %s" % (run + 1, r.returncode, r.stderr[-400:]))
        s.check(len(out) == 1, "run %d: %d pages written" % (run + 1, len(out)))
        fed = s.sheets_fed()
        s.check(fed - len(out) <= 1, "run %d: %d sheets fed for %d page delivered" % (run + 1, fed, len(out)))


def case_page_count_batch(s):
    """A batch of a 20-sheet stack: 20 pages, every sheet fed once."""
    dpi = 150
    files = [s.sheet_file("t%d" % i, s.text_sheet(dpi, 70 + i % 4), dpi, 0.0, 70 + i % 4)[0] for i in range(4)]
    scn = s.scenario(FEEDER, [(files[i % 4], None) for i in range(20)])
    r, out = s.scan(scn, ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi)])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(s.sheets_fed() == 20, "%d sheets fed of 20" % s.sheets_fed())
    s.check(len(out) == 20, "%d pages for 20 sheets" % len(out))
    for i, f in enumerate(out):
        best, _ = s.identify(f, files)
        s.check(best == i % 4, "page %d is not sheet %d" % (i + 1, i + 1))


def case_default_device(s):
    """A new user's first try: the emulated scanner as it comes, listed and scanned with
    scanimage's defaults."""
    r = subprocess.run([s.a.scanimage, "-L"], env=s.env(None), capture_output=True, text=True, timeout=HANG_SECONDS)
    s.check(("`%s'" % DEVICE) in r.stdout, "scanimage -L: %s %s" % (r.stdout.strip(), r.stderr[-300:]))
    r, out = s.scan(None, ["--resolution", "150"])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(len(out) >= 1, "no page from the default scanner")
    s.check(len(out) <= 2 * max(1, s.sheets_fed()), "%d pages from %d sheets" % (len(out), s.sheets_fed()))


# python3-sane's view of the open scanner: whether the area options are active, the
# parameters before a scan, then the scan's own size.
AREA_PROBE = """
import sys, sane
sane.init()
dev = sane.open(sys.argv[1])
dev.source = "ADF Front"
dev.mode = "Gray"
dev.resolution = 150
for opt in sys.argv[2:]:
    key, value = opt.split("=")
    setattr(dev, key, float(value) if key.startswith(("tl_", "br_")) else int(value))
active = all(dev[k].is_active() for k in ("tl_x", "tl_y", "br_x", "br_y"))
_, _, (w, h), _, _ = dev.get_parameters()
img = dev.scan()
print(int(active), w, h, img.size[0], img.size[1])
"""


def case_scan_area(s):
    """A scan area at 150 dpi. The crop (on by default) scans the feeder's whole width and
    ignores an area, so the area options are inactive under it and the parameters before
    the scan promise no length; with crop off the page is the area."""
    dpi = 150
    front, _ = s.sheet_file("front", s.text_sheet(dpi, 5), dpi, 3.0, 5)
    scn = s.scenario(FEEDER, [(front, None)])
    base = ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi)]
    area_mm = (10, 10, 100, 150)  # left, top, width, height
    area = ["-l", "10", "-t", "10", "-x", "100", "-y", "150"]
    want = (int(area_mm[2] * dpi / 25.4), int(area_mm[3] * dpi / 25.4))
    r, files = s.scan(scn, base + ["--autocropdeskew=no"] + area, batch=False, tag="area")
    s.check(r.returncode == 0 and len(files) == 1, "area scan: status %d: %s" % (r.returncode, r.stderr[-300:]))
    if files:
        got = Image.open(files[0]).size
        s.check(got == want, "area scan is %dx%d, the area %dx%d" % (got + want))
    cases = [  # options set through python3-sane, active, parameters' lines
        ([], False, -1),
        (["autocropdeskew=0", "tl_x=10", "tl_y=10", "br_x=110", "br_y=160"], True, want[1]),
    ]
    for opts, active, lines in cases:
        r = subprocess.run(["/usr/bin/python3", "-c", AREA_PROBE, DEVICE] + opts, env=s.env(scn),
                           capture_output=True, text=True, timeout=HANG_SECONDS)
        if not s.check(r.returncode == 0, "python3-sane %s: %s" % (opts, r.stderr[-300:])):
            continue
        a, w, h, iw, ih = (int(v) for v in r.stdout.split())
        s.check(a == int(active), "%s: area options active %d" % (opts, a))
        s.check(h == lines, "%s: parameters before the scan give %d lines, want %d" % (opts, h, lines))
        s.check(iw <= w, "%s: the page is %d wide, the parameters promised %d" % (opts, iw, w))
        if active:
            s.check((iw, ih) == want, "%s: page %dx%d, the area %dx%d" % ((opts, iw, ih) + want))


AREA_LINE = re.compile(r"^    -([ltxy]) .*$", re.M)
WINDOW_LONG_PAPER = 0x10  # byte 63 of the scan window


def case_long_paper_glass(s):
    """A scanner with a glass and a feeder opens with the glass as its source. Long paper
    is the feeder's: on the glass it is not offered (scanimage refuses it as read-only), and
    long paper chosen on the feeder and kept is not scanned from the glass: the page is
    the glass's. Under the crop the four area options are inactive together."""
    dpi = 75
    glass_px = (int(215.9 * dpi / 25.4) + 1, int(297.0 * dpi / 25.4) + 1)  # the glass at 75 dpi, at most
    glass = s.path("glass.pgm")
    pages.write_pnm(glass, np.full((glass_px[1], glass_px[0]), 220, np.uint8))
    scn = s.path("scanner.scn")
    with open(scn, "w") as f:
        f.write(s.flatbed_device(30) + "log %s\nflatbed file:%s\n" % (s.log, glass))
    base = ["--mode", "Gray", "--resolution", str(dpi)]
    code, listing, err = option_listing(s, scn, [])
    s.check(code == 0, "scanimage -A: status %d: %s" % (code, err[-300:]))
    s.check(re.search(r"^    --source \S+.*\[Flatbed\]$", listing, re.M) is not None, "the glass is not the source at open")
    long_line = re.search(r"^    --long-paper-scan.*$", listing, re.M)
    s.check(long_line is not None and long_line.group(0).endswith("[read-only]"),
            "on the glass at open: %s" % (long_line.group(0).strip() if long_line else "no long-paper-scan"))
    runs = [  # options, refused as read-only (else scanned)
        (["--long-paper-scan=yes"], True),
        (["--source", "ADF Front", "--long-paper-scan=yes", "--source", "Flatbed"], False),
    ]
    for n, (opts, refused) in enumerate(runs):
        label = " ".join(opts)
        r, out = s.scan(scn, base + opts, batch=False, tag="lp%d" % n)
        if refused:
            s.check(r.returncode != 0 and "readonly option long-paper-scan" in r.stderr and not out,
                    "%s: status %d, %d pages: %s" % (label, r.returncode, len(out), r.stderr[-300:]))
            continue
        if not s.check(r.returncode == 0 and len(out) == 1, "%s: status %d, %d pages: %s" %
                       (label, r.returncode, len(out), r.stderr[-300:])):
            continue
        h, w = measure.read_pnm(out[0]).shape[:2]
        s.check(w <= glass_px[0] and h <= glass_px[1], "%s: page %dx%d, the glass %dx%d" % ((label, w, h) + glass_px))
        with open(s.log) as f:
            windows = re.findall(r" op=window .* out=([0-9a-f]+)", f.read())
        long_bit = bool(bytes.fromhex(windows[-1])[63] & WINDOW_LONG_PAPER) if windows else None
        s.check(long_bit is False, "%s: the glass's window asks for long paper: %s" % (label, long_bit))
    # The area's four options: all inactive under the crop, all active without it.
    for crop, inactive in (("yes", True), ("no", False)):
        code, listing, err = option_listing(s, scn, ["--autocropdeskew=" + crop])
        lines = AREA_LINE.findall(listing)
        marked = sorted(m for m in "ltxy" if re.search(r"^    -%s .*\[inactive\]$" % m, listing, re.M))
        s.check(code == 0 and sorted(lines) == sorted("ltxy") and marked == (sorted("ltxy") if inactive else []),
                "crop %s: area options %s, inactive %s" % (crop, lines, marked))


NET_DEVICE = "norvex_qz58:netscan:3A5C:2ECD"
LIST_TIMEOUT_S = 300  # a listing takes a few seconds; a reader that hangs fails here
LIST_MEMORY_BYTES = 2 << 30  # a reader that grows without end fails here, not the machine


def start_link_scanner(s, home):
    """The emulated network scanner, writing home/Documents/XRL/XRL.json; returns the
    process and the file's text."""
    port_file = s.path("link.port")
    if os.path.exists(port_file):
        os.remove(port_file)
    proc = subprocess.Popen([s.a.emulator, "--home", home, "--port-file", port_file, "--idle-timeout",
                             str(HANG_SECONDS)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + HANG_SECONDS  # it writes the file once it listens
    while not os.path.exists(port_file) and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    with open(os.path.join(home, "Documents", "XRL", "XRL.json"), "rb") as f:
        return proc, f.read()


def list_devices(s, home):
    """scanimage -L with the backend's level-1 debug lines, within the time and memory
    bounds; returns the listed device names and standard error, or None when it hung."""
    env = s.env(s.scenario(FEEDER, []))
    env.update({"HOME": home, "SANE_DEBUG_NORVEX_QZ58": "1"})

    def bounded():
        resource.setrlimit(resource.RLIMIT_AS, (LIST_MEMORY_BYTES, LIST_MEMORY_BYTES))

    try:
        r = subprocess.run([s.a.scanimage, "-L"], env=env, capture_output=True, text=True, errors="replace",
                           timeout=LIST_TIMEOUT_S, preexec_fn=bounded)
    except subprocess.TimeoutExpired:
        return None, ""
    return re.findall(r"device `([^']+)'", r.stdout), r.stderr


def hostile_fifo(path, text):
    os.mkfifo(path, 0o600)


def hostile_dev_zero(path, text):
    os.symlink("/dev/zero", path)


def hostile_oversized(path, text):
    # 300 MB of one line (a hole, cheap to make) before the real text.
    with open(path, "wb") as f:
        f.truncate(300 << 20)
        f.seek(300 << 20)
        f.write(text)


def hostile_bom(path, text):
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf" + text)


def hostile_cut(path, text):
    with open(path, "wb") as f:
        f.write(text[:text.rindex(b'"IpAddr"')])


def case_hostile_files(s):
    """What a careless or hostile user leaves where the backend reads its device list or
    the network scanner's file: a pipe, a link to /dev/zero, a 300 MB line, a byte-order
    mark, a file cut short. Each listing ends within its bounds, offers what the file
    allows, and names a refused file with its reason at debug level 1."""
    usb = DEVICE
    rows = [
        # file, maker, devices listed, reason named (None: nothing refused)
        ("device list", hostile_fifo, [], "it is not a regular file"),
        ("device list", hostile_dev_zero, [], "it is not a regular file"),
        ("device list", hostile_oversized, [], "it is larger than"),
        ("scan-link file", hostile_fifo, [usb], "it is not a regular file"),
        ("scan-link file", hostile_dev_zero, [usb], "it is not a regular file"),
        ("scan-link file", hostile_oversized, [usb], "it is larger than"),
        ("scan-link file", hostile_bom, [usb, NET_DEVICE], None),
        ("scan-link file", hostile_cut, [usb], "it is no complete JSON object"),
    ]
    device_list = os.path.join(s.cfg, "DeviceList_norvex_qz58.conf")
    with open(device_list, "rb") as f:
        list_text = f.read()
    for n, (which, make, want, reason) in enumerate(rows):
        label = "%s: %s" % (which, make.__name__[len("hostile_"):])
        home = s.path("home%d" % n)
        os.makedirs(os.path.join(home, "Documents", "XRL"))
        link, xrl_text = start_link_scanner(s, home)
        try:
            path = device_list if which == "device list" else os.path.join(home, "Documents", "XRL", "XRL.json")
            os.remove(path)
            make(path, list_text if which == "device list" else xrl_text)
            names, err = list_devices(s, home)
        finally:
            link.kill()
            link.wait()
            if which == "device list":
                os.remove(device_list)
                with open(device_list, "wb") as f:
                    f.write(list_text)
        if names is None:
            s.fail("%s: scanimage -L still runs after %d s" % (label, LIST_TIMEOUT_S))
            continue
        s.check(names == want, "%s: listed %s, not %s" % (label, names, want))
        if reason:
            named = [line for line in err.splitlines() if path in line and reason in line]
            s.check(named, "%s: no debug line names %s with \"%s\": %s" % (label, path, reason, err[-400:]))
    hostile_written_files(s)


# Every file a scan writes in the user's home: the backend's job logs and the image
# library's log in its debug folder.
WRITTEN_FILES = ["MultiFeed_norvex_qz58.log", "PatchCode_norvex_qz58.log", "BlankPage_norvex_qz58.log",
                 "Additional_Scan_Result.log", os.path.join("PM_LOG", "DebugLog.Log")]
JOB_LOGS = WRITTEN_FILES[:4]  # the backend names each refused one at debug level 1
OTHER_TEXT = b"the user's other file\n"


def plant_fifo(path, other):
    os.mkfifo(path, 0o600)


def plant_hard_link(path, other):
    os.link(other, path)


def debug_folder_link(home):
    """PM_LOG a link to another folder of the user's; returns the folder to stay empty."""
    elsewhere = os.path.join(home, "elsewhere")
    os.makedirs(elsewhere, mode=0o700)
    os.symlink(elsewhere, os.path.join(home, "PM_LOG"))
    return elsewhere


def debug_folder_foreign(home):
    """PM_LOG another user's folder that anyone may write, as a hostile user leaves it."""
    folder = os.path.join(home, "PM_LOG")
    os.makedirs(folder)
    os.chmod(folder, 0o777)
    os.chown(folder, 65534, 65534)
    return folder


def scan_with_debug(s, scn, home, tag):
    """One gray sheet with the patch-code log and the library's debug files on (the
    emulated scanner senses no multi-feed); None when the scan still runs after HANG_SECONDS."""
    env = s.env(scn)
    env.update({"HOME": home, "SANE_DEBUG_NORVEX_QZ58": "1"})
    cmd = [s.a.scanimage, "-d", DEVICE, "--format=pnm", "--source", "ADF Front", "--mode", "Gray",
           "--resolution", "100", "--patch-code-detection=yes",
           "-o", s.path(tag + ".pnm")]
    try:
        return subprocess.run(cmd, env=env, capture_output=True, text=True, errors="replace", timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        return None


def hostile_written_files(s):
    """A FIFO or a hard link to another of the user's files at every file a scan writes,
    and a debug folder that is a link or another user's open folder: the scan finishes,
    what stands there is left as it was, and the backend names each refused job log."""
    dpi = 100
    front, _ = s.sheet_file("written", s.text_sheet(dpi, 7), dpi, 0.0, 7)
    scn = s.scenario(FEEDER, [(front, None)], name="written")
    for plant, reason in ((plant_fifo, "it is not a regular file"), (plant_hard_link, " links")):
        label = plant.__name__[len("plant_"):]
        home = s.path("written-" + label)
        os.makedirs(os.path.join(home, "PM_LOG"), mode=0o700)
        other = os.path.join(home, "other.txt")
        with open(other, "wb") as f:
            f.write(OTHER_TEXT)
        planted = [os.path.join(home, name) for name in WRITTEN_FILES]
        for path in planted:
            plant(path, other)
        before = [os.lstat(p) for p in planted]
        r = scan_with_debug(s, scn, home, label)
        if r is None:
            s.fail("%s: the scan still runs after %d s" % (label, HANG_SECONDS))
            continue
        s.check(r.returncode == 0, "%s: scanimage status %d: %s" % (label, r.returncode, r.stderr[-300:]))
        with open(other, "rb") as f:
            s.check(f.read() == OTHER_TEXT, "%s: the linked file was changed" % label)
        for path, was in zip(planted, before):
            now = os.lstat(path)
            s.check((now.st_ino, now.st_mode, now.st_size) == (was.st_ino, was.st_mode, was.st_size),
                    "%s: %s was changed" % (label, path))
        for name in JOB_LOGS[1:]:  # the multi-feed log only on a scanner that senses them
            path = os.path.join(home, name)
            named = [line for line in r.stderr.splitlines() if path in line and reason in line]
            s.check(named, "%s: no debug line names %s with \"%s\"" % (label, path, reason))
    folders = [debug_folder_link] + ([debug_folder_foreign] if os.geteuid() == 0 else [])
    for place in folders:
        label = place.__name__
        home = s.path(label)
        os.makedirs(home, mode=0o700)
        target = place(home)
        r = scan_with_debug(s, scn, home, label)
        if r is None:
            s.fail("%s: the scan still runs after %d s" % (label, HANG_SECONDS))
            continue
        s.check(r.returncode == 0, "%s: scanimage status %d: %s" % (label, r.returncode, r.stderr[-300:]))
        s.check(os.listdir(target) == [], "%s: the library wrote %s there" % (label, os.listdir(target)[:3]))


def case_busy_listing(s):
    """The network scanner while another program holds it (a front-end has it open):
    scanimage -L still lists it, a second open answers Device busy, and once the other
    program lets go it opens again."""
    home = s.path("home-net")
    os.makedirs(os.path.join(home, "Documents", "XRL"))
    link, _ = start_link_scanner(s, home)
    # The USB stand-in's scanner has a serial number of its own, so that the driver
    # cannot take it for the network scanner.
    env = s.env(s.scenario(FEEDER, []))
    env["HOME"] = home
    holder = None
    try:
        holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLD_OPEN, NET_DEVICE], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready = holder.stdout.readline().strip()
        if not s.check(ready == "open", "the other program could not open the scanner: %s" % ready):
            return
        r = subprocess.run([s.a.scanimage, "-L"], env=env, capture_output=True, text=True, timeout=HANG_SECONDS)
        s.check(NET_DEVICE in re.findall(r"device `([^']+)'", r.stdout),
                "scanimage -L while another program holds the scanner: %s %s" % (r.stdout.strip(), r.stderr[-300:]))
        r = subprocess.run([s.a.scanimage, "-d", NET_DEVICE, "-A"], env=env, capture_output=True, text=True,
                           timeout=HANG_SECONDS)
        s.check(r.returncode != 0 and "Device busy" in r.stderr, "second open: status %d: %s" %
                (r.returncode, r.stderr[-300:]))
        holder.stdin.close()
        holder.wait(timeout=HANG_SECONDS)
        holder = None
        r = subprocess.run([s.a.scanimage, "-d", NET_DEVICE, "-A"], env=env, capture_output=True, text=True,
                           timeout=HANG_SECONDS)
        s.check(r.returncode == 0, "open once the other program closed it: %s" % r.stderr[-300:])
    finally:
        if holder:
            holder.kill()
            holder.wait()
        link.kill()
        link.wait()


# Another front-end that has the scanner open until its standard input closes.
HOLD_OPEN = """
import sys, sane
sane.init()
dev = sane.open(sys.argv[1])
print("open", flush=True)
sys.stdin.read()
dev.close()
"""


def option_listing(s, scn, options):
    """scanimage -A after the options: the exit status, the listing and standard error."""
    r = subprocess.run([s.a.scanimage, "-d", DEVICE] + options + ["-A"], env=s.env(scn), capture_output=True,
                       text=True, timeout=HANG_SECONDS)
    # The cache's memory range follows the machine's free memory.
    out = "\n".join(line for line in r.stdout.splitlines() if "--cachemode-value" not in line)
    return r.returncode, out, r.stderr


# A setting named before the option that makes it apply, and after it: both orders are
# accepted and leave the same options (the value kept).
ORDER_PAIRS = [
    # setting, its switch, the listing's line that shows the setting kept
    (["--blank-page-threshold", "30"], ["--blank-page-removal=yes"], "--blank-page-threshold 0..100% (in steps of 1) [30]"),
    (["--blank-page-removal-mode", "Image Size"], ["--blank-page-removal=yes"], "[Image Size]"),
    (["--color-dropout", "Red"], ["--mode", "Gray"], "--color-dropout No color dropout|Red|Green|Blue|Custom|Auto [Red]"),
    (["--gray_doc_type", "Photo"], ["--mode", "Gray"], "--gray_doc_type Document|Photo|Normal [Photo]"),
    (["--binarization", "Diffusion"], ["--mode", "Lineart"], "[Diffusion]"),
    (["--color-match-type", "None"], ["--mode", "Gray", "--mode", "Color"], "[None]"),
    (["--flip-side-rotation", "Fanfold"], ["--source", "ADF Duplex"], "--flip-side-rotation Book|Fanfold [Fanfold]"),
]


def case_option_order(s):
    """Each setting of ORDER_PAIRS before and after its switch (scanimage -A after them):
    both command lines are accepted and list the same options, the setting kept."""
    scn = s.scenario(FEEDER, [])
    for setting, switch, shown in ORDER_PAIRS:
        label = " ".join(setting + switch)
        before = option_listing(s, scn, setting + switch)
        after = option_listing(s, scn, switch + setting)
        for (code, out, err), order in ((before, "setting first"), (after, "switch first")):
            s.check(code == 0, "%s (%s): status %d: %s" % (label, order, code, err.strip()[-300:]))
            s.check(shown in out, "%s (%s): no line with %r" % (label, order, shown))
        s.check(before[1] == after[1], "%s: the options differ by the order" % label)


def case_preview(s):
    """--preview=yes with the defaults (colour, 300 dpi, crop on): a quick look, one page
    at 75 dpi of the whole feeder window, neither cropped nor turned; the second sheet
    stays in the feeder."""
    scn = s.path("preview.scn")
    with open(scn, "w") as f:
        f.write(FEEDER + "log %s\n" % s.log + "sheet front=skew:4 height=6\n" * 2)
    r, out = s.scan(scn, ["--source", "ADF Front", "--preview=yes"])
    s.check(r.returncode == 0, "scanimage status %d: %s" % (r.returncode, r.stderr[-400:]))
    s.check(len(out) == 1, "%d pages for a preview" % len(out))
    s.check(s.sheets_fed() == 1, "%d sheets fed for a preview" % s.sheets_fed())
    if not out:
        return
    page = measure.read_pnm(out[0])
    h, w = page.shape[:2]
    window_w = WINDOW_W[100] * 75 // 100
    s.check(abs(w - window_w) <= 8, "preview %d pixels wide, the window at 75 dpi %d" % (w, window_w))
    s.check(abs(h - 6 * 75) <= 8, "preview %d lines, the 6-inch page at 75 dpi %d" % (h, 6 * 75))
    # Not cropped: the dark backing around the turned document is in the page.
    g = measure.gray(page)
    s.check(float(np.mean(g[:, :8])) < 100, "the left edge is light (%.0f): the preview was cropped" %
            float(np.mean(g[:, :8])))


# The README's python3-sane lines, run as written against a duplex stack.
def case_python_duplex(s):
    """Three two-sided sheets scanned with the README's python3-sane lines: six pages.
    python3-sane's scan() cancels after each frame, which ends the job and drops the
    rear side; the README shows the way that gets every side."""
    block = "\n".join(section_block(s.a.readme, "Scanning", "import sane"))
    code = block[block.index("import sane"):block.rindex("EOF")]
    code = code.replace("norvex_qz58:netscan:3A5C:2ECD", DEVICE)
    sheets = [("flat:%d" % (60 + 40 * i), "flat:%d" % (80 + 40 * i)) for i in range(3)]
    scn = s.path("duplex.scn")
    with open(scn, "w") as f:
        f.write(FEEDER + "log %s\n" % s.log)
        for front, rear in sheets:
            f.write("sheet front=%s rear=%s height=3\n" % (front, rear))
    outdir = s.path("py")
    os.makedirs(outdir)
    r = subprocess.run(["/usr/bin/python3", "-c", code], cwd=outdir, env=s.env(scn), capture_output=True, text=True,
                       timeout=HANG_SECONDS)
    s.check(r.returncode == 0, "the README's python lines: status %d: %s" % (r.returncode, r.stderr[-400:]))
    pages_out = sorted(os.listdir(outdir))
    s.check(len(pages_out) == 6, "%d pages for three duplex sheets: %s" % (len(pages_out), pages_out))
    s.check(s.sheets_fed() == 3, "%d sheets fed" % s.sheets_fed())


def complete_pages(files):
    """Pages written whole (a page cut short by a stop is not one the user got)."""
    whole = []
    for f in files:
        try:
            page = measure.read_pnm(f)
        except (ValueError, IndexError):
            continue
        if page.size:
            whole.append(f)
    return whole


def case_cancelled_batch(s):
    """A batch of 8 sheets at the default settings stopped with Ctrl-C at moments drawn
    from a fixed seed: the feeder stops. Fed may be the pages written whole, the page
    the user was getting and one sheet beyond it, no more."""
    dpi = 300
    f = s.sheet_file("text", s.text_sheet(dpi, 80), dpi, 0.0, 80)[0]
    scn = s.scenario(FEEDER, [(f, None)] * 8)
    rnd = np.random.default_rng(81)
    for run, delay in enumerate(rnd.uniform(1.0, 6.0, 4)):
        if os.path.exists(s.log):
            os.remove(s.log)
        outdir = s.path("cancel%d" % run)
        os.makedirs(outdir)
        cmd = [s.a.scanimage, "-d", DEVICE, "--format=pnm", "--source", "ADF Front",
               "--batch=" + os.path.join(outdir, "%d.pnm")]
        proc = subprocess.Popen(cmd, env=s.env(scn), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            proc.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            proc.send_signal(2)  # SIGINT, as Ctrl-C
        try:
            _, err = proc.communicate(timeout=HANG_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            s.fail("run %d: scanimage still running %d s after Ctrl-C" % (run + 1, HANG_SECONDS))
            continue
        files = [os.path.join(outdir, n) for n in os.listdir(outdir)]
        got = len(complete_pages(files))
        fed = s.sheets_fed()
        s.check(fed - got <= 2, "run %d (Ctrl-C after %.1f s): %d sheets fed, %d pages delivered" %
                (run + 1, delay, fed, got))


def case_long_gray_memory(s):
    """A long gray sheet (60 inches at 300 dpi) with crop and deskew: the backend holds the
    raw page once and the crop frees each mask and working plane once read, so
    scanimage's peak memory stays within 2.5 times the raw page (2.2 measured, the same
    as without crop; the copies along the page chain took it past 5 times, the crop's
    masks to 3.5). The page is the emulator's document, 0.7 of the window each way."""
    dpi, inches = 300, 60
    scn = s.path("long.scn")
    with open(scn, "w") as f:
        f.write(FEEDER + "log %s\nsheet front=skew:2 height=%g\n" % (s.log, inches))
    out = s.path("long.pnm")
    code, err, peak = s.scan_peak(scn, ["--source", "ADF Front", "--mode", "Gray", "--resolution", str(dpi),
                                        "--long-paper-scan=yes", "--autocropdeskew=yes"], out)
    s.check(code == 0, "scanimage status %d: %s" % (code, err[-400:]))
    if code != 0:
        return  # the emulator may not have written its log
    with open(s.log) as f:
        sizes = [int(b) for b in re.findall(r"^page sheet=1 side=front bytes=(\d+)", f.read(), re.M)]
    if len(sizes) != 1:
        s.fail("the emulator's log names %d front pages" % len(sizes))
        return
    raw = sizes[0]
    width = WINDOW_W[dpi] - WINDOW_W[dpi] % 8  # the gray window's pixels a line (whole bytes of 8)
    s.check(raw >= 0.99 * width * inches * dpi, "the raw page is %d bytes for %d inches" % (raw, inches))
    bound = 2.5 * raw
    s.check(peak <= bound, "peak memory %.1f MiB for a raw page of %.1f MiB (at most %.1f MiB)" %
            (peak / 2**20, raw / 2**20, bound / 2**20))
    page = measure.read_pnm(out)
    h, w = page.shape[:2]
    want = (0.7 * width, 0.7 * inches * dpi)
    slack = 2.0 / 25.4 * dpi
    s.check(abs(w - want[0]) <= slack and abs(h - want[1]) <= slack,
            "page %dx%d, the document %.0fx%.0f (2 mm either way)" % (w, h, want[0], want[1]))


# The duplex transfer modes through scanimage: the device reports each mode 0-7 and
# sends its sides that way (6 ends every side with end of file), and jams or aborts
# on the third of three sheets. The two sheets before the fault come out whole, in
# feeding order; the fault ends the batch with its own message, and the feeder stops
# at the faulty sheet. Raw gray at 100 dpi: each side is one level, on sheets shorter
# than the window, so that the device ends every page (a page that fills its window
# ends by its count). Without crop the window is an inch square and the backend pads
# the page to it; with crop (read to the device's page end) the page is the sheet.
DUPLEX_DPI = 100
DUPLEX_SHEET_LINES = 80  # of the window's 100
DUPLEX_RAW = ["--gamma-table", "[0]0-[255]255", "--gray_doc_type", "Normal", "-x", "25.41", "-y", "25.41"]
DUPLEX_LEVELS = [(30, 70), (110, 150), (190, 230)]  # front and rear of each sheet
DUPLEX_FAULTS = [  # fault line, what scanimage says
    ("jam", "Document feeder jammed"),
    ("abort", "Operation was canceled"),
]
DUPLEX_ROWS = ([("ADF Duplex", m, False) for m in range(8)] +  # source, mode, crop
               [("ADF Duplex", 6, True), ("ADF Front", 6, False), ("ADF Front", 6, True)])


def duplex_page_level(page, crop):
    """The page's one level, or what is wrong with it. The sheet is shorter than the
    scan area: the page ends with the sheet, no filler behind it."""
    shape = (DUPLEX_SHEET_LINES, WINDOW_W[DUPLEX_DPI] if crop else DUPLEX_DPI)
    levels = np.unique(page)
    if page.shape != shape or len(levels) != 1:
        return "%dx%d page of %d levels" % (page.shape[1], page.shape[0], len(levels))
    return int(levels[0])


def case_duplex_modes(s):
    for n, (source, mode, crop) in enumerate(DUPLEX_ROWS):
        for fault, said in DUPLEX_FAULTS:
            label = "duplex-mode %d, %s, crop %s, %s" % (mode, source, "on" if crop else "off", fault)
            tag = "row%d-%s" % (n, fault)
            s.log = s.path(tag + ".log")
            scn = s.path(tag + ".scn")
            with open(scn, "w") as f:
                f.write(FEEDER + "duplex-mode %d\nlog %s\nfault %s sheet=3\n" % (mode, s.log, fault))
                for front, rear in DUPLEX_LEVELS:
                    f.write("sheet front=flat:%d rear=flat:%d height=%g\n" %
                            (front, rear, DUPLEX_SHEET_LINES / DUPLEX_DPI))
            options = ["--source", source, "--mode", "Gray", "--resolution", str(DUPLEX_DPI),
                       "--autocropdeskew=" + ("yes" if crop else "no")] + DUPLEX_RAW
            r, out = s.scan(scn, options, tag=tag)
            s.check(r.returncode != 0 and said in r.stderr,
                    "%s: scanimage status %d, not \"%s\": %s" % (label, r.returncode, said, r.stderr[-300:]))
            want = [lv for pair in DUPLEX_LEVELS[:2] for lv in (pair if source == "ADF Duplex" else pair[:1])]
            got = [duplex_page_level(measure.read_pnm(f), crop) for f in out]
            s.check(got == want, "%s: pages %s, want %s" % (label, got, want))
            s.check(s.sheets_fed() == 3, "%s: %d sheets fed of 3" % (label, s.sheets_fed()))

# Multi-feed table: (crop, where on sheet 2, stop after it, duplex). Where: "start" (the
# first read of the sheet), "middle" (half its data) or "end" (the page ends with the
# multi-feed). Going on, every sheet's pages come back and the log names sheet 2; with
# stop, the job ends with the jam after the pages of sheet 2 that the device sent
# before it stopped (none when it stopped at once; its front alone in duplex).
MULTIFEED_ROWS = [(crop, where, stop, duplex) for crop in (True, False) for where in ("start", "middle", "end")
                  for stop in (False, True) for duplex in (False, True)]
MULTIFEED_SHEET_IN = (3.0, 2.5)
# The page the feeder reads is its whole window under the crop (14.15 inches at 100 dpi):
# such a page fills the driver's page buffer to the last byte before its end is read.
MULTIFEED_PAGE_IN = 14.15


def multifeed_pages_kept(where, stop, duplex):
    """The pages the scan delivers for three sheets, sheet 2 multi-fed."""
    sides = 2 if duplex else 1
    if not stop:
        return 3 * sides
    return sides + (0 if where == "start" else 1)


def case_multifeed_table(s):
    """Three small sheets, ultrasonic detection on, a multi-feed on sheet 2, through
    scanimage at 100 dpi gray: the pages, the exit status and the multi-feed log."""
    dpi = 100
    sheet_px = (int(MULTIFEED_SHEET_IN[0] * dpi), int(MULTIFEED_SHEET_IN[1] * dpi))
    files = []
    for i in range(3):
        sheet = pages.text_sheet(sheet_px[0], sheet_px[1], dpi, 90 + i)
        files.append(s.sheet_file("mf%d" % i, sheet, dpi, 0.0, 90 + i, page_in=MULTIFEED_PAGE_IN)[0])
    side_bytes = WINDOW_W[dpi] * int(MULTIFEED_PAGE_IN * dpi + 0.5)
    home = s.path("home")
    for n, (crop, where, stop, duplex) in enumerate(MULTIFEED_ROWS):
        label = "crop %s, multi-feed at the %s, %s, %s" % (
            "on" if crop else "off", where, "stop" if stop else "go on", "duplex" if duplex else "front")
        at = {"start": " at=0", "middle": " at=%d" % ((2 if duplex else 1) * side_bytes // 2), "end": ""}[where]
        scn = s.scenario(FEEDER + "inquiry 89 0x5F\nfault multifeed sheet=2%s\n" % at,
                         [(f, f if duplex else None) for f in files], page_in=MULTIFEED_PAGE_IN, name="mf%d" % n)
        for name in os.listdir(home):  # the job logs of the last row
            if os.path.isfile(os.path.join(home, name)):
                os.remove(os.path.join(home, name))
        options = ["--source", "ADF Duplex" if duplex else "ADF Front", "--mode", "Gray", "--resolution", str(dpi),
                   "--ultrasonic", "Enable", "--autocropdeskew=" + ("yes" if crop else "no"),
                   "--stop-scanning-after-multifeed=" + ("yes" if stop else "no")]
        if os.path.exists(s.log):
            os.remove(s.log)
        r, out = s.scan(scn, options, tag="mf%d" % n)
        if crop and not s.window_matches(WINDOW_W[dpi], int(MULTIFEED_PAGE_IN * dpi + 0.5)):
            return
        want = multifeed_pages_kept(where, stop, duplex)
        s.check(len(out) == want, "%s: %d pages, want %d (%s)" % (label, len(out), want, r.stderr[-200:].strip()))
        if stop:
            s.check(r.returncode != 0 and "Document feeder jammed" in r.stderr,
                    "%s: status %d without the jam: %s" % (label, r.returncode, r.stderr[-200:].strip()))
        else:
            s.check(r.returncode == 0, "%s: status %d: %s" % (label, r.returncode, r.stderr[-200:].strip()))
        try:
            with open(os.path.join(home, "MultiFeed_norvex_qz58.log")) as f:
                log = f.read()
        except FileNotFoundError:
            log = ""
        s.check(log == "Multi-Feed Page Number: 2\nMulti-Feed Count: 1\n", "%s: multi-feed log %r" % (label, log))
        if stop or not out:
            continue
        # Each page is its sheet, cropped as the others are (without the crop: the scan area).
        sizes = [Image.open(f).size for f in out]
        for i, (f, size) in enumerate(zip(out, sizes)):
            expect = sheet_px if crop else sizes[0]
            ok = all(abs(g - w) <= 0.05 * dpi + 1 for g, w in zip(size, expect))
            s.check(ok, "%s: page %d is %dx%d, want about %dx%d" % ((label, i + 1) + size + expect))
            if crop and ok:
                best, _ = s.identify(f, files)
                s.check(best == i // (2 if duplex else 1), "%s: page %d is not its sheet" % (label, i + 1))


CASES = {
    "defaults": case_defaults,
    "lineart": case_lineart,
    "tilted-gray": case_tilted_gray,
    "tinted-lineart": case_tinted_lineart,
    "dropout-none": dropout_case(None, form_kept=True),
    "dropout-red": dropout_case("Red", form_kept=False),
    "dropout-green": dropout_case("Green", form_kept=True),
    "dropout-blue": dropout_case("Blue", form_kept=True, ink_kept=False),
    "dropout-custom": dropout_case("Custom", form_kept=False, custom=(215, 40, 40)),
    "dropout-auto": dropout_case("Auto", form_kept=False),
    # Without the colour match the paper stays one flat, not quite white level.
    "dropout-auto-unmatched": dropout_case("Auto", form_kept=False, first=("--color-match-type", "None")),
    # Hairlines the dynamic threshold kept, dashed, at 150 and 200 dpi after a red dropout.
    "dropout-table-red": dropout_table_case("Red", (210, 40, 40), pages.INK_BLUE),
    "dropout-table-green": dropout_table_case("Green", (40, 210, 40), pages.INK_BLUE),
    "dropout-table-blue": dropout_table_case("Blue", (40, 40, 210), INK_BLACK),
    # Bilevel custom dropout once cut the rest by its brightest channel: blank pages.
    "dropout-table-custom": dropout_table_case("Custom", (210, 40, 40), pages.INK_BLUE, custom=(210, 40, 40)),
    "dropout-table-auto": dropout_table_case("Auto", (210, 40, 40), pages.INK_BLUE),
    "blank-removal": case_blank_removal,
    "blank-size": case_blank_size,
    "punch-holes": case_punch_holes,
    "auto-orientation": case_auto_orientation,
    "duplex-batch": case_duplex_batch,
    "duplex-modes": case_duplex_modes,
    "flatbed-multicrop": case_flatbed_multicrop,
    "flatbed-lids": case_flatbed_lids,
    "device-crop": case_device_crop,
    "page-count-single": case_page_count_single,
    "page-count-batch": case_page_count_batch,
    "cancelled-batch": case_cancelled_batch,
    "default-device": case_default_device,
    "long-gray-memory": case_long_gray_memory,
    "scan-area": case_scan_area,
    "long-paper-glass": case_long_paper_glass,
    "hostile-files": case_hostile_files,
    "busy-listing": case_busy_listing,
    "option-order": case_option_order,
    "preview": case_preview,
    "python-duplex": case_python_duplex,
    "multifeed-table": case_multifeed_table,
}
CASES.update({"edges-%d" % dpi: edges_case(dpi) for dpi in EDGE_TILTS})
CASES.update(glass_table.CASES)
CASES.update(interrupted_scan.CASES)
CASES.update(back_to_back.CASES)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--case", required=True, choices=sorted(CASES) + ["list"])
    p.add_argument("--scanimage", default="scanimage")
    p.add_argument("--stage")
    p.add_argument("--standins")
    p.add_argument("--device-list")
    p.add_argument("--skew-probe")
    p.add_argument("--emulator", help="the network scanner program (qv-emulator)")
    p.add_argument("--pagegen", help="the page generator (qv-pagegen)")
    p.add_argument("--work", default=None)
    p.add_argument("--readme", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                    "README.md"))
    p.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = p.parse_args()
    if a.work:
        os.makedirs(a.work, exist_ok=True)
    s = Scenario(a)
    try:
        CASES[a.case](s)
    finally:
        if not a.keep:
            shutil.rmtree(s.work, ignore_errors=True)
        else:
            sys.stderr.write("kept %s\n" % s.work)
    for f in s.failures:
        sys.stderr.write("FAIL %s: %s\n" % (a.case, f))
    return 1 if s.failures else 0


if __name__ == "__main__":
    sys.exit(main())
