#!/usr/bin/python3
"""Writes the threshold tables of the three halftoning stages, one C++ file each:

  DriverHalftonePatterns.cpp   the driver's 16 patterns of 8 x 8 (CImageProcess_HalftoneTable)
  BackendHalftonePatterns.cpp  the SANE backend's 16 patterns of 8 x 8 (HTTABLE)
  PrinterHalftoneScreens.cpp   the printer filter's clustered-dot screens

A cell value is the gray level below which that pixel turns black. Each
screen ranks its cells by a sort key (spot function, line distance or Bayer
index) and spreads the ranks over the value range; the device's and the
printer's known values are fixed. Python 3 only.

usage: make_halftone_tables.py OUTPUT_DIR
"""
import math
import os
import random
import sys

# ---- shared ranking helpers


def cells8():
    return [(y, x) for y in range(8) for x in range(8)]


def rank_cells(keys):
    """Ranks of the cells (index order) by key; equal keys keep the index order."""
    order = sorted(range(len(keys)), key=lambda i: (keys[i], i))
    ranks = [0] * len(keys)
    for r, i in enumerate(order):
        ranks[i] = r
    return ranks


def bayer(n):
    """n x n Bayer index matrix (n a power of two), rows of lists."""
    m = [[0]]
    while len(m) < n:
        k = len(m)
        m = [[4 * m[y % k][x % k] + [0, 2, 3, 1][(y // k) * 2 + (x // k)] for x in range(2 * k)]
             for y in range(2 * k)]
    return m


def torus_spot(centres):
    """Clustered dots: squared distance to the nearest dot centre on the 8 x 8 torus."""
    keys = []
    for y, x in cells8():
        cy0, cx0 = y + 0.5, x + 0.5
        best = 1e9
        for cy, cx in centres:
            dy = min(abs(cy0 - cy), 8 - abs(cy0 - cy))
            dx = min(abs(cx0 - cx), 8 - abs(cx0 - cx))
            best = min(best, dy * dy + dx * dx)
        keys.append(best)
    return keys


# ---- the driver's patterns: ranks r become 4 r + 2.
# Patterns 0 and 15 are the device's own; the others are classic 8 x 8 screens
# (Bayer dispersed dot, clustered dots, line screens). Patterns 8-12 repeat 3-6 and 0.

DRIVER_PATTERN_0 = [
    127, 201, 174, 147, 120, 46, 73, 100, 103, 83, 56, 110, 137, 157, 184, 130,
    53, 19, 26, 90, 194, 228, 221, 151, 76, 39, 32, 63, 164, 208, 215, 178,
    117, 46, 70, 97, 124, 201, 171, 144, 140, 161, 188, 134, 107, 86, 59, 113,
    194, 228, 221, 154, 53, 19, 26, 93, 167, 208, 215, 181, 80, 39, 32, 66]
DRIVER_PATTERN_15 = [
    6, 238, 62, 222, 10, 226, 50, 210, 134, 70, 190, 126, 138, 74, 178, 114,
    38, 198, 22, 254, 42, 202, 26, 242, 166, 102, 150, 86, 170, 106, 154, 90,
    14, 230, 54, 214, 2, 234, 58, 218, 142, 78, 182, 118, 130, 66, 186, 122,
    46, 206, 30, 246, 34, 194, 18, 250, 174, 110, 158, 94, 162, 98, 146, 82]


def driver_ranked(keys):
    return [4 * r + 2 for r in rank_cells(keys)]


def driver_patterns():
    def wrap(d):
        return min(abs(d), 8 - abs(d))

    b8, b4, b2 = bayer(8), bayer(4), bayer(2)
    p = {}
    p[0] = DRIVER_PATTERN_0
    p[1] = [b8[y][x] * 4 + 2 for y, x in cells8()]                                # dispersed dot
    p[2] = driver_ranked(torus_spot([(4, 4)]))                                    # one clustered dot
    p[3] = driver_ranked(torus_spot([(2, 2), (6, 6)]))                            # two dots, 45 degrees
    p[4] = [b4[y % 4][x % 4] * 16 + 8 for y, x in cells8()]                       # 4 x 4 dispersed dot
    p[5] = driver_ranked([wrap(y + 0.5 - 4) * 8 + x for y, x in cells8()])        # horizontal lines
    p[6] = driver_ranked([wrap(x + 0.5 - 4) * 8 + y for y, x in cells8()])        # vertical lines
    p[7] = driver_ranked([((x + y) % 8 - 3.5) ** 2 * 8 + x for y, x in cells8()])  # diagonal lines
    p[13] = [b2[y % 2][x % 2] * 64 + 32 for y, x in cells8()]                     # 2 x 2 dispersed dot
    p[14] = driver_ranked(torus_spot([(2, 2), (2, 6), (6, 2), (6, 6)]))           # four small dots
    p[15] = DRIVER_PATTERN_15
    for copy, original in ((8, 3), (9, 4), (10, 5), (11, 6), (12, 0)):
        p[copy] = p[original]
    return [p[i] for i in range(16)]


# ---- the backend's patterns: thresholds spread evenly over 2..254.
# Patterns 0 and 1 are the device's own; 2 is 1 with rows and columns exchanged; 3 to 15
# are clustered dots at several angles and dispersed screens.

BACKEND_P0 = [[127, 201, 174, 147, 120, 46, 73, 100], [103, 83, 56, 110, 137, 157, 184, 130],
              [53, 19, 26, 90, 194, 228, 221, 151], [76, 39, 32, 63, 164, 208, 215, 178],
              [117, 46, 70, 97, 124, 201, 171, 144], [140, 161, 188, 134, 107, 86, 59, 113],
              [194, 228, 221, 154, 53, 19, 26, 93], [167, 208, 215, 181, 80, 39, 32, 66]]
BACKEND_P1 = [[127, 140, 130, 144, 134, 147, 124, 137], [154, 167, 157, 171, 161, 174, 151, 164],
              [181, 194, 184, 198, 188, 201, 178, 191], [208, 221, 211, 225, 215, 228, 205, 218],
              [19, 32, 22, 36, 26, 39, 16, 29], [46, 59, 49, 63, 53, 66, 43, 56],
              [73, 86, 76, 90, 80, 93, 70, 83], [100, 113, 103, 117, 107, 120, 97, 110]]


def backend_by_key(key):
    """Rows of thresholds: the cell with the smallest (key, y, x) switches on first."""
    ranks = rank_cells([(key(y, x), (y, x)) for y, x in cells8()])
    flat = [2 + (252 * r + 31) // 63 for r in ranks]
    return [flat[y * 8:(y + 1) * 8] for y in range(8)]


def backend_clustered(angle_deg, period):
    a = math.radians(angle_deg)
    ca, sa = math.cos(a), math.sin(a)

    def key(y, x):
        u = (x + 0.5) * ca + (y + 0.5) * sa
        v = -(x + 0.5) * sa + (y + 0.5) * ca
        # Spot function: distance to the nearest dot centre of the rotated screen.
        fu = math.cos(2 * math.pi * u / period)
        fv = math.cos(2 * math.pi * v / period)
        return round(-(fu + fv), 9)
    return backend_by_key(key)


def backend_dispersed(n):
    b = bayer(n)
    return backend_by_key(lambda y, x: b[y % n][x % n] * 64 // (n * n) + (y * 8 + x) / 1000.0)


def backend_line_screen(vertical):
    return backend_by_key(lambda y, x: abs((x if vertical else y) - 3.5) + 0.01 * (y * 8 + x))


def backend_patterns():
    p2 = [[BACKEND_P1[x][y] for x in range(8)] for y in range(8)]
    rest = [backend_clustered(0, 8), backend_clustered(45, 8 / math.sqrt(2)), backend_clustered(15, 8),
            backend_clustered(75, 8), backend_clustered(0, 4), backend_clustered(45, 4 * math.sqrt(2)),
            backend_clustered(30, 8), backend_dispersed(8), backend_dispersed(4), backend_dispersed(2),
            backend_line_screen(False), backend_line_screen(True), backend_clustered(60, 8)]
    return [BACKEND_P0, BACKEND_P1, p2] + rest


# ---- the printer's screens: square tiles of a 45-degree dot lattice.
# Low values sit at the dot centres, so dots grow from the centre outwards as the
# gray darkens. Pixels with the same spot value in different dots are ordered by a
# fixed per-dot offset, so the dots of a tile are staggered by fractions of a level
# and the tile yields more gray levels than one dot alone. The first eight values of
# rows 0 and 1 of every screen are the printer's known values; they are put in place
# by swapping with a cell that holds the same value, which keeps the level histogram.

# name, tile size, lattice (p, q): the dot lattice is spanned by
# (p, q) * n / (p^2 + q^2) and its quarter turn, so it repeats with the tile.
# Spacing between dots = n / sqrt(p^2 + q^2).
# lo, hi: value range; first rows: known leading values of rows 0 and 1.
PRINTER_SCREENS = [
    # 600 dpi, dots 16 apart along rows, (8, 8) diagonally.
    ("FINE_TAry_128", 128, (8, 8), 0, 254,
     [67, 51, 59, 114, 190, 206, 198, 143], [35, 3, 19, 98, 222, 254, 238, 159]),
    # 106 lpi at 600 dpi: 8 along rows, (4, 4) diagonally.
    ("LSU_106_Q83", 64, (8, 8), 0, 255,
     [1, 8, 90, 248, 253, 249, 199, 14], [4, 36, 127, 233, 250, 240, 172, 46]),
    # 212 lpi at 600 dpi: 4 along rows, (2, 2) diagonally.
    ("Sorrel2_212", 64, (16, 16), 0, 255,
     [7, 49, 254, 153, 13, 62, 245, 134], [23, 82, 216, 111, 32, 95, 190, 97]),
    ("Tamber_212", 64, (16, 16), 0, 255,
     [0, 52, 246, 201, 3, 75, 240, 186], [13, 111, 228, 158, 27, 133, 219, 137]),
    ("Tamber_106", 64, (8, 8), 1, 255,
     [6, 22, 86, 224, 248, 232, 168, 29], [14, 46, 110, 200, 240, 208, 144, 53]),
    # 160 lpi at 1200 dpi: dots 7.54 pixels apart at 45 degrees (10.7 along rows).
    ("Tamber_1200_160", 64, (6, 6), 1, 255,
     [1, 7, 54, 239, 255, 255, 255, 253], [5, 21, 92, 238, 255, 255, 255, 251]),
    # 106 lpi at 1200 dpi: 16 along rows, (8, 8) diagonally.
    ("KT9_A4_1200_106LPI", 64, (4, 4), 1, 255,
     [1, 2, 20, 52, 100, 200, 232, 246], [4, 10, 26, 60, 106, 188, 220, 242]),
    ("A4_LSU_600_212LPI", 64, (16, 16), 0, 255,
     [0, 58, 255, 231, 0, 95, 251, 221], [5, 145, 245, 197, 18, 172, 239, 175]),
]


def dot_id(iu, iv, p):
    # Dots that are the same dot in the repeated tile (lattice steps (p, -p)
    # and (p, p)) get the same number, 0 .. 2p^2 - 1.
    a = iu % p
    k = (iu - a) // p
    return a * 2 * p + (iv - k * p) % (2 * p)


def printer_screen(n, pq, lo, hi, seed):
    p, q = pq
    assert p == q
    # Lattice coordinates of point (x, y): (x, y) . (p, q) / n and
    # (x, y) . (-q, p) / n; integer points are dot centres.
    rng = random.Random(seed)
    offset = [rng.random() for _ in range(p * p + q * q)]
    cells = []
    for y in range(n):
        for x in range(n):
            cx, cy = x + 0.5, y + 0.5
            u = (cx * p + cy * q) / n
            v = (-cx * q + cy * p) / n
            iu, iv = math.floor(u + 0.5), math.floor(v + 0.5)
            fu, fv = u - iu, v - iv
            # Round dot that joins its neighbours at half coverage.
            spot = math.cos(2 * math.pi * fu) + math.cos(2 * math.pi * fv)
            cells.append((-round(spot, 9), offset[dot_id(iu, iv, p)], y * n + x))
    cells.sort()
    total = n * n
    span = hi - lo + 1
    tile = [0] * total
    for rank, (_, _, idx) in enumerate(cells):
        tile[idx] = lo + rank * span // total
    return tile


def place_known(tile, n, row0, row1):
    known = {r * n + c for r in (0, 1) for c in range(8)}
    fixed = set()
    for r, values in ((0, row0), (1, row1)):
        for c, val in enumerate(values):
            idx = r * n + c
            if tile[idx] != val:
                # Nearest cell (in scan order from here) with the wanted value.
                for j in list(range(idx + 1, n * n)) + list(range(0, idx)):
                    if j not in fixed and tile[j] == val and j not in known:
                        tile[idx], tile[j] = tile[j], tile[idx]
                        break
                else:
                    raise SystemExit("no cell with value %d" % val)
            fixed.add(idx)


def printer_screens():
    out = []
    for i, (name, n, pq, lo, hi, row0, row1) in enumerate(PRINTER_SCREENS):
        tile = printer_screen(n, pq, lo, hi, 1000 + i)
        place_known(tile, n, row0, row1)
        out.append((name, n, tile))
    return out


# ---- writers

HEADER = "// Generated by make_halftone_tables.py; do not edit.\n#include \"HalftoneTables.h\"\n\n"


def values(row):
    assert all(0 <= v <= 255 for v in row)
    return ", ".join("%d" % v for v in row)


def driver_file():
    lines = ["const unsigned char CImageProcess_HalftoneTable[16][64] = {"]
    for index, m in enumerate(driver_patterns()):
        assert len(m) == 64
        lines.append("    {%s},  // %d" % (values(m), index))
    lines.append("};")
    return HEADER + "\n".join(lines) + "\n"


def backend_file():
    lines = ["// [pattern][row % 8][column % 8]", "const unsigned char HTTABLE[16][8][8] = {"]
    for index, p in enumerate(backend_patterns()):
        lines.append("    {  // %d" % index)
        for row in p:
            lines.append("        {%s}," % ", ".join("%3d" % v for v in row))
        lines.append("    },")
    lines.append("};")
    return HEADER + "\n".join(lines) + "\n"


def printer_file():
    lines = []
    for name, n, tile in printer_screens():
        lines.append("const unsigned char %s[%d * %d] = {" % (name, n, n))
        for k in range(0, n * n, 16):
            lines.append("    " + values(tile[k:k + 16]) + ",")
        lines.append("};")
        lines.append("")
    return HEADER + "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_halftone_tables.py OUTPUT_DIR")
    for name, text in (("DriverHalftonePatterns.cpp", driver_file()),
                       ("BackendHalftonePatterns.cpp", backend_file()),
                       ("PrinterHalftoneScreens.cpp", printer_file())):
        with open(os.path.join(sys.argv[1], name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
