"""Page helpers the geometry test scripts share: failure collection and PNM
files as numpy arrays. The scripts load this file from their own folder."""
import sys

import numpy as np

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def write_pnm(path, img):
    with open(path, "wb") as f:
        kind = b"P6" if img.ndim == 3 else b"P5"
        f.write(b"%s\n%d %d\n255\n" % (kind, img.shape[1], img.shape[0]))
        f.write(img.tobytes())


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    c = 3 if parts[0] == b"P6" else 1
    pixels = np.frombuffer(parts[4][:w * h * c], np.uint8)
    return pixels.reshape((h, w, 3) if c == 3 else (h, w))
