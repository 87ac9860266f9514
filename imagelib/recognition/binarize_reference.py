#!/usr/bin/python3
"""Reference of the zone reader's binarisation for the tests: integral image of a
PGM, mean of the window of columns x-50 .. x+49 and rows y-50 .. y+49 (cut at the
edges); ink (255) where mean - 25 > pixel. Writes the result as a PGM."""
import sys

import numpy as np

from label_reference import read_pgm


def main():
    gray = read_pgm(sys.argv[1])
    h, w = gray.shape
    integral = np.zeros((h + 1, w + 1), dtype=np.int64)
    integral[1:, 1:] = gray.astype(np.int64).cumsum(0).cumsum(1)
    ys = np.arange(h)
    xs = np.arange(w)
    y0 = np.maximum(0, ys - 50)[:, None]
    y1 = np.minimum(h, ys + 50)[:, None]
    x0 = np.maximum(0, xs - 50)[None, :]
    x1 = np.minimum(w, xs + 50)[None, :]
    sums = integral[y1, x1] - integral[y1, x0] - integral[y0, x1] + integral[y0, x0]
    mean = sums / ((x1 - x0) * (y1 - y0)).astype(np.float64)
    out = np.where(mean - 25 > gray, 255, 0).astype(np.uint8)
    with open(sys.argv[2], 'wb') as f:
        f.write(b'P5\n%d %d\n255\n' % (w, h))
        f.write(out.tobytes())


if __name__ == '__main__':
    main()
