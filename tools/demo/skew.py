#!/usr/bin/python3
"""Prints the skew of a scanned page in degrees (positive: text falls to the right)
and its size:  skew.py PAGE.pnm
Projection profiles of the dark pixels over sheared rows: the angle whose profile
has the largest variance is the text lines' angle. A measure independent of the
image library, for the demo's report."""
import sys
import numpy as np


def read_pnm(path):
    with open(path, 'rb') as f:
        data = f.read()
    want = 3 if data[:2] == b'P4' else 4
    fields, pos = [], 2
    fields.append(data[:2])
    while len(fields) < want:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    if magic == b'P4':
        rows = (w + 7) // 8
        bits = np.unpackbits(np.frombuffer(data, np.uint8, rows * h, pos).reshape(h, rows), axis=1)[:, :w]
        return (1 - bits.astype(np.float64)) * 255
    if magic not in (b'P5', b'P6') or int(fields[3]) > 255:
        raise SystemExit('skew.py: only 8-bit PGM/PPM and PBM pages are read')
    ch = 3 if magic == b'P6' else 1
    img = np.frombuffer(data, np.uint8, w * h * ch, pos).reshape(h, w, ch)
    return img.mean(axis=2)


def skew(gray):
    h, w = gray.shape
    ys, xs = np.nonzero(gray < 96)
    if len(xs) < 50:
        return 0.0
    # Only the inner part: the page's edges must not vote.
    keep = (xs > w * 0.1) & (xs < w * 0.9) & (ys > h * 0.05) & (ys < h * 0.95)
    ys, xs = ys[keep].astype(np.float64), xs[keep].astype(np.float64)

    def score(deg):
        shifted = np.round(ys - xs * np.tan(np.radians(deg))).astype(np.int64)
        hist = np.bincount(shifted - shifted.min())
        return float(np.var(hist))

    coarse = max(np.arange(-8.0, 8.01, 0.25), key=score)
    return float(max(np.arange(coarse - 0.25, coarse + 0.251, 0.01), key=score))


if __name__ == '__main__':
    page = read_pnm(sys.argv[1])
    print('%dx%d %.2f' % (page.shape[1], page.shape[0], skew(page)))
