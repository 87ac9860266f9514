"""Flatbed pages a user lays on the glass, through scanimage, checked against their
truth: text pages of white, light gray, gray and tinted paper, receipts of three
lengths, a passport data page, photos, dark and white cards and tabbed sheets, on a
white lid, a gray lid and a dark bed, with "Automatic" and with the setting named,
single crop and multi-crop, at 150, 300 and 600 dpi.

Every document must lie wholly inside one page: a page holding 95 % of its print
(for a photo or a card, its size alone) and at least the document's size, less
1.5 mm, where the crop can see its edges (40 levels or more from the lid that the
setting names), else at least its print's extent (white paper on a white lid passes
with its whole content). A document whose edges the crop can see must also come back
within 1.5 mm of its size and 0.15 degree of its angle. The glass comes from
qv-pagegen's multicrop_page, with each document's corners and its pixels (the label
image) as its truth."""
import json
import math
import os
import subprocess

import numpy as np

import measure
from limits import HANG_SECONDS

GLASS_MM = (215.9, 296.9)  # the flatbed's scan area
WINDOW = {150: (1275, 1754), 300: (2550, 3508), 600: (5100, 7016)}  # its window in pixels
LIDS = {"white": 242, "gray": 128, "dark": 28}
SEE_LEVELS = 40  # an edge this far from the lid is one the crop can see
SIZE_MM = 1.5
ANGLE_DEG = 0.15
INK_SHARE = 0.005  # the darkest share of a zone gives its print's level (the scan's tone curve moves it)
INK_KEPT = 0.95  # the share of a document's ink its page must hold (a turn blurs the ink's edges)
INKED = ("text", "tinted", "tabbed", "passport")  # a card or a photo: its size alone
CARD_MM = (85.6, 54.0)
TAB_SHEET_MM = (88.9, 139.7)  # 3.5 x 5.5 in, its 0.35 in tab (on the right side) included
PASSPORT_PAPER = 228  # its guilloche 12 levels darker
PAPER = {"white": 246, "light gray": 215, "gray": 190, "tinted": 220}


def doc(kind, size, angle, centre, paper=None):
    """A document: pagegen kind, size and centre in mm, angle in degrees, paper level."""
    return {"kind": kind, "size": size, "angle": angle, "centre": centre, "paper": paper}


def letter(paper, angle):
    """An A5 page of text reaching to 10 mm from its edges."""
    kind = "tinted" if paper == "tinted" else "text"
    return [doc(kind, (148.0, 210.0), angle, (90.0, 125.0), PAPER[paper])]


RECEIPTS = [doc("text", (60.0, 100.0), 1.0, (40.0, 70.0), 246), doc("text", (60.0, 160.0), -2.0, (110.0, 100.0), 246),
            doc("text", (60.0, 230.0), 0.5, (178.0, 135.0), 246)]


def passport_and_photo(photo_kind):
    return [doc("passport", (125.0, 88.0), -2.0, (80.0, 65.0), PASSPORT_PAPER),
            doc(photo_kind, (100.0, 70.0), 3.0, (75.0, 175.0), 225),
            doc("card", CARD_MM, -6.0, (160.0, 250.0))]


def cards(kind, paper=None):
    return [doc(kind, CARD_MM, 5.0, (65.0, 60.0), paper), doc(kind, CARD_MM, -8.0, (140.0, 170.0), paper)]


def tabbed(angle, paper):
    return [doc("tabbed", TAB_SHEET_MM, angle, (105.0, 140.0), paper)]


# Rows whose documents the crop should find but does not yet: the whole glass
# comes back, so they owe whole content only (docs/status.md, the dark card on
# the gray lid).
WHOLE_GLASS_KNOWN = set()

