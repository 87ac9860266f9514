#!/usr/bin/python3
"""Checks that a tone-corrected page is a non-decreasing function of the input
level: every input level maps to one output level, and higher input levels
never map lower.

usage: tone_monotone.py IN.pgm OUT.pgm     (exit 0 when it holds)"""
import sys

import numpy as np


def read_pgm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b'P5' and int(fields[3]) == 255
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos + 1:pos + 1 + w * h], dtype=np.uint8).reshape(h, w)


def main():
    src, out = read_pgm(sys.argv[1]).reshape(-1), read_pgm(sys.argv[2]).reshape(-1)
    if src.shape != out.shape:
        sys.stderr.write('sizes differ\n')
        return 1
    pairs = np.bincount(src.astype(np.int64) * 256 + out, minlength=65536).reshape(256, 256) > 0
    used = pairs.any(axis=1)
    if np.any(pairs.sum(axis=1) > 1):
        sys.stderr.write('a level maps to several outputs: %s\n' % np.nonzero(pairs.sum(axis=1) > 1)[0][:10])
        return 1
    levels = pairs[used].argmax(axis=1)
    if np.any(np.diff(levels) < 0):
        sys.stderr.write('the mapping falls: %s\n' % levels)
        return 1
    print('levels=%d first=%d last=%d' % (len(levels), levels[0], levels[-1]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
