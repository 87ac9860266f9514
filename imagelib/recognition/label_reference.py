#!/usr/bin/python3
"""Reference labelling for the tests: 8-connected objects of binary PGM files
(any non-zero pixel is foreground) by scipy.ndimage.label with a 3 x 3 structure.
For each file in turn prints the object count, then one line per object:
left top right bottom pixels, sorted."""
import sys

import numpy as np
from scipy import ndimage


def read_pgm(path):
    data = open(path, 'rb').read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos:pos + w * h], dtype=np.uint8).reshape(h, w)


def label(path):
    image = read_pgm(path)
    labels, count = ndimage.label(image != 0, structure=np.ones((3, 3), dtype=int))
    rows = []
    for index, box in enumerate(ndimage.find_objects(labels), start=1):
        pixels = int(np.count_nonzero(labels[box] == index))
        rows.append((box[1].start, box[0].start, box[1].stop - 1, box[0].stop - 1, pixels))
    print(count)
    for row in sorted(rows):
        print(*row)


if __name__ == '__main__':
    for name in sys.argv[1:]:
        label(name)
