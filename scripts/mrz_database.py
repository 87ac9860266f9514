#!/usr/bin/python3
"""Generates the zone reader's classifier database "MRDAllDatabase".

Renders the OCR-B glyphs (Debian's fonts-ocr-b) of the three zone alphabets in
lines at 200-dpi sizes: clean, degraded, and as scanned pages reach the reader
(drawn at the scan's resolution, through JPEG now and then, scaled to 200 dpi
and turned level by the reader's own bilinear steps). Every character is cut
as the reader cuts it (its ink and a pixel or two, some whole cells), sampled
with the reader's aspect-kept 16 x 16 sampler, and five small convolutional
networks per alphabet are trained with fixed seeds (numpy, double precision,
one thread, so the file is the same on every run of the same Debian release on
the same kind of processor: numpy picks its exp code by the CPU's vector units,
which can move a trained weight's last bit; the short --digest run rounds its
weights and does not depend on it).

  mrz_database.py OUT               the database (five to ten minutes)
  mrz_database.py --quick OUT       small data, few passes: for trying changes
  mrz_database.py --check FILE      rebuild and compare with FILE (exit 1 on a difference)
  mrz_database.py --digest          sha256 of a short deterministic run
  mrz_database.py --forward DB OUT  inputs and numpy outputs of a few networks
  mrz_database.py --heldout OUT     held-out lines with their cells (other seeds)
"""
import os

# One thread: sums in one order, the same bytes on every machine.
for _name in ('OPENBLAS_NUM_THREADS', 'OMP_NUM_THREADS', 'MKL_NUM_THREADS'):
    os.environ[_name] = '1'

import hashlib  # noqa: E402
import io  # noqa: E402
import math  # noqa: E402
import struct  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
from PIL import Image, ImageDraw, ImageFilter, ImageFont  # noqa: E402

FONT = '/usr/share/fonts/opentype/ocr-b/OCRB.otf'
ALPHABETS = ('?0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<', '?0123456789<', '?ABCDEFGHIJKLMNOPQRSTUVWXYZ<')
ZONE_CHARS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<'
SUPER = 4            # supersampling of the renders
CAP_RATIO = 0.73     # OCR-B cap height over the font size
CELLS_PER_LINE = 12  # cells cut from one rendered line (plus one neighbour each side)
FULL_RUN = dict(lines=320, epochs=8)   # the committed database
QUICK_RUN = dict(lines=48, epochs=2)   # for trying changes

CONV, POOL, FULL = 0x1000, 0x2000, 0x4000
RECTIFIER, SOFTMAX = 2, 4


# ---------------------------------------------------------------- rendering

_fonts = {}


def font(size):
    if size not in _fonts:
        _fonts[size] = ImageFont.truetype(FONT, size)
    return _fonts[size]


def render_line(rng, chars, cap, pitch, angle, supersample=SUPER):
    """Draws chars at the given cap height and pitch (pixels), turned by angle
    degrees: drawn at supersample times the size and shrunk (a smooth render),
    or at the size itself (supersample 1: the font's hinted glyphs). Returns the
    gray line and the cell centres (x, y)."""
    k = supersample
    fsize = int(round(cap * k / CAP_RATIO))
    f = font(fsize)
    top_off = f.getbbox('H')[1]
    margin = 2 * pitch
    width = int(len(chars) * pitch + 2 * margin)
    height = int(3 * cap)
    img = Image.new('L', (int(width * k), int(height * k)), 255)
    draw = ImageDraw.Draw(img)
    x0 = margin + rng.uniform(-0.5, 0.5)
    y0 = cap + rng.uniform(-0.5, 0.5)
    centres = []
    for i, c in enumerate(chars):
        left = x0 + i * pitch
        adv = f.getlength(c) / k
        draw.text(((left + (pitch - adv) / 2) * k, y0 * k - top_off), c, font=f, fill=0)
        centres.append((left + pitch / 2, y0 + cap / 2))
    cx, cy = width / 2, height / 2
    if angle:
        img = img.rotate(angle, resample=Image.BICUBIC, center=(cx * k, cy * k), fillcolor=255)
        centres = turn_points(centres, angle, cx, cy)
    if k != 1:
        img = img.resize((width, height), Image.BOX)
    return img, centres


