"""Flatbed pages a user lays on the glass, through scanimage, checked against their
truth: text pages of white, light gray, gray and tinted paper, receipts of three
lengths, a passport data page, photos, dark and white cards and tabbed sheets, on a
white lid, a gray lid and a dark bed, with "Automatic" and with the setting named,
single crop and multi-crop, at 150, 300 and 600 dpi.

Every document must lie wholly inside one frame, placed on the glass by the image
library's log (at debug level 1, in "$HOME/PM_LOG/" of a home folder a row: each frame's
corners in scan pixels, its angle and the size handed out, the corners spanning that
size): none of its print more than a pixel outside that frame and, where the crop can see
its edges (40 levels or more from the lid that the setting names), none of its paper past
it by more than a pixel plus the angle allowance over its half-length; the frame's page
holds 95 % of its print. White paper on a white lid passes with its whole content.
A document whose edges the crop can see must also be framed within 1.5 mm of its size
and 0.15 degree of its angle, and left upright on its page; a card's or a photo's page
shows the document, not the lid, just inside each edge. The glass comes from
qv-pagegen's multicrop_page, with each document's corners and its pixels (the label
image) as its truth."""
import json
import math
import os
import re
import stat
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
PIXEL_SLACK = 1.0  # print this far (pixels) past a frame is its anti-aliased edge, not a cut
INK_RIM_PX = 2  # print this near a document's edge is not its own: the edge blurs into a dark lid
# A seen document's outermost pixel may pass its frame by a pixel (its centre lies up to half
# a pixel off the edge, the frame's whole-pixel corners as much again) plus what the frame's
# angle allowance moves along the document's half-length.
EDGE_PX = 1.0
SIDE_PX = 1.5  # a frame's corners span the size handed out within this (pixels)
# A card's or a photo's page shows the document's level in a band just inside each edge
# (mm, the middle half of the side; clear of the looseness a frame may have) as it does
# deeper in: a frame shifted onto the lid shows the lid there. The page's levels are the
# scan's, so the deeper band gives the document's.
EDGE_BAND_MM = (0.5, 1.0)
DEEP_BAND_MM = (1.5, 3.0)
BAND_LEVELS = 40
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
# Documents the crop frames at a wider angle than ANGLE_DEG, with the bound they are
# held to meanwhile (none at present).
ANGLE_KNOWN = {}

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


def document_prints(glass, labels, truth, rim):
    """Each document's pixels on the glass (the label image's) and its print among them:
    (print pixels, print x, print y, edge x, edge y), coordinates of pixel centres. The
    print is taken rim pixels or more inside the document's rectangle (its edge blurs into
    a dark lid); the edge is the document's outermost pixels (those with a neighbour off it)."""
    g = measure.gray(measure.read_pnm(glass))
    lab = measure.read_pnm(labels)
    out = []
    for i in range(len(truth)):
        mask = lab == i + 1
        values = g[mask]
        level = (float(np.median(values)) + float(np.percentile(values, 100 * INK_SHARE))) / 2.0
        ys, xs = np.nonzero(mask & (g < level))
        t, a = truth[i], truth[i]["angle"]
        u = (xs + 0.5 - t["cx"]) * math.cos(a) + (ys + 0.5 - t["cy"]) * math.sin(a)
        v = -(xs + 0.5 - t["cx"]) * math.sin(a) + (ys + 0.5 - t["cy"]) * math.cos(a)
        keep = np.minimum(t["w"] / 2 - np.abs(u), t["h"] / 2 - np.abs(v)) >= rim
        xs, ys = xs[keep], ys[keep]
        inner = mask.copy()
        inner[1:, :] &= mask[:-1, :]
        inner[:-1, :] &= mask[1:, :]
        inner[:, 1:] &= mask[:, :-1]
        inner[:, :-1] &= mask[:, 1:]
        ey, ex = np.nonzero(mask & ~inner)
        out.append((int(xs.size), xs + 0.5, ys + 0.5, ex + 0.5, ey + 0.5))
    return out