# lid drawn, lid the scanner reports, background setting, multi-crop, dpi, documents
ROWS = [
    # Text pages: the default single crop on the white lid, every paper, flat and turned.
    ("white", 242, "Automatic", False, 150, "white letter", letter("white", 0.0)),
    ("white", 242, "Automatic", False, 150, "white letter at 4 degrees", letter("white", 4.0)),
    ("white", 242, "White Background", False, 300, "white letter at 4 degrees", letter("white", 4.0)),
    ("white", 242, "Automatic", False, 150, "light gray letter", letter("light gray", 0.0)),
    ("white", 242, "Automatic", False, 300, "gray letter at 4 degrees", letter("gray", 4.0)),
    ("white", 242, "Automatic", True, 150, "tinted letter at -3 degrees", letter("tinted", -3.0)),
    ("white", 242, "Automatic", False, 600, "light gray letter at -2 degrees", letter("light gray", -2.0)),
    ("gray", 128, "Automatic", False, 150, "white letter at 2 degrees", letter("white", 2.0)),
    ("dark", 28, "Black Background", False, 150, "white letter at -4 degrees", letter("white", -4.0)),
    ("dark", 243, "Automatic", False, 300, "light gray letter at 3 degrees", letter("light gray", 3.0)),
    # Receipts of three lengths.
    ("white", 242, "Automatic", False, 150, "receipts", RECEIPTS),
    ("white", 242, "Automatic", True, 150, "receipts", RECEIPTS),
    ("dark", 28, "Automatic", True, 150, "receipts", RECEIPTS),
    ("gray", 128, "Black Background", True, 150, "receipts", RECEIPTS),
    # A passport data page beside a photo and a card.
    ("white", 242, "Automatic", True, 300, "passport, dark photo, card", passport_and_photo("darkphoto")),
    ("white", 242, "Automatic", True, 150, "passport, dark photo, card", passport_and_photo("darkphoto")),
    ("white", 242, "Automatic", False, 150, "passport, dark photo, card", passport_and_photo("darkphoto")),
    ("dark", 28, "Black Background", True, 150, "passport, photo, card", passport_and_photo("photo")),
    ("gray", 128, "Automatic", True, 300, "passport, photo, card", passport_and_photo("photo")),
    # Cards: dark ones on every lid (the open lid: a dark bed the scanner reports white).
    ("dark", 243, "Automatic", True, 150, "dark cards", cards("card")),
    ("dark", 243, "Automatic", False, 150, "dark cards", cards("card")),
    ("dark", 28, "Black Background", True, 600, "dark cards", cards("card")),
    ("white", 242, "Automatic", True, 150, "dark cards", cards("card")),
    ("white", 242, "White Background", True, 150, "white cards", cards("whitecard", 238)),
    ("gray", 128, "Automatic", True, 150, "white cards", cards("whitecard", 238)),
    ("dark", 28, "Automatic", True, 300, "white cards", cards("whitecard", 238)),
    # Tabbed sheets turned up to 15 degrees either way.
    ("white", 242, "Automatic", True, 150, "tabbed sheet at -15 degrees", tabbed(-15.0, 150)),
    ("white", 242, "Automatic", False, 150, "tabbed sheet at 10 degrees", tabbed(10.0, 150)),
    ("white", 242, "Automatic", True, 300, "tabbed sheet at 15 degrees", tabbed(15.0, 150)),
    ("dark", 28, "Automatic", True, 150, "tabbed sheet at 12 degrees", tabbed(12.0, 235)),
    ("dark", 28, "Black Background", False, 150, "tabbed sheet at -10 degrees", tabbed(-10.0, 235)),
    ("gray", 128, "Automatic", True, 150, "tabbed sheet at -4 degrees", tabbed(-4.0, 235)),
]
# The rows of each test: the 150 dpi rows in two halves, the finer ones apart.
GROUPS = {
    "glass-150a": lambda n, row: row[4] == 150 and n % 2 == 0,
    "glass-150b": lambda n, row: row[4] == 150 and n % 2 == 1,
    "glass-fine": lambda n, row: row[4] != 150,
}


def edge_level(d, lid):
    """The level a document shows the lid along its edge."""
    kind = d["kind"]
    if kind == "card":
        return 80
    if kind == "darkphoto":
        return 40
    if d["paper"] is not None:  # the paper along its edge (a photo's border)
        return d["paper"]
    return 225 if lid == "white" else 235  # the layout's paper