def degrade(rng, img, strong):
    """Blur, ink and paper levels, stroke weight (a curve before the levels) and noise."""
    if strong:
        img = img.filter(ImageFilter.GaussianBlur(rng.uniform(0.0, 0.9)))
    v = np.asarray(img, dtype=np.float64) / 255.0
    if strong:
        v = v ** rng.uniform(0.55, 1.8)
        ink, paper = rng.uniform(0, 100), rng.uniform(160, 255)
        v = ink + (paper - ink) * v
        v = v + rng.normal(0.0, rng.uniform(0, 14), v.shape)
    else:
        v = v * 255.0
    return np.clip(np.rint(v), 0, 255).astype(np.uint8)


# ---------------------------------------------------------------- sampling

def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def sample_fit16(image, left, top, right, bottom):
    """The reader's aspect-kept sampler: 16 x 16 bytes, white outside the image."""
    height, stride = image.shape
    grid = np.full((16, 16), 255, dtype=np.uint8)
    w, h = right - left + 1, bottom - top + 1
    if w < 1 or h < 1:
        return grid
    nx = ny = 16
    if w < h:
        nx = (tdiv(w * 32, h) + 1) >> 1
    else:
        ny = (tdiv(h * 32, w) + 1) >> 1
    nx, ny = max(nx, 1), max(ny, 1)
    for j in range(16):
        y = (tdiv((2 * j - 15) * h, ny) + top + bottom + 1) >> 1
        if y < 0 or y >= height - 1:
            continue
        for q in range(16):
            x = (tdiv((2 * q - 15) * w, nx) + left + right + 1) >> 1
            if x < 0 or x >= stride - 1:
                continue
            grid[j, q] = image[y, x]
    return grid


def cell_box(rng, centre, cap, pitch, jitter):
    """Box of one template cell: pitch + 1 columns (both edges), the line's cap rows."""
    cx, cy = centre
    left = int(np.floor(cx - pitch / 2 + 0.5))
    right = left + int(round(pitch))
    top = int(np.floor(cy - cap / 2 + 0.5))
    bottom = top + int(round(cap)) - 1
    if jitter:
        left += int(rng.integers(-1, 2))
        right += int(rng.integers(-1, 2))
        top += int(rng.integers(-1, 2))
        bottom += int(rng.integers(-1, 2))
    return left, top, right, bottom


def ink_box(image, box, rows_needed=6):
    """The ink inside box (pixels darker than the middle of its levels), or None
    when it holds too little."""
    left, top, right, bottom = box
    h, w = image.shape
    l, t = max(left, 0), max(top, 0)
    cell = image[t:min(bottom + 1, h), l:min(right + 1, w)].astype(np.int32)
    if cell.size == 0:
        return None
    ink = cell < (int(cell.min()) + int(cell.max())) // 2
    rows, cols = np.nonzero(ink.any(axis=1))[0], np.nonzero(ink.any(axis=0))[0]
    if len(rows) < rows_needed or len(cols) < 2:
        return None
    return l + int(cols[0]), t + int(rows[0]), l + int(cols[-1]), t + int(rows[-1])


def scan_line(rng, chars, cap, pitch):
    """A line as the reader sees it on a scanned page: drawn at the page's
    resolution (hinted glyphs or a smooth render), turned a little, blurred,
    with paper, ink and noise levels, now and then through JPEG, brought to 200
    dpi by the reader's bilinear taps and turned level again by the reader's
    bilinear turn (its skew estimate a little off). Returns the 200-dpi line and
    the cell centres in it."""
    res = (300, 300, 300, 300, 200, 240, 400, 600)[rng.integers(8)]
    k = res / 200.0
    smooth = rng.uniform() < 0.4
    img, centres = render_line(rng, chars, cap * k, pitch * k, 0.0, supersample=SUPER if smooth else 1)
    angle = rng.uniform(-1.5, 1.5) if rng.uniform() < 0.5 else 0.0
    w, h = img.size
    if angle:
        img = img.rotate(angle, resample=Image.BILINEAR, center=(w / 2, h / 2), fillcolor=255)
        centres = turn_points(centres, angle, w / 2, h / 2)
    if rng.uniform() < 0.5:
        img = img.filter(ImageFilter.GaussianBlur(rng.uniform(0.2, 0.9) * k))
    v = np.asarray(img, dtype=np.float64) / 255.0
    ink, paper = rng.uniform(0, 90), rng.uniform(170, 250)
    v = ink + (paper - ink) * v ** rng.uniform(0.7, 1.4)
    v = v + rng.uniform(-1, 1, v.shape) * rng.uniform(0, 10)
    v = np.clip(np.rint(v), 0, 255).astype(np.uint8)
    if rng.uniform() < 0.3:
        buf = io.BytesIO()
        Image.fromarray(v).save(buf, 'JPEG', quality=int(rng.integers(70, 96)))
        v = np.asarray(Image.open(io.BytesIO(buf.getvalue())).convert('L'))
    v, sx, sy = reader_scale(v, res)
    centres = [(x * sx, y * sy) for (x, y) in centres]
    # The reader turns the page back by its skew estimate: a little off, and
    # the line straightening shifts it by a fraction of a row.
    back = -angle + rng.normal(0, 0.08)
    v, centres = reader_turn(v, back, centres, rng.uniform(-0.5, 0.5))
    return v, centres


