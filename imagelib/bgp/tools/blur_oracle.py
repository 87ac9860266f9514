#!/usr/bin/python3
"""Histogram blur computed with numpy, for the module's tests.

Reads lines "LEVEL BLURALL THRESHOLD b0 ... b255" from the file named first and
writes one line of 256 blurred bins per input line to the file named second.
Kernel rows are the Q14 ones the module lists; each bin is rounded with +8192
and an arithmetic shift by 14."""
import sys

import numpy as np

ROWS = {
    1: [13073, 1769],
    2: [6536, 3964, 73],
    3: [4358, 3489, 1791, 590, 124, 17],
    4: [3268, 2884, 1982, 1061, 442, 144, 36],
    5: [2615, 2413, 1899, 1273, 727, 354, 147, 52, 16],
    6: [2179, 2061, 1745, 1321, 896, 543, 295, 143, 62],
    7: [1868, 1793, 1586, 1293, 972, 673, 430, 253, 137],
    8: [1634, 1584, 1442, 1233, 991, 748, 531, 353, 221],
}


def blur(level, blur_all, threshold, h):
    row = ROWS[level]
    kernel = np.array(row[:0:-1] + row, dtype=np.int64)
    full = np.convolve(h, kernel, mode="same")
    out = (full + 8192) >> 14
    if not blur_all:
        out = np.where(h <= threshold, h, out)
    return out


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            v = [int(x) for x in line.split()]
            h = np.array(v[3:], dtype=np.int64)
            assert h.size == 256
            out.append(" ".join(str(int(x)) for x in blur(v[0], v[1], v[2], h)))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