# The image library's line for each frame it hands out, in its own log (written where the
# backend turns its debug on: "$HOME/PM_LOG/"): the frame's corners on the page (pixels:
# top left, top right, bottom right, bottom left), its angle and the size handed out.
FRAME_LINE = re.compile(rb"\] frame (\d+) of (\d+) on the page: corners (-?\d+),(-?\d+) (-?\d+),(-?\d+) "
                        rb"(-?\d+),(-?\d+) (-?\d+),(-?\d+) \([^)\n]*\), angle (-?\d+\.\d+) degrees, "
                        rb"handed out (\d+)x(\d+) pixels\n")
# The multi-crop's check of a dark or gray bed outside its frames, as it logs it.
BED_CHECK_LINE = re.compile(rb"glass outside the frames: (?:bed only|\d+ cells off the bed)")
LOG_HEAD = b"\nStart time:"  # how the library's text log begins (its image dumps sit beside it)
LOG_BYTES_MAX = 64 << 20  # a library log larger than this is not read


def library_log_lines(home, line=FRAME_LINE):
    """The lines (frame lines unless named) of the image library's text logs under home."""
    folder = os.path.join(home, "PM_LOG")
    found = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        st = os.lstat(path)
        if not stat.S_ISREG(st.st_mode) or st.st_size > LOG_BYTES_MAX:
            continue
        with open(path, "rb") as f:
            if f.read(len(LOG_HEAD)) == LOG_HEAD:
                found += line.findall(f.read())
    return found


def logged_frames(home):
    """The frames of the library's last crop, in the order handed out: (width, height, 4x2
    corners, angle in degrees). The corners are whole pixels; the angle is the cut's own."""
    frames = []
    for m in library_log_lines(home):
        v = [int(x) for x in m[:10]]
        if v[0] == 1:
            frames = []  # a crop starts again
        frames.append((int(m[11]), int(m[12]), np.array(v[2:], dtype=np.float64).reshape(4, 2), float(m[10])))
    return frames


def frame_axes(corners):
    """A frame's origin, unit axes and side lengths (pixels)."""
    across, down = corners[1] - corners[0], corners[3] - corners[0]
    w, h = float(np.hypot(*across)), float(np.hypot(*down))
    return corners[0], across / w, down / h, w, h


def outside(corners, xs, ys):
    """How far (pixels) each point lies outside the frame; 0 inside."""
    o, u, v, w, h = frame_axes(corners)
    a = (xs - o[0]) * u[0] + (ys - o[1]) * u[1]
    b = (xs - o[0]) * v[0] + (ys - o[1]) * v[1]
    return np.maximum.reduce([-a, a - w, -b, b - h, np.zeros_like(a)])


def folded(degrees):
    """An angle folded into -45..45 (a frame's sides are alike every quarter turn)."""
    return (degrees + 45.0) % 90.0 - 45.0


def corners_angle(corners):
    """The angle (degrees) of a frame's top side against the glass's rows."""
    d = corners[1] - corners[0]
    return math.degrees(math.atan2(d[1], d[0]))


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


def paper_slack(t, bound):
    """How far (pixels) a seen document's edge may pass its frame: a pixel, and the angle
    bound (degrees) over its half-length."""
    return EDGE_PX + max(t["w"], t["h"]) / 2 * math.tan(math.radians(bound))


def holding_frame(frames, pr, mm, ink_slack, slack):
    """The frame that holds the most of a document, and how much of it each part leaves
    out: (frame, print pixels out past ink_slack pixels, farthest print out, edge pixels
    out past slack pixels, farthest edge out), distances in mm."""
    best = None
    for k, (_, _, corners, _) in enumerate(frames):
        ink = outside(corners, pr[1], pr[2]) > ink_slack
        edge = outside(corners, pr[3], pr[4])
        far_ink = float(outside(corners, pr[1][ink], pr[2][ink]).max()) / mm if ink.any() else 0.0
        got = (k, int(np.count_nonzero(ink)), far_ink, int(np.count_nonzero(edge > slack)),
               float(edge.max()) / mm if edge.size else 0.0)
        if best is None or got[1:4:2] < best[1:4:2]:
            best = got
    return best