def cos_sin(angle):
    """Cosine and sine of angle degrees by the C library: numpy's own sin and
    cos change in the last bit with the machine's vector unit, and the reader's
    truncating turn shows that in the pixels."""
    a = math.radians(angle)
    return math.cos(a), math.sin(a)


def turn_points(points, angle, cx, cy):
    """Where points land when the image is turned by angle degrees (counter-clockwise) about (cx, cy)."""
    ca, sa = cos_sin(angle)
    return [(cx + (x - cx) * ca + (y - cy) * sa, cy - (x - cx) * sa + (y - cy) * ca) for (x, y) in points]


def reader_scale(v, res):
    """The reader's scaling to 200 dpi: bilinear taps at i * (w - 1) / (ow - 1),
    truncated. Returns the image and the factors from source to 200-dpi positions."""
    h, w = v.shape
    ow, oh = int(w * 200.0 / res), int(h * 200.0 / res)
    x = np.arange(ow) * (w - 1) / (ow - 1)
    y = np.arange(oh) * (h - 1) / (oh - 1)
    c = np.minimum(x.astype(np.int64), w - 2)
    r = np.minimum(y.astype(np.int64), h - 2)
    fx, fy = x - c, (y - r)[:, None]
    f = v.astype(np.float64)
    top = f[r][:, c] * (1 - fx) + f[r][:, c + 1] * fx
    bottom = f[r + 1][:, c] * (1 - fx) + f[r + 1][:, c + 1] * fx
    out = np.clip(np.trunc(top * (1 - fy) + bottom * fy), 0, 255).astype(np.uint8)
    return out, (ow - 1) / (w - 1), (oh - 1) / (h - 1)


def reader_turn(v, angle, centres, shift):
    """The reader's bilinear turn (truncated) about the image centre, moved down by shift rows."""
    h, w = v.shape
    cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
    ca, sa = cos_sin(angle)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    dx, dy = xx - cx, yy - shift - cy
    sx = np.clip(cx + dx * ca - dy * sa, 0, w - 1.000001)
    sy = np.clip(cy + dx * sa + dy * ca, 0, h - 1.000001)
    x0, y0 = sx.astype(np.int64), sy.astype(np.int64)
    fx, fy = sx - x0, sy - y0
    x1, y1 = np.minimum(x0 + 1, w - 1), np.minimum(y0 + 1, h - 1)
    f = v.astype(np.float64)
    out = ((1 - fx) * (1 - fy) * f[y0, x0] + fx * (1 - fy) * f[y0, x1] + (1 - fx) * fy * f[y1, x0] +
           fx * fy * f[y1, x1])
    moved = []
    for (x, y) in centres:
        ex, ey = x - cx, y - cy
        moved.append((cx + ex * ca + ey * sa, cy - ex * sa + ey * ca + shift))
    return np.trunc(out).astype(np.uint8), moved


# Margins of the reader's boxes around a character's ink (left, top, right,
# bottom; outward positive), as measured on its cuts of drawn pages.
MARGINS = ((0, 1, 2), (0.3, 0.4, 0.3)), ((0, 1, 2), (0.35, 0.5, 0.15)), \
          ((0, 1, 2), (0.4, 0.45, 0.15)), ((-1, 0, 1), (0.3, 0.4, 0.3))


