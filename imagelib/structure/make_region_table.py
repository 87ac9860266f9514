#!/usr/bin/env python3
"""Generates QLRegionTable.inc: the transition table of the one-pass contour
region extraction (QLExtractRegions).

A contour is followed along the cracks between set and clear pixels, with the
set pixels on the right (clockwise round set areas, anticlockwise round holes);
set pixels are 8-connected, clear pixels 4-connected. Every set pixel owns the
cracks on its sides that face a clear 4-neighbour, walked as: top side east,
right side south, bottom side west, left side north. Each crack ends in a
corner of the pixel; the 2 x 2 window around that corner says where the
contour goes on, and what kind of corner it is:

  * the top of a set area (only the window's bottom-right pixel set, reached
    going north on a left side and turning right): open an outer pair, code 4;
  * the top of a hole (only the window's bottom-right pixel clear, or the
    upper half of a saddle whose set diagonal runs up to the right, reached
    going west on a bottom side and turning left): open a hole pair, code 5;
  * a bottom (the window's top-left pixel alone differs from the three
    others, or the lower half of such a saddle): join the two ends, code 6;
  * otherwise the chain steps: 0 straight on to the next pixel's crack, 1 a
    left turn onto the crack of the pixel ahead on the left (the diagonal
    neighbour, which keeps set pixels 8-connected), 3 a right turn onto the
    pixel's own next side. The point of every crack is its set pixel.

An entry lists one code per crack of the centre pixel, sides in the order top,
right, bottom, left, and ends with 7. The index holds the 3 x 3 neighbourhood,
most significant bit first: row above left, centre, right; the pixel's row
left, centre, right; row below left, centre, right. A clear centre, an inner
pixel and an isolated pixel have no codes.

The script also holds a model of the one-pass extraction driven by the table.
With --verify it compares the model with a plain boundary follower (border
following after Suzuki and Abe) on all 4 x 4 and 5 x 4 images and 20,000
random 16 x 16 images, and writes nothing when they disagree.

Usage: make_region_table.py [--verify] > QLRegionTable.inc   (python3 only)
"""

import random
import sys

END = 7
# Side: walking direction, the clear neighbour's offset (the walker's left).
SIDES = [((1, 0), (0, -1)),   # top: east
         ((0, 1), (1, 0)),    # right: south
         ((-1, 0), (0, 1)),   # bottom: west
         ((0, -1), (-1, 0))]  # left: north
NEXT_SIDE = [1, 2, 3, 0]      # a right turn stays on the pixel: its next side
LEFT_SIDE = [3, 0, 1, 2]      # a left turn reaches the diagonal pixel's side facing back
# Turn of a corner code per side: 'L' left, 'R' right.
CORNER_TURN = {(0, 6): 'L', (1, 6): 'R', (2, 5): 'L', (3, 4): 'R'}


def bit(dx, dy):
    return 8 - ((dy + 1) * 3 + (dx + 1))


def classify(window, pair):
    """Kind of a corner from its 2 x 2 window (a b / c d) and the crack pair the
    contour takes through it: 'top', 'bottom' or 'other'."""
    a, b, c, d = window
    if pair == {'right', 'down'} and a == b == c != d:
        return 'top'
    if pair == {'up', 'left'} and d == b == c != a:
        return 'bottom'
    saddle = a == d and b == c and a != b
    if saddle and b:  # set diagonal up to the right: clear a and d are cut off
        return 'top' if pair == {'right', 'down'} else 'bottom' if pair == {'up', 'left'} else 'other'
    return 'other'


def crack_of(corner, p, q):
    """Name of the crack between pixels p and q seen from a corner at (x, y)."""
    x, y = corner
    cells = {(x - 1, y - 1): 'a', (x, y - 1): 'b', (x - 1, y): 'c', (x, y): 'd'}
    names = {frozenset('ab'): 'up', frozenset('ac'): 'left', frozenset('bd'): 'right', frozenset('cd'): 'down'}
    return names[frozenset((cells[p], cells[q]))]


