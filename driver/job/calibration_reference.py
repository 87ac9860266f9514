#!/usr/bin/python3
"""Gain blocks a scanner should receive for a calibration description and its
white samples: per column a trimmed mean of the samples, then a 16-bit gain.

usage: calibration_reference.py W SAMPLE L FLAGS TR TG TB THREE FILTER SAMPLES_FILE
Prints one line per gain block: the W gains as 4-digit hex words.
"""
import sys

import numpy as np


def trimmed_mean(v):
    n = len(v)
    if n == 0:
        return 0
    t = (n - 1) // 3
    h = t // 2
    head = np.sort(v[:-1])
    kept = np.concatenate([head[h:len(head) - (t - h)], v[-1:]])
    return int(kept.astype(np.uint64).sum()) // (n - t)


def gain(target, level):
    g = (target << 22) // max(level, 1)
    return 0x4000 if g <= 0x3FFF else 0xFFFF if g > 0xFFFF else g


def main():
    w, sample, lines, flags, tr, tg, tb, three, flt = (int(a, 0) for a in sys.argv[1:10])
    raw = np.fromfile(sys.argv[10], dtype=np.uint8)[: sample * lines * w]
    if sample == 2:
        values = raw.view("<u2").astype(np.int64)
    else:
        values = raw.astype(np.int64) << 8
    targets = [tr, tg, tb]
    if three:
        k, s = 3 * w, lines // 3
    else:
        k, s = w, lines
    grid = values[: k * s].reshape(s, k)
    levels = [trimmed_mean(grid[:, i]) for i in range(k)]
    if three:
        planes = np.full((3, w), 0x4000, dtype=np.int64)
        if tr != 0:
            for i in range(k):
                planes[i % 3, i // 3] = gain(targets[i % 3], levels[i])
        blocks = [planes[0], planes[1], planes[2]] if flags & 1 else [planes[0]]
    else:
        target = tr if flt == 1 else tb if flt == 3 else tg
        blocks = [np.array([gain(target, lv) for lv in levels])]
    for b in blocks:
        print(" ".join("%04x" % int(x) for x in b))


if __name__ == "__main__":
    main()