def reader_box(rng, image, centre, cap, pitch):
    """The box the reader cuts around one character: its ink (at the middle
    level of the cell) and a margin of a pixel or two."""
    left, top, right, bottom = cell_box(rng, centre, cap, pitch, False)
    box = ink_box(image, (left, top - 2, right, bottom + 2), 2)
    if box is None:
        return left, top, right, bottom
    m = [int(rng.choice(vals, p=probs)) for (vals, probs) in MARGINS]
    if rng.uniform() < 0.05:
        m = [int(rng.integers(-1, 3)) for _ in range(4)]
    return box[0] - m[0], box[1] - m[1], box[2] + m[2], box[3] + m[3]


def line_cells(rng, group, kind):
    """One line: kind 0 clean whole cells, 1 degraded (both drawn at 200 dpi),
    2 scanned (scan_line). Returns the 200-dpi image and (box, class) per cell,
    class 0 for blank cells and cells between two characters. Degraded and
    scanned boxes are mostly cut around the ink as the reader cuts them, some
    are whole cells as its zone search reads them."""
    alphabet = ALPHABETS[group]
    cap = rng.uniform(16, 24)
    pitch = rng.uniform(max(16.0, cap * 0.92), min(23.0, cap * 1.25))
    chars = [ZONE_CHARS[rng.integers(len(ZONE_CHARS))]]
    for _ in range(CELLS_PER_LINE):
        chars.append(alphabet[1 + rng.integers(len(alphabet) - 1)])
    chars.append(ZONE_CHARS[rng.integers(len(ZONE_CHARS))])
    if kind == 2:
        image, centres = scan_line(rng, ''.join(chars), cap, pitch)
    else:
        angle = rng.uniform(-1.5, 1.5) if kind == 1 else 0.0
        img, centres = render_line(rng, ''.join(chars), cap, pitch, angle)
        image = degrade(rng, img, kind == 1)
    cells = []
    for i in range(1, CELLS_PER_LINE + 1):
        if kind == 0:
            box = cell_box(rng, centres[i], cap, pitch, False)
        elif rng.uniform() < 0.15:
            box = cell_box(rng, centres[i], cap, pitch, True)
        else:
            box = reader_box(rng, image, centres[i], cap, pitch)
        cells.append((box, alphabet.index(chars[i])))
    if kind != 0:
        # Class 0: a cell between two characters and a blank cell past the line's end.
        i = 1 + int(rng.integers(CELLS_PER_LINE - 1))
        mid = ((centres[i][0] + centres[i + 1][0]) / 2, (centres[i][1] + centres[i + 1][1]) / 2)
        cells.append((cell_box(rng, mid, cap, pitch, True), 0))
        end = centres[-1]
        blank = (end[0] + 1.6 * pitch, end[1])
        cells.append((cell_box(rng, blank, cap, pitch, True), 0))
    return image, cells


def dataset(seed, group, lines):
    rng = np.random.default_rng(seed)
    grids, labels = [], []
    for n in range(lines):
        kind = (0, 1, 2, 2)[n % 4]
        image, cells = line_cells(rng, group, kind)
        for (box, cls) in cells:
            grids.append(sample_fit16(image, *box))
            labels.append(cls)
    x = np.stack(grids).astype(np.float64) / 255.0
    return x.reshape(-1, 16, 16, 1), np.array(labels, dtype=np.int64)


# ---------------------------------------------------------------- network

def mm(a, b):
    """Matrix product by numpy's own loops: no BLAS, so the sums run in one order everywhere."""
    return np.einsum('ij,jk->ik', a, b)


def patches(x, kr, kc):
    """Taps of a same-size convolution: rows i - (kr-1)//2 ... i + kr//2 (an even
    kernel reaches one further down and right), zero outside."""
    n, rows, cols, ch = x.shape
    hr, hc = (kr - 1) // 2, (kc - 1) // 2
    p = np.zeros((n, rows + kr - 1, cols + kc - 1, ch))
    p[:, hr:hr + rows, hc:hc + cols, :] = x
    out = np.empty((n, rows, cols, kr, kc, ch))
    for a in range(kr):
        for b in range(kc):
            out[:, :, :, a, b, :] = p[:, a:a + rows, b:b + cols, :]
    return out.reshape(n * rows * cols, kr * kc * ch)


