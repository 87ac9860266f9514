#!/usr/bin/python3
"""Checks one qv-frame-ops conversion with numpy: check_conversion.py OP IN OUT [ARG].

OP: colortogray, graytobw (ARG threshold), dropout (ARG 1 red, 2 green, 3 blue), bwtogray,
enlarge IN OUT [IN OUT ...] (each OUT a larger gray or colour page: scipy's bilinear
map_coordinates at the same sample positions, within 1 level).
Exit status 0 when OUT is what numpy computes from IN.
"""
import sys

import numpy as np


def read_pnm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < (3 if data[:2] == b"P4" else 4):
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
    body = np.frombuffer(data[pos:], dtype=np.uint8)
    if kind == b"P4":
        bits = np.unpackbits(body[:h * ((w + 7) // 8)].reshape(h, -1), axis=1)[:, :w]
        return kind, bits  # 1 = black
    if kind == b"P5":
        return kind, body[:w * h].reshape(h, w)
    return kind, body[:w * h * 3].reshape(h, w, 3)


def check_enlargement(a, b):
    from scipy import ndimage

    h, w = a.shape[:2]
    h2, w2 = b.shape[:2]
    ys = np.arange(h2) / max(h2 - 1, 1) * (h - 1)
    xs = np.arange(w2) / max(w2 - 1, 1) * (w - 1)
    yy, xx = np.meshgrid(ys, xs, indexing="ij")
    planes = a[..., None] if a.ndim == 2 else a
    out = b[..., None] if b.ndim == 2 else b
    for c in range(planes.shape[2]):
        ref = ndimage.map_coordinates(planes[..., c].astype(np.float64), [yy, xx], order=1, mode="nearest")
        diff = np.abs(out[..., c].astype(np.float64) - ref)
        if diff.max() > 1.0:
            y, x = np.unravel_index(int(diff.argmax()), diff.shape)
            sys.exit("enlargement differs from scipy by %.2f at %d,%d" % (diff.max(), x, y))


def main():
    if sys.argv[1] == "enlarge":
        pairs = sys.argv[2:]
        for i in range(0, len(pairs) - 1, 2):
            check_enlargement(read_pnm(pairs[i])[1], read_pnm(pairs[i + 1])[1])
        return
    op, src, dst = sys.argv[1:4]
    arg = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    _, a = read_pnm(src)
    _, b = read_pnm(dst)
    a32 = a.astype(np.int32)
    if op == "colortogray":
        want = (3 * a32[..., 0] + 6 * a32[..., 1] + a32[..., 2]) // 10
    elif op == "dropout":
        want = a32[..., arg - 1]
    elif op == "graytobw":
        want = (a32 < arg).astype(np.int32)  # black below the threshold
    elif op == "bwtogray":
        want = np.where(a32 == 1, 0, 255)
    else:
        sys.exit("unknown operation " + op)
    if want.shape != b.shape or not np.array_equal(want, b.astype(np.int32)):
        sys.exit("%s differs from numpy" % op)


if __name__ == "__main__":
    main()
