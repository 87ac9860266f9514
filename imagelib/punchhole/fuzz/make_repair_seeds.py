#!/usr/bin/python3
"""Seeds of the box-buffer repair fuzz target: a header (width - 1, height - 1,
mode index, resolution low and high, four counts, fill byte) and boxes as
little-endian 16-bit left, top, right, bottom, read into the square, circle,
ellipse and double-punch lists in that order. The first seeds carry the boxes
that qv-punchhole finds on generated 100-dpi pages, scaled by 1/8."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# qv-pagegen punchhole layout=round2|oval|double dpi=100, then
# qv-punchhole detect --dpi 100 --bg 20,20,20: two circles, an oval, a double punch.
FOUND = [(3, 17, 7, 21), (3, 57, 7, 60), (3, 16, 7, 22), (3, 55, 7, 59), (3, 58, 7, 62)]


def seed(w, h, mode, res, counts, fill, boxes):
    head = bytes([w - 1, h - 1, mode, res & 255, res >> 8] + list(counts) + [fill])
    return head + b"".join(struct.pack("<4h", *b) for b in boxes)


SEEDS = {
    "found_gray": seed(40, 80, 0, 100, (0, 2, 1, 1), 7, FOUND),
    "found_rgb": seed(40, 80, 1, 100, (0, 2, 1, 1), 9, FOUND),
    "found_argb": seed(40, 80, 3, 100, (1, 1, 1, 1), 11, FOUND),
    "edge_rgba": seed(30, 30, 2, 200, (2, 2, 2, 1), 3, [(-10, -10, 5, 5), (25, 25, 40, 40), (-3, 10, 4, 20)] * 3),
    "big_box": seed(70, 70, 0, 50, (0, 1, 0, 0), 1, [(0, 0, 0, 0), (-50, -50, 150, 150)]),
    "bad_counts": seed(20, 20, 0, 200, (0x81, 0, 0, 0), 5, [(1, 1, 5, 5)]),
    "mode_1": seed(20, 20, 4, 200, (1, 0, 0, 0), 5, [(1, 1, 5, 5)]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "repair")
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
