#!/usr/bin/env python3
"""Writes the seed inputs of the JPEG decoder fuzz target into ../fuzz-corpus:
small cjpeg (libjpeg-turbo-progs) files in the layouts the decoder meets
(gray, every sampling, restart intervals, optimised tables), plus progressive
and arithmetic-coded files it must refuse and a truncated one."""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "fuzz-corpus")

CASES = [
    ("gray", ["-grayscale"]),
    ("s11", ["-sample", "1x1"]),
    ("s21", ["-sample", "2x1"]),
    ("s12", ["-sample", "1x2"]),
    ("s22", ["-sample", "2x2"]),
    ("rst1", ["-restart", "1"]),
    ("rst3b", ["-restart", "3B"]),
    ("opt", ["-optimize"]),
    ("prog", ["-progressive"]),
    ("arith", ["-arithmetic"]),
]


def image(w, h):
    px = bytearray()
    for y in range(h):
        for x in range(w):
            px += bytes(((x * 37 + y * 11) & 255, (x * x + y * 5) & 255, (y * 29 ^ x * 3) & 255))
    return b"P6 %d %d 255\n" % (w, h) + bytes(px)


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.ppm")
        with open(src, "wb") as f:
            f.write(image(33, 20))
        for name, opts in CASES:
            data = subprocess.run(["cjpeg", "-quality", "60"] + opts + [src], check=True,
                                  capture_output=True).stdout
            with open(os.path.join(OUT, "seed-%s.jpg" % name), "wb") as f:
                f.write(data)
            if name == "s22":
                with open(os.path.join(OUT, "seed-truncated.jpg"), "wb") as f:
                    f.write(data[:len(data) * 2 // 3])


if __name__ == "__main__":
    main()