def side_bands(g, band, mm):
    """The mean level of each side's band of a page (top, bottom, left, right) from band[0]
    to band[1] mm inside its edge, over the middle half of the side (clear of round corners)."""
    h, w = g.shape
    a = int(round(band[0] * mm))
    b = max(int(round(band[1] * mm)), a + 1)
    across, down = slice(w // 4, 3 * w // 4), slice(h // 4, 3 * h // 4)
    return np.array([g[a:b, across].mean(), g[h - b:h - a, across].mean(), g[down, a:b].mean(),
                     g[down, w - b:w - a].mean()])


def check_band(s, what, page, mm):
    """A card's or a photo's page shows the document just inside each of its edges, not the
    lid: its frame lies on the document, not merely at its size."""
    g = measure.gray(page).astype(np.float64)
    edge, deep = side_bands(g, EDGE_BAND_MM, mm), side_bands(g, DEEP_BAND_MM, mm)
    s.check(float(np.abs(edge - deep).max()) <= BAND_LEVELS,
            "%s: levels %s just inside its top, bottom, left and right edges, %s deeper in" %
            (what, " ".join("%.0f" % e for e in edge), " ".join("%.0f" % d for d in deep)))


def check_row(s, n, row):
    lid, device, setting, multi, dpi, name, docs = row
    label = "%s on a %s lid (reports %d, %s), %s, %d dpi" % (name, lid, device, setting,
                                                          "multi-crop" if multi else "crop", dpi)
    tag = "g%d" % n
    colour = any(d["kind"] == "tinted" for d in docs)
    glass, labels, truth = render(s, s.a.pagegen, lid, dpi, docs, colour, tag)
    scn = s.path(tag + ".scn")
    home = s.path(tag + "-home")  # the library's log goes to its PM_LOG folder
    os.makedirs(home, mode=0o700)
    with open(scn, "w") as f:
        f.write(s.flatbed_device(device) + "log %s\nflatbed file:%s\n" % (s.log, glass))
    r, out = s.scan(scn, ["--source", "Flatbed", "--mode", "Color" if colour else "Gray", "--resolution", str(dpi),
                          "--autocropdeskew=yes", "--flatbed-multi-crop=" + ("yes" if multi else "no"),
                          "--bg-setting", setting, "-x", "%.1f" % GLASS_MM[0], "-y", "%.1f" % GLASS_MM[1]],
                    tag=tag, debug=1, home=home)
    if not s.check(r.returncode == 0 and out, "%s: scanimage status %d, %d pages: %s" %
                   (label, r.returncode, len(out), r.stderr[-300:])):
        return
    mm = dpi / 25.4
    pages = [measure.read_pnm(f) for f in out]
    sizes = [(p.shape[1], p.shape[0]) for p in pages]
    frames = logged_frames(home)
    # The frames logged are the pages delivered, one for one, their corners spanning the
    # size handed out: else the log cannot place them.
    spans = [frame_axes(f[2])[3:] for f in frames]
    if not s.check([f[:2] for f in frames] == sizes and
                   all(abs(folded(corners_angle(f[2]) - f[3])) < 0.5 for f in frames) and
                   all(abs(sw - f[0]) <= SIDE_PX and abs(sh - f[1]) <= SIDE_PX for f, (sw, sh) in zip(frames, spans)),
                   "%s: frames logged %s, their corners spanning %s, pages %s" %
                   (label, [f[:2] for f in frames], ["%.1fx%.1f" % sp for sp in spans], sizes)):
        return
    inks = [ink_count(measure.gray(p)) for p in pages]
    prints = document_prints(glass, labels, truth, INK_RIM_PX)
    # A setting that names another lid may leave the glass whole.
    named = {"White Background": "white", "Black Background": "dark"}.get(setting, lid)
    # A multi-crop on a bed the crop can see checks the glass outside its frames.
    if multi and named == lid and lid != "white":
        s.check(library_log_lines(home, BED_CHECK_LINE), "%s: the bed outside the frames was not checked" % label)
    visible = [named == lid and abs(edge_level(d, lid) - LIDS[lid]) >= SEE_LEVELS for d in docs]
    # Wholly inside one frame: none of its print outside it, and where its edges can be
    # seen, none of its paper past the frame by more than the crop's measure allows.
    bounds = [ANGLE_KNOWN.get((lid, dpi, name, multi, i + 1), ANGLE_DEG) for i in range(len(docs))]
    holders = []
    for i, pr in enumerate(prints):
        slack = paper_slack(truth[i], bounds[i])
        k, ink_out, ink_far, edge_out, edge_far = holding_frame(frames, pr, mm, PIXEL_SLACK, slack)
        holders.append(k)
        what = "%s %d" % (docs[i]["kind"], i + 1)
        s.check(ink_out == 0, "%s: %s has %d of its %d print pixels outside its frame (up to %.2f mm out)" %
                (label, what, ink_out, pr[0], ink_far))
        if visible[i]:
            s.check(edge_out == 0, "%s: %s reaches %.2f mm past its frame (%d edge pixels more than %.2f mm out)" %
                    (label, what, edge_far, edge_out, slack / mm))
        # The delivered image holds what its frame holds.
        if docs[i]["kind"] in INKED:
            s.check(inks[k] >= INK_KEPT * pr[0], "%s: %s's page %d holds %d print pixels of its %d" %
                    (label, what, k + 1, inks[k], pr[0]))
    seen = all(visible) and (lid, dpi, name, multi) not in WHOLE_GLASS_KNOWN
    if not seen or (not multi and len(docs) > 1):
        return  # whole content is all a crop that cannot see the edges owes
    if not s.check(len(pages) == len(docs) and sorted(holders) == list(range(len(docs))),
                   "%s: %d pages for %d documents, held by pages %s" % (label, len(pages), len(docs),
                                                                       [k + 1 for k in holders])):
        return
    for i, (t, k) in enumerate(zip(truth, holders)):
        what = "%s %d" % (docs[i]["kind"], i + 1)
        _, _, _, fw, fh = frame_axes(frames[k][2])
        if abs(fw - t["w"]) + abs(fh - t["h"]) > abs(fw - t["h"]) + abs(fh - t["w"]):
            fw, fh = fh, fw
        dw, dh = (fw - t["w"]) / mm, (fh - t["h"]) / mm
        s.check(abs(dw) <= SIZE_MM and abs(dh) <= SIZE_MM, "%s: %s framed %.0fx%.0f, drawn %.0fx%.0f (%.2f, %.2f mm)" %
                (label, what, fw, fh, t["w"], t["h"], dw, dh))
        turn = folded(frames[k][3] - math.degrees(t["angle"]))
        s.check(abs(turn) <= bounds[i], "%s: %s framed at %.3f degrees, drawn at %.3f (off by %.3f)" %
                (label, what, frames[k][3], math.degrees(t["angle"]), turn))
        if docs[i]["kind"] not in INKED:
            check_band(s, "%s: %s's page %d" % (label, what, k + 1), pages[k], mm)
        angle = page_angle(s, out[k], pages[k], docs[i]["kind"], mm)
        if angle is not None:
            s.check(abs(angle) <= ANGLE_DEG, "%s: %s left at %.3f degrees on its page" % (label, what, angle))


def table_case(group):
    def run(s):
        for n, row in enumerate(ROWS):
            if GROUPS[group](n, row):
                check_row(s, n, row)
    run.__doc__ = __doc__
    return run


CASES = {name: table_case(name) for name in GROUPS}
