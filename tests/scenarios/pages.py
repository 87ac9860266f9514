"""Pages a user feeds: text sheets, a filled-in red form, tinted, punched, blank and
near-blank sheets, an upside-down letter and three documents on a flatbed, each drawn
with Debian's DejaVu fonts on a fixed seed and laid on the scanner's dark backing.

Every page comes with its truth (sheet corners, zones of ink and form, the upright
sheet) so the checks measure the scanned result against what was drawn."""
import math
import random

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu/"
BACKING = 28  # the feeder's dark backing plate
PAPER = 242
WORDS = ("scanner invoice paper record account order number total amount delivery address "
         "customer payment balance reference statement period signature date service item "
         "quantity price tax notes office report page section summary letter meeting").split()


def font(size, name="DejaVuSerif.ttf"):
    return ImageFont.truetype(FONT_DIR + name, size)


def noisy(a, sigma, seed, single=False):
    """Gaussian sensor noise; single draws it in single precision (another stream,
    six times faster: for the large pages of the tables)."""
    rng = np.random.default_rng(seed)
    if single:
        n = rng.standard_normal(a.shape, dtype=np.float32)
        n *= sigma
        n += a
        return np.clip(n, 0, 255, out=n).astype(np.uint8)
    return np.clip(a.astype(np.float32) + rng.normal(0, sigma, a.shape), 0, 255).astype(np.uint8)


def text_lines(draw, box, seed, size, fill, lines=None, font_name="DejaVuSerif.ttf"):
    """Ragged-right paragraphs of words inside box (x0, y0, x1, y1)."""
    rnd = random.Random(seed)
    f = font(size, font_name)
    x0, y0, x1, y1 = box
    step = int(size * 1.6)
    y = y0
    n = 0
    while y + step <= y1 and (lines is None or n < lines):
        words, width = [], 0
        limit = (x1 - x0) * (0.55 if n % 7 == 6 else 1.0)  # the last line of a paragraph is short
        while True:
            w = rnd.choice(WORDS)
            ww = draw.textlength(w + " ", font=f)
            if width + ww > limit:
                break
            words.append(w)
            width += ww
        draw.text((x0, y), " ".join(words), font=f, fill=fill)
        y += step * (2 if n % 7 == 6 else 1)
        n += 1


def text_sheet(w, h, dpi, seed, paper=(PAPER,) * 3, lines=None):
    """An upright letter: a bold heading at the top left and paragraphs under it."""
    im = Image.new("RGB", (w, h), paper)
    d = ImageDraw.Draw(im)
    m = int(0.6 * dpi)
    title, size = "Quarterly Report %d" % seed, int(0.22 * dpi)
    while size > 8 and d.textlength(title, font=font(size, "DejaVuSans-Bold.ttf")) > w - 2 * m:
        size -= 2  # small documents: the heading stays inside the margins
    d.text((m, m), title, font=font(size, "DejaVuSans-Bold.ttf"), fill=(15, 15, 15))
    text_lines(d, (m, m + int(0.55 * dpi), w - m, h - m), seed, int(0.09 * dpi), (20, 20, 20), lines)
    return im


def lay_on_backing(sheet, win_w, win_h, angle, seed, centre=None, backing=None, gap=0):
    """The sheet turned by angle degrees (counter-clockwise) on the backing, centred
    across the window and gap pixels below its top (or centred on centre); returns the
    window image and the sheet's corners in window pixels."""
    if backing is None:
        backing = Image.new("RGB", (win_w, win_h), (BACKING,) * 3)
    sw, sh = sheet.size
    mask = Image.new("L", sheet.size, 255)
    rs = sheet.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=(BACKING,) * 3)
    rm = mask.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=0)
    cx, cy = centre if centre else (win_w / 2.0, rs.size[1] / 2.0 + gap)
    ox, oy = int(round(cx - rs.size[0] / 2.0)), int(round(cy - rs.size[1] / 2.0))
    backing.paste(rs, (ox, oy), rm)
    a = math.radians(angle)
    corners = []
    for px, py in ((-sw / 2, -sh / 2), (sw / 2, -sh / 2), (sw / 2, sh / 2), (-sw / 2, sh / 2)):
        # PIL turns counter-clockwise on screen: y grows downward.
        corners.append((ox + rs.size[0] / 2.0 + px * math.cos(a) + py * math.sin(a),
                        oy + rs.size[1] / 2.0 - px * math.sin(a) + py * math.cos(a)))
    return backing, corners


def to_array(im, seed, single=False):
    return noisy(np.asarray(im), 2.0, seed, single)


# ---- the red form filled in with dark-blue ink

FORM_RED = (215, 40, 40)
INK_BLUE = (25, 30, 120)


