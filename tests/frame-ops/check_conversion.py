#!/usr/bin/python3
"""Checks one qv-frame-ops conversion with numpy: check_conversion.py OP IN OUT [ARG].

OP: colortogray, graytobw (ARG threshold), dropout (ARG 1 red, 2 green, 3 blue), bwtogray.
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


def main():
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
