#!/usr/bin/python3
"""Cross-pattern erosion with scipy, for the module's tests.

Reads "WIDTH HEIGHT COUNT" and a line of WIDTH*HEIGHT 0/1 values per case from
the file named first; writes one line of eroded 0/1 values per case to the file
named second. Pixels outside the image count as background."""
import sys

import numpy as np
from scipy import ndimage

CROSS = np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], dtype=bool)

lines = open(sys.argv[1]).read().split("\n")
with open(sys.argv[2], "w") as out:
    for i in range(0, len(lines) - 1, 2):
        w, h, count = (int(v) for v in lines[i].split())
        img = np.array([int(v) for v in lines[i + 1].split()], dtype=bool).reshape(h, w)
        res = img.copy()
        for _ in range(count):
            res = ndimage.binary_erosion(res, structure=CROSS, border_value=0)
            # The image's outermost rows and columns never stay foreground.
            res[0, :] = res[-1, :] = False
            res[:, 0] = res[:, -1] = False
        out.write(" ".join(str(int(v)) for v in res.ravel()) + "\n")