def render(s, pagegen, lid, dpi, docs, colour, tag):
    """The glass as pagegen draws it; returns its file, its label image (document i's
    pixels are i + 1) and the truth's documents."""
    w, h = WINDOW[dpi]
    words = ["dpi=%d" % dpi, "page_w=%.6f" % ((w + 0.5) * 25.4 / dpi), "page_h=%.6f" % ((h + 0.5) * 25.4 / dpi),
             "bed=%s" % ("black" if lid == "dark" else lid), "bed_level=%d" % LIDS[lid], "text_margin=10",
             "color=%d" % (1 if colour else 0), "seed=%d" % (len(tag) + dpi)]
    for i, d in enumerate(docs):
        words.append("doc%d=%g,%g,%g,%g,%g,%s%s" % ((i,) + d["centre"] + d["size"] + (d["angle"], d["kind"]) +
                                                 (",%d" % d["paper"] if d["paper"] is not None else "",)))
    glass = s.path(tag + (".ppm" if colour else ".pgm"))
    labels = s.path(tag + "-labels.pgm")
    subprocess.run([pagegen, "multicrop_page", glass] + words, check=True, timeout=HANG_SECONDS)
    subprocess.run([pagegen, "multicrop_label", labels, "label_dpi=%d" % dpi] + words, check=True,
                   timeout=HANG_SECONDS)
    with open(glass + ".truth") as f:
        truth = dict(line.rstrip("\n").split("=", 1) for line in f)
    return glass, labels, json.loads(truth["json"])["docs"]


def ink_count(g, mask=None):
    """Pixels of print: darker than halfway between the zone's paper (its median) and
    its darkest INK_SHARE."""
    values = g[mask] if mask is not None else g.ravel()
    if not values.size:
        return 0
    level = (float(np.median(values)) + float(np.percentile(values, 100 * INK_SHARE))) / 2.0
    return int(np.count_nonzero(values < level))


def document_prints(glass, labels, truth):
    """Each document's print on the glass (counted on its own pixels, the label image's)
    and the print's extent in the document's own frame (pixels across, down)."""
    g = measure.gray(measure.read_pnm(glass))
    lab = measure.read_pnm(labels)
    out = []
    for i, t in enumerate(truth):
        mask = lab == i + 1
        values = g[mask]
        level = (float(np.median(values)) + float(np.percentile(values, 100 * INK_SHARE))) / 2.0
        ys, xs = np.nonzero(mask & (g < level))
        a = t["angle"]
        u = (xs - t["cx"]) * math.cos(a) + (ys - t["cy"]) * math.sin(a)
        v = -(xs - t["cx"]) * math.sin(a) + (ys - t["cy"]) * math.cos(a)
        extent = (float(np.ptp(u)), float(np.ptp(v))) if xs.size else (0.0, 0.0)
        out.append((int(xs.size), extent))
    return out


