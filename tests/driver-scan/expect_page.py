#!/usr/bin/python3
"""Expected pages from a served page, made with numpy.

  expect_page.py pad IN OUT WIDTH PADDED   each line of WIDTH bytes followed by zero bytes up to PADDED
"""
import sys

import numpy as np


def main():
    what, src, dst = sys.argv[1:4]
    data = np.fromfile(src, dtype=np.uint8)
    if what == "pad":
        width, padded = int(sys.argv[4]), int(sys.argv[5])
        lines = data.reshape(-1, width)
        out = np.zeros((lines.shape[0], padded), dtype=np.uint8)
        out[:, :width] = lines
    else:
        sys.exit("unknown expectation " + what)
    out.tofile(dst)


main()