def red_form(w, h, dpi, seed, paper=(250, 250, 250)):
    """Red boxes and labels on bright office paper; dark-blue writing inside the boxes,
    clear of their borders. Returns the sheet and the zones (sheet pixels) of ink and form."""
    im = Image.new("RGB", (w, h), paper)
    d = ImageDraw.Draw(im)
    m = int(0.5 * dpi)
    lw = max(3, dpi // 40)
    label_f = font(int(0.1 * dpi), "DejaVuSans-Bold.ttf")
    d.text((m, m), "APPLICATION FORM", font=font(int(0.2 * dpi), "DejaVuSans-Bold.ttf"), fill=FORM_RED)
    ink_boxes, form_boxes = [], []
    rnd = random.Random(seed)
    y = m + int(0.45 * dpi)
    bh = int(0.55 * dpi)
    while y + bh + int(0.2 * dpi) < h - m:
        d.text((m, y), rnd.choice(WORDS).upper(), font=label_f, fill=FORM_RED)
        form_boxes.append((m, y, m + int(1.4 * dpi), y + int(0.14 * dpi)))
        by = y + int(0.16 * dpi)
        d.rectangle((m, by, w - m, by + bh), outline=FORM_RED, width=lw)
        form_boxes.append((m - 2, by - 2, w - m + 2, by + lw + 2))
        form_boxes.append((m - 2, by + bh - lw - 2, w - m + 2, by + bh + 2))
        inner = (m + lw + int(0.08 * dpi), by + lw + int(0.06 * dpi), w - m - lw - int(0.08 * dpi),
                 by + bh - lw - int(0.06 * dpi))
        text_lines(d, inner, rnd.randrange(1 << 30), int(0.17 * dpi), INK_BLUE, lines=1,
                   font_name="DejaVuSans-Bold.ttf")
        ink_boxes.append(inner)
        y = by + bh + int(0.18 * dpi)
    return im, ink_boxes, form_boxes


def form_strip(w, h, dpi, seed, form, ink, paper=(250, 250, 250)):
    """A strip of a form: two boxes ruled in hairlines (two pixels, or a quarter of a
    millimetre where that is wider) of the form colour with a divider each, the first
    filled in with ink clear of its lines. Returns the strip and the zones (strip pixels)
    of ink and of form lines."""
    im = Image.new("RGB", (w, h), paper)
    d = ImageDraw.Draw(im)
    m = int(0.3 * dpi)
    lw = max(2, int(round(dpi / 100.0)))
    bh = int(0.5 * dpi)
    ink_boxes, line_boxes = [], []
    for y in (m, m + bh + int(0.15 * dpi)):
        d.rectangle((m, y, w - m, y + bh), outline=form, width=lw)
        split = m + int(1.2 * dpi)
        d.rectangle((split, y, split + lw - 1, y + bh), fill=form)
        for x0, y0, x1, y1 in ((m, y, w - m, y + lw), (m, y + bh - lw, w - m, y + bh), (m, y, m + lw, y + bh),
                               (w - m - lw, y, w - m, y + bh), (split, y, split + lw, y + bh)):
            line_boxes.append((x0 - 2, y0 - 2, x1 + 2, y1 + 2))
    y = m
    inner = (m + int(1.2 * dpi) + lw + int(0.08 * dpi), y + lw + int(0.06 * dpi), w - m - lw - int(0.08 * dpi),
             y + bh - lw - int(0.06 * dpi))
    text_lines(d, inner, seed, int(0.17 * dpi), ink, lines=1, font_name="DejaVuSans-Bold.ttf")
    ink_boxes.append(inner)
    return im, ink_boxes, line_boxes


# ---- punched sheet

def punch_holes(sheet, dpi, backing_value=BACKING):
    """Three round holes in the left margin, through which the backing shows."""
    d = ImageDraw.Draw(sheet)
    r = int(0.125 * dpi)  # 6 mm holes
    cx = int(0.3 * dpi)
    h = sheet.size[1]
    holes = []
    for cy in (h // 2 - int(1.5 * dpi), h // 2, h // 2 + int(1.5 * dpi)):
        d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(backing_value,) * 3)
        holes.append((cx, cy, r))
    return holes


def near_blank(w, h, dpi, seed):
    """The blank back of a printed sheet: the print showing faintly through, mirrored,
    and three specks of dust. Nothing a reader would keep."""
    im = text_sheet(w, h, dpi, seed, paper=(PAPER,) * 3)
    a = np.asarray(im.transpose(Image.FLIP_LEFT_RIGHT), dtype=np.float32)
    a = PAPER - (PAPER - a) * 0.06  # a twentieth of the print's contrast
    im = Image.fromarray(a.astype(np.uint8))
    d = ImageDraw.Draw(im)
    rnd = random.Random(seed)
    for _ in range(3):
        x, y = rnd.randrange(w), rnd.randrange(h)
        d.point((x, y), fill=(120, 120, 120))
    return im


def write_pnm(path, a):
    """P6 (or P5 for one channel) in the file the emulator reads."""
    a = np.asarray(a, dtype=np.uint8)
    magic = b"P6" if a.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (magic, a.shape[1], a.shape[0]))
        f.write(a.tobytes())