def conv_back_input(dy, w, shape, kr, kc):
    n, rows, cols, ch = shape
    hr, hc = (kr - 1) // 2, (kc - 1) // 2
    maps = w.shape[0]
    wk = w.reshape(maps, kr, kc, ch)
    dp = np.zeros((n, rows + kr - 1, cols + kc - 1, ch))
    for a in range(kr):
        for b in range(kc):
            dp[:, a:a + rows, b:b + cols, :] += mm(dy.reshape(-1, maps), wk[:, a, b, :]).reshape(n, rows, cols, ch)
    return dp[:, hr:hr + rows, hc:hc + cols, :]


def pool2(x):
    n, rows, cols, ch = x.shape
    r, c = rows // 2, cols // 2
    v = x[:, :2 * r, :2 * c, :].reshape(n, r, 2, c, 2, ch)
    return v.max(axis=(2, 4))


def pool2_back(x, y, dy):
    """The first largest tap of every window takes the gradient."""
    n, rows, cols, ch = x.shape
    r, c = rows // 2, cols // 2
    v = x[:, :2 * r, :2 * c, :].reshape(n, r, 2, c, 2, ch).transpose(0, 1, 3, 5, 2, 4).reshape(-1, 4)
    pick = np.zeros_like(v)
    pick[np.arange(v.shape[0]), v.argmax(axis=1)] = 1
    pick *= dy.reshape(-1, 1)
    dx = np.zeros_like(x)
    dx[:, :2 * r, :2 * c, :] = pick.reshape(n, r, c, ch, 2, 2).transpose(0, 1, 4, 2, 5, 3).reshape(n, 2 * r, 2 * c, ch)
    return dx


class Net:
    """conv 4 x 4 (8 maps, rectifier), 2 x 2 max pooling, conv 3 x 3 (12 maps,
    rectifier), 2 x 2 max pooling, fully connected softmax."""
    SHAPE = ((4, 4, 1, 8), (3, 3, 8, 12))

    def __init__(self, rng, outputs):
        self.params = []
        for (kr, kc, ch, maps) in self.SHAPE:
            fan = kr * kc * ch
            self.params.append(rng.normal(0, np.sqrt(2.0 / fan), (maps, fan)))
            self.params.append(np.zeros(maps))
        self.params.append(rng.normal(0, np.sqrt(1.0 / 192), (outputs, 192)))
        self.params.append(np.zeros(outputs))

    def forward(self, x, keep=False):
        w1, b1, w2, b2, w3, b3 = self.params
        n = x.shape[0]
        p1 = patches(x, 4, 4)
        a1 = np.maximum(mm(p1, w1.T) + b1, 0).reshape(n, 16, 16, 8)
        q1 = pool2(a1)
        p2 = patches(q1, 3, 3)
        a2 = np.maximum(mm(p2, w2.T) + b2, 0).reshape(n, 8, 8, 12)
        q2 = pool2(a2)
        z = mm(q2.reshape(n, 192), w3.T) + b3
        e = np.exp(z - z.max(axis=1, keepdims=True))
        prob = e / e.sum(axis=1, keepdims=True)
        if keep:
            self.cache = (p1, a1, q1, p2, a2, q2)
        return prob

    def gradients(self, x, labels):
        w1, b1, w2, b2, w3, b3 = self.params
        n = x.shape[0]
        prob = self.forward(x, keep=True)
        p1, a1, q1, p2, a2, q2 = self.cache
        dz = prob.copy()
        dz[np.arange(n), labels] -= 1
        dz /= n
        f = q2.reshape(n, 192)
        g3, gb3 = mm(dz.T, f), dz.sum(axis=0)
        dq2 = mm(dz, w3).reshape(q2.shape)
        da2 = pool2_back(a2, q2, dq2) * (a2 > 0)
        d2 = da2.reshape(-1, 12)
        g2, gb2 = mm(d2.T, p2), d2.sum(axis=0)
        dq1 = conv_back_input(d2, w2, q1.shape, 3, 3)
        da1 = pool2_back(a1, q1, dq1) * (a1 > 0)
        d1 = da1.reshape(-1, 8)
        g1, gb1 = mm(d1.T, p1), d1.sum(axis=0)
        return [g1, gb1, g2, gb2, g3, gb3]


