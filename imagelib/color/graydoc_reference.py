#!/usr/bin/python3
"""Reference of the gray document correction with brightness, contrast and
gamma 100: percentile highlight and shadow with the spike and paper rules, dark-page
and white-page rules, limits, the linear level table and the S-curve.

usage: graydoc_reference.py IN.pgm OUT.pgm [percent [background_level]]
Exit 0 when OUT is byte-identical to the reference of IN, else 1."""
import sys

import numpy as np



def read_pgm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            while data[pos:pos + 1] not in (b'\n', b''):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b'P5' and int(fields[3]) == 255
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos + 1:pos + 1 + w * h], dtype=np.uint8).reshape(h, w)


def cnt(hist, i, limit):
    return 0 if i < 0 or i >= limit else int(hist[i])


def dark_page(hist, n):
    q = n // 10
    c = lambda i: int(hist[i])
    pairs, valley, level = 0, 0, 1
    while level <= 163 and pairs < 10:
        shape = c(level) >= q and c(level) > c(level + 1) and c(level) > c(level + 2)
        if not shape or (pairs and c(level) < c(valley) + q):
            if pairs and not shape and c(level) < c(valley):
                valley = level
            level += 1
            continue
        p, d, v, level = level, min(c(level) // 4, q), level + 1, 164
        while v <= 163:
            cand = (c(v) < c(v + 1) <= c(v + 2)) or (c(v) == 0 and c(v + 1) <= c(v + 2))
            if not cand:
                if c(v) > c(p):
                    level = v + 1
                    break
            elif c(p) < c(v) or (c(p) <= c(v) + d and c(v + 1) > c(p)):
                level = v + 1
                break
            elif v > p + 3 and c(p) >= c(v) + q - 1:
                if not (pairs and p <= valley + 2 and c(valley + 1) < c(valley - 1)):
                    pairs += 1
                valley, level = v, v + 1
                break
            v += 1
    return pairs == 0


def reference(img, percent, background, curve):
    h, w = img.shape
    p = 100 if percent == 0 or percent > 9999 else percent
    n = int(np.float32(np.float32(w) * np.float32(h)) * np.float32(p) / np.float32(10000))
    flat = img.reshape(-1)
    hist = np.bincount(flat, minlength=256).astype(np.int64)
    total = np.cumsum(flat.astype(np.float32), dtype=np.float32)[-1]
    mean = int(np.float32(total) / np.float32(flat.size))
    # Highlight: from 254 down, spikes (over 70% of five levels) skipped; a
    # level holding half the page or more is the paper (255 counts then).
    paper = lambda k: hist[k] > 0 and 2 * int(hist[k]) >= flat.size
    hl, s = 0, int(hist[255]) if paper(255) else 0
    for k in range(254, 0, -1):
        s += int(hist[k])
        if s < n:
            continue
        around = sum(cnt(hist, k + d, 255) for d in (-2, -1, 0, 1, 2))
        if not paper(k) and 10 * int(hist[k]) > 7 * around:
            s -= int(hist[k])
            continue
        hl = k
        break
    if (hl == 0 and mean < 15) or (1 <= hl <= 63 and mean - 15 < hl < mean + 15):
        if dark_page(hist, n):
            return np.zeros_like(img), 'dark'
    shadow = half = 0
    if hl:
        s, shadow = 0, hl
        for i in range(hl):
            s += int(hist[i])
            if s >= n:
                around = sum(cnt(hist, i + d, hl) for d in (-2, -1, 0, 1, 2))
                if 10 * int(hist[i]) > 7 * around:
                    s -= int(hist[i])
                    continue
            if s > n // 2 and half == 0:
                half = i
            if s >= n:
                shadow = i
                break
    if shadow > 164:
        shadow = 0
    elif half + 5 < shadow:
        shadow = half
    hl = min(hl, background if background else 230)
    if shadow > hl or hl - shadow <= 71:
        shadow = min(shadow, 96)
    assert hl > shadow, (hl, shadow)
    v = np.arange(256, dtype=np.int64)
    table = np.where(v <= shadow, 0, np.where(v >= hl, 255, 255 * (v - shadow) // (hl - shadow)))
    table = curve[table]
    return table[img].astype(np.uint8), 'hl=%d shadow=%d half=%d mean=%d n=%d' % (hl, shadow, half, mean, n)


def main():
    src, out = read_pgm(sys.argv[1]), read_pgm(sys.argv[2])
    percent = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    background = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    curve = np.array(S_CURVE, dtype=np.int64)
    ref, what = reference(src, percent, background, curve)
    if ref.shape != out.shape or not np.array_equal(ref, out):
        bad = np.argwhere(ref != out) if ref.shape == out.shape else []
        sys.stderr.write('mismatch (%s): %d pixels differ\n' % (what, len(bad)))
        return 1
    print(what)
    return 0


# The document S-curve, as the rules list it in rows of 16 levels.
S_CURVE = [
    0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
    2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 6,
    7, 7, 7, 8, 8, 8, 9, 9, 10, 10, 10, 11, 11, 12, 12, 13,
    13, 14, 15, 15, 16, 16, 17, 18, 18, 19, 20, 20, 21, 22, 23, 24,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
    41, 42, 43, 44, 46, 47, 48, 50, 51, 53, 54, 56, 57, 59, 60, 62,
    64, 65, 67, 69, 70, 72, 74, 76, 78, 80, 82, 84, 85, 87, 89, 91,
    94, 96, 98, 100, 102, 104, 106, 108, 110, 112, 115, 117, 119, 121, 123, 125,
    128, 130, 132, 134, 136, 138, 141, 143, 145, 147, 149, 151, 153, 155, 157, 160,
    162, 164, 166, 168, 170, 172, 173, 175, 177, 179, 181, 183, 185, 186, 188, 190,
    192, 193, 195, 196, 198, 199, 201, 202, 204, 205, 207, 208, 209, 211, 212, 213,
    214, 215, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230,
    230, 231, 232, 233, 233, 234, 235, 236, 236, 237, 238, 238, 239, 239, 240, 241,
    241, 242, 242, 243, 243, 244, 244, 244, 245, 245, 246, 246, 246, 247, 247, 247,
    248, 248, 248, 249, 249, 249, 250, 250, 250, 250, 251, 251, 251, 251, 251, 252,
    252, 252, 252, 252, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 255,
]

if __name__ == '__main__':
    sys.exit(main())