def entry(index):
    n = lambda dx, dy: (index >> bit(dx, dy)) & 1
    if not n(0, 0):
        return []
    if all(n(dx, dy) == 0 for dx in (-1, 0, 1) for dy in (-1, 0, 1) if (dx, dy) != (0, 0)):
        return []  # an isolated pixel makes no region
    codes = []
    for side, ((wx, wy), (nx, ny)) in enumerate(SIDES):
        if n(nx, ny):
            continue  # no crack on this side
        fx, fy = wx, wy                 # ahead
        lx, ly = wx + nx, wy + ny       # ahead on the left
        # The crack's end corner: between the pixel, its clear neighbour, ahead and ahead-left.
        cx = max(0, nx, wx) if nx or wx else 0
        cy = max(0, ny, wy) if ny or wy else 0
        corner = (cx, cy)
        window = tuple(n(x, y) for (x, y) in ((cx - 1, cy - 1), (cx, cy - 1), (cx - 1, cy), (cx, cy)))
        if n(lx, ly):
            turn, nxt = 'L', ((lx, ly), LEFT_SIDE[side])
        elif n(fx, fy):
            turn, nxt = 'S', ((fx, fy), side)
        else:
            turn, nxt = 'R', ((0, 0), NEXT_SIDE[side])
        # The two cracks of the corner the contour takes: this one and the next.
        here = crack_of(corner, (0, 0), (nx, ny))
        (px, py), nside = nxt
        (_, (mx, my)) = SIDES[nside]
        there = crack_of(corner, (px, py), (px + mx, py + my))
        kind = classify(window, {here, there})
        if kind == 'top':
            code = 4 if window[3] else 5
        elif kind == 'bottom':
            code = 6
        else:
            code = {'L': 1, 'S': 0, 'R': 3}[turn]
        if code >= 4:
            assert CORNER_TURN.get((side, code)) == turn, (index, side, code, turn)
        codes.append(code)
    return codes


def table():
    return [entry(i) for i in range(512)]


def successor(x, y, side, code):
    (wx, wy), (nx, ny) = SIDES[side]
    turn = CORNER_TURN.get((side, code)) or {0: 'S', 1: 'L', 3: 'R'}[code]
    if turn == 'L':
        return (x + wx + nx, y + wy + ny, LEFT_SIDE[side])
    if turn == 'S':
        return (x + wx, y + wy, side)
    return (x, y, NEXT_SIDE[side])


def extract(img, w, h, tab):
    """One pass over the set pixels in row order; returns (kind, box, points)
    with kind 1 outer, 0 hole, and the points in contour order."""
    at = lambda x, y: img[y][x] if 0 <= x < w and 0 <= y < h else 0
    pieces = {}  # id -> [points, head crack, tail crack, top key, kind]
    end_of = {}  # crack -> piece id, while the crack is an end of its piece
    regions = []
    next_id = 0

    def add(points, p, front):
        if points and (points[0] if front else points[-1]) == p:
            return
        if front:
            points.insert(0, p)
        else:
            points.append(p)

    for y in range(h):
        for x in range(w):
            if not img[y][x]:
                continue
            index = 0
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    index |= at(x + dx, y + dy) << bit(dx, dy)
            sides = [s for s, (_, (nx, ny)) in enumerate(SIDES) if not at(x + nx, y + ny)]
            codes = tab[index]
            if not codes:
                continue
            assert len(codes) == len(sides)
            for side, code in zip(sides, codes):
                e = (x, y, side)
                f = successor(x, y, side, code)
                key = None
                if code in (4, 5):
                    cx, cy = (x, y) if code == 4 else (x, y + 1)
                    key = (cy, cx, 1 if code == 4 else 0)
                a = end_of.pop(e, None)
                b = end_of.pop(f, None)
                if a is None and b is None:
                    pts = []
                    add(pts, e[:2], False)
                    add(pts, f[:2], False)
                    pieces[next_id] = [pts, e, f, key, None]
                    end_of[e] = end_of[f] = next_id
                    next_id += 1
                    continue
                if a is not None and b is None:
                    piece = pieces[a]
                    add(piece[0], f[:2], False)
                    piece[2] = f
                    end_of[f] = a
                elif b is not None and a is None:
                    piece = pieces[b]
                    add(piece[0], e[:2], True)
                    piece[1] = e
                    end_of[e] = b
                elif a == b:
                    piece = pieces.pop(a)
                    pts = piece[0]
                    if len(pts) > 1 and pts[0] == pts[-1]:
                        pts.pop()
                    top = min(k for k in (piece[3], key) if k is not None)
                    xs = [p[0] for p in pts]
                    ys = [p[1] for p in pts]
                    regions.append((top[2], (min(xs), min(ys), max(xs), max(ys)), pts))
                    continue
                else:
                    pa, pb = pieces[a], pieces.pop(b)
                    for p in pb[0]:
                        add(pa[0], p, False)
                    pa[2] = pb[2]
                    end_of[pb[2]] = a
                    keys = [k for k in (pa[3], pb[3]) if k is not None]
                    pa[3] = min(keys) if keys else None
                    piece = pa
                if key is not None and (piece[3] is None or key < piece[3]):
                    piece[3] = key
    assert not pieces and not end_of
    return regions