def band_angle(page, lighter, mm):
    """The angle (degrees) of the top edge of a printed band a card carries: in each
    column of the page's middle half, the first row of the band below the card's body."""
    g = measure.gray(page).astype(np.int32)
    h, w = g.shape
    body = int(np.median(g[int(0.7 * h):int(0.9 * h), w // 4:3 * w // 4]))
    band = g > body + 40 if lighter else g < body - 40
    xs, ys = [], []
    start = int(2 * mm)
    for x in range(w // 4, 3 * w // 4):
        col = band[start:h // 2, x]
        off = np.argmin(col)  # the body
        hit = np.argmax(col[off:]) if col[off:].any() else -1
        if hit > 0:
            xs.append(x)
            ys.append(start + off + hit)
    if len(xs) < 20:
        return None
    return math.degrees(math.atan(np.polyfit(xs, ys, 1)[0]))


def photo_angle(page):
    """A photo's angle (degrees) from its level's run: it grows along the photo's width only."""
    g = measure.gray(page).astype(np.float64)
    h, w = g.shape
    # The upper and lower fifths, clear of the oval in the middle and of the border.
    parts = [g[int(0.08 * h):int(0.22 * h), int(0.1 * w):int(0.9 * w)],
             g[int(0.78 * h):int(0.92 * h), int(0.1 * w):int(0.9 * w)]]
    gx = sum(float(np.mean(np.diff(p, axis=1))) for p in parts)
    gy = sum(float(np.mean(np.diff(p, axis=0))) for p in parts)
    return math.degrees(math.atan2(gy, gx))


def page_angle(s, f, page, kind, mm):
    """The angle the document was left at on its page, or None where it has no measure."""
    if kind in ("text", "tinted", "tabbed", "passport"):
        return measure.skew(s.a.skew_probe, f)
    if kind == "photo":
        return photo_angle(page)
    if kind == "card":
        return band_angle(page, True, mm)
    if kind == "whitecard":
        return band_angle(page, False, mm)
    return None


def check_row(s, n, row):
    lid, device, setting, multi, dpi, name, docs = row
    label = "%s on a %s lid (reports %d, %s), %s, %d dpi" % (name, lid, device, setting,
                                                          "multi-crop" if multi else "crop", dpi)
    tag = "g%d" % n
    colour = any(d["kind"] == "tinted" for d in docs)
    glass, labels, truth = render(s, s.a.pagegen, lid, dpi, docs, colour, tag)
    scn = s.path(tag + ".scn")
    with open(scn, "w") as f:
        f.write(s.flatbed_device(device) + "log %s\nflatbed file:%s\n" % (s.log, glass))
    r, out = s.scan(scn, ["--source", "Flatbed", "--mode", "Color" if colour else "Gray", "--resolution", str(dpi),
                          "--autocropdeskew=yes", "--flatbed-multi-crop=" + ("yes" if multi else "no"),
                          "--bg-setting", setting, "-x", "%.1f" % GLASS_MM[0], "-y", "%.1f" % GLASS_MM[1]],
                    tag=tag, debug=1)
    if not s.check(r.returncode == 0 and out, "%s: scanimage status %d, %d pages: %s" %
                   (label, r.returncode, len(out), r.stderr[-300:])):
        return
    mm = dpi / 25.4
    pages = [measure.read_pnm(f) for f in out]
    inks = [ink_count(measure.gray(p)) for p in pages]
    sizes = [(p.shape[1], p.shape[0]) for p in pages]
    prints = document_prints(glass, labels, truth)
    # A setting that names another lid may leave the glass whole.
    named = {"White Background": "white", "Black Background": "dark"}.get(setting, lid)
    visible = [named == lid and abs(edge_level(d, lid) - LIDS[lid]) >= SEE_LEVELS for d in docs]
    # Wholly inside one page: a page holding its print and at least its size (where
    # its edges can be seen) or its print's (where they cannot).
    for i, (t, (ink, extent)) in enumerate(zip(truth, prints)):
        want = (t["w"], t["h"]) if visible[i] else extent
        want = (want[0] - SIZE_MM * mm, want[1] - SIZE_MM * mm)
        if docs[i]["kind"] not in INKED:
            ink = 0
        holders = [k for k in range(len(pages)) if sizes[k][0] >= want[0] and sizes[k][1] >= want[1] and
                   inks[k] >= INK_KEPT * ink]
        s.check(holders, "%s: %s %d (%.0fx%.0f px, %d print pixels over %.0fx%.0f) in no page whole (pages %s, "
                "print %s)" % ((label, docs[i]["kind"], i + 1, t["w"], t["h"], ink) + extent + (sizes, inks)))
    seen = all(visible) and (lid, dpi, name, multi) not in WHOLE_GLASS_KNOWN
    if not seen or (not multi and len(docs) > 1):
        return  # whole content is all a crop that cannot see the edges owes
    if not s.check(len(pages) == len(docs), "%s: %d pages for %d documents (pages %s)" %
                   (label, len(pages), len(docs), sizes)):
        return
    taken = set()
    for i, t in enumerate(truth):
        k = min((k for k in range(len(pages)) if k not in taken),
                key=lambda k: abs(sizes[k][0] - t["w"]) + abs(sizes[k][1] - t["h"]))
        taken.add(k)
        dw, dh = (sizes[k][0] - t["w"]) / mm, (sizes[k][1] - t["h"]) / mm
        s.check(abs(dw) <= SIZE_MM and abs(dh) <= SIZE_MM, "%s: %s %d came back %dx%d, drawn %.0fx%.0f (%.2f, %.2f mm)" %
                (label, docs[i]["kind"], i + 1, sizes[k][0], sizes[k][1], t["w"], t["h"], dw, dh))
        angle = page_angle(s, out[k], pages[k], docs[i]["kind"], mm)
        if angle is not None:
            s.check(abs(angle) <= ANGLE_DEG, "%s: %s %d left at %.3f degrees" % (label, docs[i]["kind"], i + 1, angle))


def table_case(group):
    def run(s):
        for n, row in enumerate(ROWS):
            if GROUPS[group](n, row):
                check_row(s, n, row)
    run.__doc__ = __doc__
    return run


CASES = {name: table_case(name) for name in GROUPS}
