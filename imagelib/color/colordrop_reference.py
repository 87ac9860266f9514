#!/usr/bin/python3
"""Outside references of the colour dropout tests.

hsv IN OUT: IN holds "r g b" lines; OUT gets "h s v" lines from colorsys
            (hue in degrees, saturation and value in percent, as floats).
dominant PAGE.ppm OUT.pgm FILTER DROP BWT: the bilevel dropout of a primary
            channel as a 0/255 gray page: white where the channel leads both
            others by more than DROP or is at least BWT.
stretch PAGE.ppm OUT.pgm PEAK: the tone path of the automatic dropout: gray
            (3R + 6G + B) / 10, levels above PEAK - 20 white, the rest
            stretched linearly from 0.
"""
import colorsys
import sys

import numpy as np


def read_ppm(path):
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
    assert fields[0] == b"P6" and fields[3] == b"255"
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos + 1:pos + 1 + w * h * 3], dtype=np.uint8).reshape(h, w, 3)


def main():
    if sys.argv[1] == "hsv":
        out = []
        for line in open(sys.argv[2]):
            r, g, b = (int(v) for v in line.split())
            h, s, v = colorsys.rgb_to_hsv(r / 255.0, g / 255.0, b / 255.0)
            out.append("%.4f %.4f %.4f" % (h * 360.0, s * 100.0, v * 100.0))
        open(sys.argv[3], "w").write("\n".join(out) + "\n")
    elif sys.argv[1] == "dominant":
        page = read_ppm(sys.argv[2]).astype(np.int32)
        filt, drop, bwt = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
        c = {1: 0, 2: 1}.get(filt, 2)
        o1, o2 = [k for k in range(3) if k != c]
        ch = page[:, :, c]
        white = ((ch - page[:, :, o1] > drop) & (ch - page[:, :, o2] > drop)) | (ch >= bwt)
        img = np.where(white, 255, 0).astype(np.uint8)
        with open(sys.argv[3], "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (img.shape[1], img.shape[0]))
            f.write(img.tobytes())
    elif sys.argv[1] == "stretch":
        page = read_ppm(sys.argv[2]).astype(np.int64)
        t = int(sys.argv[4]) - 20
        gray = (3 * page[:, :, 0] + 6 * page[:, :, 1] + page[:, :, 2]) // 10
        k = int(255.0 / t * 1024.0)
        img = np.where(gray > t, 255, 255 - (((t - gray) * k) >> 10)).astype(np.uint8)
        with open(sys.argv[3], "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (img.shape[1], img.shape[0]))
            f.write(img.tobytes())
    else:
        sys.exit("unknown mode")


if __name__ == "__main__":
    main()