def train(net, x, labels, seed, epochs, batch=64, rate=0.002):
    rng = np.random.default_rng(seed)
    m = [np.zeros_like(p) for p in net.params]
    v = [np.zeros_like(p) for p in net.params]
    t = 0
    for epoch in range(epochs):
        order = rng.permutation(len(labels))
        lr = rate * (0.5 ** (epoch // 4))
        for s in range(0, len(order), batch):
            idx = order[s:s + batch]
            grads = net.gradients(x[idx], labels[idx])
            t += 1
            for p, g, mi, vi in zip(net.params, grads, m, v):
                mi *= 0.9
                mi += 0.1 * g
                vi *= 0.999
                vi += 0.001 * g * g
                p -= lr * (mi / (1 - 0.9 ** t)) / (np.sqrt(vi / (1 - 0.999 ** t)) + 1e-8)


# ---------------------------------------------------------------- file format

def head(out, kind, in_shape, out_shape):
    r, c, ch = in_shape
    orow, ocol, och = out_shape
    out.write(struct.pack('<9i', kind, r, c, ch, r * c * ch, orow, ocol, och, orow * ocol * och))


def write_network(out, net, alphabet):
    w1, b1, w2, b2, w3, b3 = net.params
    out.write(b'cnn')
    out.write(struct.pack('<2i', 0, 5))
    head(out, CONV, (16, 16, 1), (16, 16, 8))
    out.write(struct.pack('<4i', 8, 4, 4, RECTIFIER))
    out.write(w1.astype('<f8').tobytes() + b1.astype('<f8').tobytes())
    head(out, POOL, (16, 16, 8), (8, 8, 8))
    out.write(struct.pack('<3i', 1, 2, 2))
    head(out, CONV, (8, 8, 8), (8, 8, 12))
    out.write(struct.pack('<4i', 12, 3, 3, RECTIFIER))
    out.write(w2.astype('<f8').tobytes() + b2.astype('<f8').tobytes())
    head(out, POOL, (8, 8, 12), (4, 4, 12))
    out.write(struct.pack('<3i', 1, 2, 2))
    head(out, FULL, (192, 1, 1), (len(alphabet), 1, 1))
    out.write(struct.pack('<i', SOFTMAX))
    out.write(w3.astype('<f8').tobytes() + b3.astype('<f8').tobytes())
    out.write(struct.pack('<%di' % len(alphabet), *[ord(ch) for ch in alphabet]))


def read_networks(data):
    """Parses the fifteen records into lists of layers (kind, parameters)."""
    pos = 0

    def ints(n):
        nonlocal pos
        v = struct.unpack_from('<%di' % n, data, pos)
        pos += 4 * n
        return v

    def doubles(n):
        nonlocal pos
        v = np.frombuffer(data, dtype='<f8', count=n, offset=pos)
        pos += 8 * n
        return v.astype(np.float64)

    nets = []
    for _ in range(15):
        assert data[pos:pos + 3] == b'cnn'
        pos += 3
        _, count = ints(2)
        layers, size, shape = [], 0, None
        for _ in range(count):
            h = ints(9)
            if h[0] & CONV:
                maps, kr, kc, act = ints(4)
                ch = h[3]
                if shape is None:
                    shape = (h[1], h[2], ch)
                w = doubles(maps * kr * kc * ch)
                b = doubles(maps)
                layers.append(('conv', w.reshape(maps, kr * kc * ch), b, kr, kc, act))
                shape = (shape[0], shape[1], maps)
            elif h[0] & POOL:
                kind, wr, wc = ints(3)
                layers.append(('pool', kind, wr, wc))
                shape = ((shape[0] - wr) // wr + 1, (shape[1] - wc) // wc + 1, shape[2])
            elif h[0] & FULL:
                (act,) = ints(1)
                w = doubles(h[4] * h[8])
                b = doubles(h[8])
                layers.append(('full', w.reshape(h[8], h[4]), b, act))
                shape = (h[8], 1, 1)
        size = shape[0] * shape[1] * shape[2]
        labels = ints(size)
        nets.append((layers, labels))
    return nets


def activate(z, act):
    if act & 1:
        return 1.0 / (1.0 + np.exp(-z))
    if act & 2:
        return np.maximum(z, 0)
    if act & 4:
        e = np.exp(z)
        s = e.sum()
        return e / s if s > 0 else np.zeros_like(z)
    return z


def run_network(layers, x):
    """One input of 256 values through the stored layers, as the library does it."""
    v = x.reshape(1, 16, 16, 1)
    for layer in layers:
        if layer[0] == 'conv':
            _, w, b, kr, kc, act = layer
            n, rows, cols, _ = v.shape
            v = (mm(patches(v, kr, kc), w.T) + b).reshape(n, rows, cols, w.shape[0])
            v = activate(v.reshape(-1), act).reshape(v.shape)
        elif layer[0] == 'pool':
            _, kind, wr, wc = layer
            n, rows, cols, ch = v.shape
            r, c = (rows - wr) // wr + 1, (cols - wc) // wc + 1
            t = v[:, :r * wr, :c * wc, :].reshape(n, r, wr, c, wc, ch)
            v = t.max(axis=(2, 4)) if kind & 1 else t.mean(axis=(2, 4))
        else:
            _, w, b, act = layer
            v = activate(mm(w, v.reshape(-1, 1)).reshape(-1) + b, act).reshape(-1, 1, 1, 1)
    return v.reshape(-1)


# ---------------------------------------------------------------- modes

def build(lines, epochs, groups=(0, 1, 2), nets_per_group=5):
    out = io.BytesIO()
    for group in groups:
        x, labels = dataset(1000 + group, group, lines * len(ALPHABETS[group]) // 12)
        for k in range(nets_per_group):
            seed = 100 * group + k
            net = Net(np.random.default_rng(seed), len(ALPHABETS[group]))
            train(net, x, labels, seed + 50, epochs)
            write_network(out, net, ALPHABETS[group])
            acc = (net.forward(x).argmax(axis=1) == labels).mean()
            print('group %d network %d: %d cells, training accuracy %.4f' % (group, k, len(labels), acc),
                  file=sys.stderr)
    return out.getvalue()


def write_heldout(path, seed, lines):
    """Per group and kind: lines rendered with other seeds, each followed by its cells."""
    with open(path, 'wb') as out:
        for group in range(3):
            rng = np.random.default_rng(seed + group)
            for kind in range(3):
                for _ in range(lines):
                    image, cells = line_cells(rng, group, kind)
                    h, w = image.shape
                    out.write(struct.pack('<5i', group, kind, w, h, len(cells)))
                    out.write(image.tobytes())
                    for (box, cls) in cells:
                        out.write(struct.pack('<5i', *box, cls))


def write_forward(db_path, path):
    nets = read_networks(open(db_path, 'rb').read())
    rng = np.random.default_rng(7)
    with open(path, 'wb') as out:
        for k in (0, 7, 14):
            for _ in range(3):
                x = rng.uniform(0, 1, 256)
                y = run_network(nets[k][0], x)
                out.write(struct.pack('<i', k) + x.astype('<f8').tobytes())
                out.write(struct.pack('<i', len(y)) + y.astype('<f8').tobytes())


def short_run_digest():
    """Rendering, sampling and a few training steps of one network. The weights
    enter rounded, so that another order of the sums in numpy does not show."""
    x, labels = dataset(1001, 1, 12)
    net = Net(np.random.default_rng(100), len(ALPHABETS[1]))
    train(net, x[:128], labels[:128], 150, 1)
    h = hashlib.sha256(np.rint(x * 255).astype(np.uint8).tobytes() + labels.astype('<i4').tobytes())
    for p in net.params:
        h.update(' '.join('%.6e' % v for v in p.reshape(-1)).encode())
    return h.hexdigest()


def main(argv):
    if argv[:1] == ['--digest']:
        print(short_run_digest())
        return 0
    if argv[:1] == ['--forward'] and len(argv) == 3:
        write_forward(argv[1], argv[2])
        return 0
    if argv[:1] == ['--heldout'] and len(argv) == 2:
        write_heldout(argv[1], 90001, 10)
        return 0
    if argv[:1] == ['--check'] and len(argv) == 2:
        same = build(**FULL_RUN) == open(argv[1], 'rb').read()
        print('same' if same else 'differs', file=sys.stderr)
        return 0 if same else 1
    quick = argv[:1] == ['--quick']
    if quick:
        argv = argv[1:]
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    data = build(**(QUICK_RUN if quick else FULL_RUN))
    with open(argv[0], 'wb') as out:
        out.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
