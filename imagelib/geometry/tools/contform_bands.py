#!/usr/bin/python3
"""Fan-fold bands drawn with numpy (sheets with tractor holes on both edges, a
faint perforation, text, on a dark scanner background) streamed through
`qv-pmtool contform` in strips of varying height: one page per sheet, each cut
within 0.05 inch of its perforation, cropped pages as wide as the paper, and
overlaps that repeat exactly the neighbours' lines."""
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

BACK, PAPER, TEXT = 20, 232, 70


def band(dpi, sheet_in, sheets, pitch_in=0.5, hole_in=0.15, colour=False, seed=1):
    """The band, the perforation rows (sheet ends) and the paper's columns."""
    rng = np.random.default_rng(seed)
    margin, lead, tail, paper_w = int(0.3 * dpi), int(0.4 * dpi), int(0.5 * dpi), int(3.0 * dpi)
    sheet = int(sheet_in * dpi + 0.5)
    w, h = paper_w + 2 * margin, lead + sheets * sheet + tail
    img = np.full((h, w), BACK, np.int16)
    img[lead:lead + sheets * sheet, margin:margin + paper_w] = PAPER
    perfs = []
    r = hole_in * dpi / 2
    pitch = pitch_in * dpi
    for s in range(sheets):
        top = lead + s * sheet
        # Text lines away from the tractor strips and the perforations.
        for y in range(top + int(0.6 * dpi), top + sheet - int(0.6 * dpi), int(0.25 * dpi)):
            x = margin + int(0.8 * dpi)
            while x < margin + paper_w - int(0.9 * dpi):
                gw = int(rng.integers(dpi // 20, dpi // 8))
                img[y:y + dpi // 12, x:x + gw] = TEXT
                x += gw + dpi // 25
        # Tractor holes centred half a pitch from the sheet's top.
        k = 0
        while (k + 0.5) * pitch < sheet:
            cy = top + (k + 0.5) * pitch
            for cx in (margin + 0.25 * dpi, margin + paper_w - 0.25 * dpi):
                y0, y1 = int(cy - r - 2), int(cy + r + 3)
                x0, x1 = int(cx - r - 2), int(cx + r + 3)
                ys, xs = np.mgrid[y0:y1, x0:x1]
                disc = (ys - cy) ** 2 + (xs - cx) ** 2 <= r * r
                img[y0:y1, x0:x1][disc] = BACK
            k += 1
        if s + 1 < sheets:
            end = top + sheet
            perfs.append(end)
            # A faint dashed perforation.
            for x in range(margin, margin + paper_w, dpi // 10):
                img[end, x:x + dpi // 20] = PAPER - 14
    perfs.append(lead + sheets * sheet)
    # Noise makes every row unique, so pages can be placed in the band.
    img = img + rng.integers(-3, 4, img.shape)
    img = np.clip(img, 0, 255).astype(np.uint8)
    if colour:
        img = np.stack([img, np.clip(img.astype(int) + 1, 0, 255).astype(np.uint8), img], 2)
    return img, perfs, (margin, margin + paper_w)


def run(tool, *args):
    p = subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True)
    pages = [dict(kv.split("=") for kv in line.split()) for line in p.stdout.splitlines() if line.startswith("page=")]
    tail = dict(kv.split("=") for line in p.stdout.splitlines() if not line.startswith("page=")
                for kv in line.split())
    return p.returncode, pages, tail


def place(page, img, rows):
    """First band row of the page, or -1 when its rows are not consecutive band rows."""
    key = page[0].tobytes()
    if key not in rows:
        return -1
    o = rows[key]
    return o if o + page.shape[0] <= img.shape[0] and np.array_equal(img[o:o + page.shape[0]], page) else -1


def place_crop(page, img, near_y, near_x, reach):
    """Band row of a cropped page found near (near_x, near_y), or -1."""
    h, w = page.shape[0], page.shape[1]
    for y in range(max(0, near_y - reach), min(img.shape[0] - h, near_y + reach) + 1):
        for x in range(max(0, near_x - reach), min(img.shape[1] - w, near_x + reach) + 1):
            if np.array_equal(img[y, x:x + w], page[0]) and np.array_equal(img[y:y + h, x:x + w], page):
                return y
    return -1


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        cases = [  # dpi, sheet inches, sheets, sequence, crop, strips
            (200, 11, 3, 0, 0, "137,301,59,420"),
            (300, 12, 2, 1, 0, "400,97,833"),
            (200, 12, 2, 3, 1, "250,61"),
            (300, 11, 2, 2, 1, "700,211"),
        ]
        for dpi, sheet_in, sheets, seq, crop, strips in cases:
            what = "%d dpi %d-inch sheets seq %d crop %d" % (dpi, sheet_in, seq, crop)
            img, perfs, (left, right) = band(dpi, sheet_in, sheets, colour=seq != 0)
            src = os.path.join(tmp, "band" + (".ppm" if seq else ".pgm"))
            write_pnm(src, img)
            prefix = os.path.join(tmp, "p")
            holes = int(sheet_in / 0.5)
            rc, pages, tail = run(tool, "contform", src, prefix, "dpi=%d" % dpi, "paper=%d" % sheet_in,
                                  "holes=%d" % holes, "seq=%d" % seq, "crop=%d" % crop, "strips=" + strips)
            check(rc == 0 and len(pages) == sheets and tail.get("active") == "0",
                  "%s: one page per sheet and the side ends inactive (%s, %s)" % (what, pages, tail))
            ext = ".ppm" if seq else ".pgm"
            rows = None if crop else {img[y].tobytes(): y for y in range(img.shape[0] - 1, -1, -1)}
            expect = int(0.4 * dpi)
            for i, p in enumerate(pages[:sheets]):
                page = read_pnm(prefix + "%d%s" % (i, ext))
                if crop:
                    check(abs(page.shape[1] - (right - left)) <= 0.05 * dpi,
                          "%s: page %d width %d, paper %d" % (what, i, page.shape[1], right - left))
                    o = place_crop(page, img, expect, left, int(0.1 * dpi))
                else:
                    o = place(page, img, rows)
                end = o + page.shape[0]
                check(o >= 0 and abs(end - perfs[i]) <= 0.05 * dpi,
                      "%s: page %d ends at band row %d, perforation %d" % (what, i, end, perfs[i]))
                expect = end

        # Overlaps of half an inch repeat the neighbours' lines; 1.5 inches are taken as 1.
        dpi = 200
        img, perfs, _ = band(dpi, 11, 3)
        src = os.path.join(tmp, "o.pgm")
        write_pnm(src, img)
        rows = {img[y].tobytes(): y for y in range(img.shape[0] - 1, -1, -1)}

        def spans(*opts):
            rc, pages, tail = run(tool, "contform", src, os.path.join(tmp, "o"), "dpi=200", "paper=11", "holes=22",
                                  "strips=137,301,59,420", *opts)
            out = []
            for i in range(len(pages)):
                page = read_pnm(os.path.join(tmp, "o%d.pgm" % i))
                o = place(page, img, rows)
                out.append((o, o + page.shape[0]) if o >= 0 else None)
            return rc, out

        rc, plain = spans()
        rc2, lapped = spans("ot=0.5", "ob=0.5")
        half = 100
        ok = rc == 0 and rc2 == 0 and len(plain) == 3 and len(lapped) == 3 and None not in plain + lapped
        if ok:
            for i in range(3):
                s, e = plain[i]
                ok &= lapped[i] == (s - min(half, s), min(e + half, img.shape[0]))
        check(ok, "half-inch overlaps repeat the neighbours' lines (%s / %s)" % (plain, lapped))
        rc3, capped = spans("ot=1.5", "ob=1.5")
        rc4, one = spans("ot=1", "ob=1")
        check(rc3 == 0 and capped == one and len(one) == 3, "an overlap of 1.5 inches is taken as 1 (%s / %s)"
              % (capped, one))

        # The 10-hole example at 200 dpi: a pitch of 220 lines, holes 0.2 inch high.
        img, perfs, _ = band(200, 11, 2, pitch_in=1.1, hole_in=0.2)
        src = os.path.join(tmp, "ten.pgm")
        write_pnm(src, img)
        rows = {img[y].tobytes(): y for y in range(img.shape[0] - 1, -1, -1)}
        rc, pages, tail = run(tool, "contform", src, os.path.join(tmp, "t"), "dpi=200", "paper=11", "holes=10",
                              "strips=500")
        first = read_pnm(os.path.join(tmp, "t0.pgm")) if pages else None
        o = place(first, img, rows) if first is not None else -1
        check(rc == 0 and len(pages) == 2 and o >= 0 and abs(o + first.shape[0] - perfs[0]) <= 10,
              "10 holes per 11-inch sheet at 200 dpi cut at the perforation (%s)" % pages)

        # Refusals: 15 inches (the worker's 14-inch limit), gray to colour.
        rc, pages, tail = run(tool, "contform", src, os.path.join(tmp, "r"), "dpi=200", "paper=15", "holes=10")
        check(tail.get("result") == "-4003" and tail.get("status") == "-1007", "15 inches refused (%s)" % tail)
        rc, pages, tail = run(tool, "contform", src, os.path.join(tmp, "r"), "dpi=200", "paper=11", "holes=10",
                              "dseq=1")
        check(tail.get("result") == "-4002" and tail.get("status") == "-1014", "gray to colour refused (%s)" % tail)
    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
