#!/usr/bin/python3
"""Fixed kernels and the one-channel blur rebuilt with numpy, for the tests.

Usage: filter_oracle.py kernels OUT
         writes "TYPE RADIUS SUM w0 w1 ..." for both types and radii 1..7
       filter_oracle.py blur IN OUT
         IN holds cases "TYPE RADIUS AMOUNT WIDTH HEIGHT" followed by a line of
         WIDTH*HEIGHT samples; OUT gets one line of blurred samples per case."""
import sys

import numpy as np

K5 = np.array([[2, 7, 12, 7, 2], [7, 31, 52, 31, 7], [12, 52, 127, 52, 12],
               [7, 31, 52, 31, 7], [2, 7, 12, 7, 2]], dtype=np.int64)
K3 = np.array([[1, 2, 1], [2, 4, 2], [1, 2, 1]], dtype=np.int64)


def raw_kernel(kind, radius):
    n = 2 * radius + 1
    if kind == 1:
        return np.ones((n, n), dtype=np.int64)
    if radius == 1:
        return K3.copy()
    if radius == 2:
        return K5.copy()
    grid = np.zeros((17, 17), dtype=np.int64)
    c = radius + 1
    grid[c - 2:c + 3, c - 2:c + 3] = K5
    for _ in range(radius - 2):
        padded = grid
        new = np.zeros_like(grid)
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                new[1:16, 1:16] += K3[dy + 1, dx + 1] * padded[1 + dy:16 + dy, 1 + dx:16 + dx]
        grid = new
        while grid[1:16, 1:16].max() > 1024:
            grid[1:16, 1:16] = (grid[1:16, 1:16] + 1) // 2
    return grid[1:1 + n, 1:1 + n]


def kernel(kind, radius):
    k = raw_kernel(kind, radius)
    return (4096 * k) // k.sum()


def blur(kind, radius, amount, plane):
    k = kernel(kind, radius)
    h, w = plane.shape
    p = np.pad(plane.astype(np.int64), radius, mode="edge")
    acc = np.zeros((h, w), dtype=np.int64)
    for i in range(2 * radius + 1):
        for j in range(2 * radius + 1):
            acc += (p[i:i + h, j:j + w] * k[i, j] + 2) >> 2
    b = np.clip((acc + 512) >> 10, 0, 255)
    a = amount * 4096 // 100
    out = (plane.astype(np.int64) * (4096 - a) + b * a + 2048) >> 12
    return np.clip(out, 0, 255)


def main():
    if sys.argv[1] == "kernels":
        with open(sys.argv[2], "w") as f:
            for kind in (1, 2):
                for radius in range(1, 8):
                    k = kernel(kind, radius).ravel()
                    f.write(" ".join(str(v) for v in [kind, radius, k.sum()] + list(k)) + "\n")
        return
    lines = open(sys.argv[2]).read().split("\n")
    with open(sys.argv[3], "w") as f:
        for i in range(0, len(lines) - 1, 2):
            kind, radius, amount, w, h = (int(v) for v in lines[i].split())
            plane = np.array([int(v) for v in lines[i + 1].split()], dtype=np.int64).reshape(h, w)
            f.write(" ".join(str(v) for v in blur(kind, radius, amount, plane).ravel()) + "\n")


if __name__ == "__main__":
    main()