# Border following after Suzuki and Abe, 8-connected set pixels.
RING = [(0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1)]  # (di, dj) clockwise from east


def follow(img, w, h):
    f = [[0] * (w + 2) for _ in range(h + 2)]
    for y in range(h):
        for x in range(w):
            f[y + 1][x + 1] = 1 if img[y][x] else 0
    nbd = 1
    borders = []
    for i in range(1, h + 1):
        for j in range(1, w + 1):
            if f[i][j] == 1 and f[i][j - 1] == 0:
                kind, start = 1, (i, j - 1)
            elif f[i][j] >= 1 and f[i][j + 1] == 0:
                kind, start = 0, (i, j + 1)
            else:
                continue
            nbd += 1
            k0 = RING.index((start[0] - i, start[1] - j))
            first = None
            for t in range(8):  # clockwise from the start
                di, dj = RING[(k0 + t) % 8]
                if f[i + di][j + dj] != 0:
                    first = (i + di, j + dj)
                    break
            if first is None:
                f[i][j] = -nbd
                borders.append((kind, [(j - 1, i - 1)]))
                continue
            points = []
            p2, p3 = first, (i, j)
            while True:
                points.append((p3[1] - 1, p3[0] - 1))
                k = RING.index((p2[0] - p3[0], p2[1] - p3[1]))
                east_zero = False
                p4 = None
                for t in range(1, 9):  # anticlockwise from the one after p2
                    di, dj = RING[(k - t) % 8]
                    q = (p3[0] + di, p3[1] + dj)
                    if f[q[0]][q[1]] != 0:
                        p4 = q
                        break
                    if (di, dj) == (0, 1):
                        east_zero = True
                if east_zero:
                    f[p3[0]][p3[1]] = -nbd
                elif f[p3[0]][p3[1]] == 1:
                    f[p3[0]][p3[1]] = nbd
                if p4 == (i, j) and p3 == first:
                    break
                p2, p3 = p3, p4
            borders.append((kind, points))
    return borders


def canon(regions):
    out = []
    for kind, pts in regions:
        s = frozenset(pts)
        xs = [p[0] for p in s]
        ys = [p[1] for p in s]
        out.append((kind, (min(xs), min(ys), max(xs), max(ys)), s))
    return sorted(out, key=lambda r: (r[0], r[1], sorted(r[2])))


def agree(img, w, h, tab):
    model = canon([(k, p) for k, _, p in extract(img, w, h, tab)])
    ref = canon([b for b in follow(img, w, h) if len(set(b[1])) > 1 or not isolated(img, w, h, b[1][0])])
    return model == ref


def isolated(img, w, h, p):
    x, y = p
    return all(not (0 <= x + dx < w and 0 <= y + dy < h and img[y + dy][x + dx])
               for dx in (-1, 0, 1) for dy in (-1, 0, 1) if dx or dy)


def image(bits, w, h):
    return [[(bits >> (y * w + x)) & 1 for x in range(w)] for y in range(h)]


def verify(tab):
    for w, h in ((4, 4), (5, 4)):
        for bits in range(1 << (w * h)):
            img = image(bits, w, h)
            if not agree(img, w, h, tab):
                return 'disagree on %dx%d image %#x' % (w, h, bits)
    rng = random.Random(53)
    for n in range(20000):
        density = rng.choice((0.2, 0.35, 0.5, 0.65, 0.8))
        img = [[1 if rng.random() < density else 0 for _ in range(16)] for _ in range(16)]
        if not agree(img, 16, 16, tab):
            return 'disagree on random image %d: %r' % (n, img)
    return None


def emit(tab):
    lines = ['// Generated by make_region_table.py; do not edit.',
             '// Codes per crack of the centre pixel (sides top, right, bottom, left), ended by 7:',
             '// 0 straight, 1 left turn, 3 right turn, 4 open an outer pair, 5 open a hole pair,',
             '// 6 join the two ends. Index: the 3 x 3 neighbourhood, row above first, MSB first.']
    for i, codes in enumerate(tab):
        row = ', '.join(str(c) for c in codes + [END])
        lines.append('{%s},  // %03o' % (row, i))
    return '\n'.join(lines) + '\n'


def main():
    tab = table()
    assert all(len(c) <= 4 for c in tab)
    if '--verify' in sys.argv[1:]:
        problem = verify(tab)
        if problem:
            sys.stderr.write('make_region_table.py: %s; no table written\n' % problem)
            return 1
    sys.stdout.write(emit(tab))
    return 0


if __name__ == '__main__':
    sys.exit(main())
