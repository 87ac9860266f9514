#!/usr/bin/python3
"""Otsu threshold of a page, computed with numpy, for the module's tests.

Arguments: page (P5 or P6), truth (P5: 0 paper, 1 ink, 2+ patches). Colour
pages become gray as (R + 2G + B) >> 2. Prints the threshold and the shares of
ink pixels below it and of paper pixels at or above it."""
import sys

import numpy as np


def read_pnm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    kind, w, h = fields[0], int(fields[1]), int(fields[2])
    ch = 3 if kind == b"P6" else 1
    return np.frombuffer(data, dtype=np.uint8, count=w * h * ch, offset=pos).reshape(h, w, ch)


def main():
    page = read_pnm(sys.argv[1]).astype(np.int64)
    truth = read_pnm(sys.argv[2])[:, :, 0]
    if page.shape[2] == 3:
        gray = (page[:, :, 0] + 2 * page[:, :, 1] + page[:, :, 2]) >> 2
    else:
        gray = page[:, :, 0]
    hist = np.bincount(gray.ravel(), minlength=256).astype(np.float64)
    p = hist / hist.sum()
    omega = np.cumsum(p)
    mu = np.cumsum(p * np.arange(256))
    with np.errstate(divide="ignore", invalid="ignore"):
        between = (mu[-1] * omega - mu) ** 2 / (omega * (1 - omega))
    between[~np.isfinite(between)] = 0
    t = int(np.argmax(between)) + 1  # classes: below t, at or above t
    ink = gray[truth == 1]
    paper = gray[truth == 0]
    print("threshold=%d" % t)
    print("ink_below=%.5f" % (np.count_nonzero(ink < t) / max(ink.size, 1)))
    print("paper_above=%.5f" % (np.count_nonzero(paper >= t) / max(paper.size, 1)))


if __name__ == "__main__":
    main()
