#!/usr/bin/python3
"""What the backend's default colour frame holds for a raw source page: each byte
through the document tone curve, then through the default gamma 1.8 table.

    tone_oracle.py SOURCE.ppm OUT.ppm
"""
import math
import struct
import sys

# The document tone curve, input 0-191 (192-255 give 255).
DOCUMENT = [
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6,
    7, 8, 10, 11, 13, 14, 16, 17, 19, 21, 22, 24, 26, 27, 29, 30,
    32, 33, 35, 36, 38, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 50,
    51, 52, 52, 53, 54, 55, 56, 57, 58, 58, 59, 60, 61, 62, 62, 63,
    64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
    80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95,
    96, 98, 99, 101, 103, 105, 107, 109, 111, 113, 116, 118, 120, 123, 125, 127,
    130, 133, 135, 138, 140, 143, 146, 148, 151, 154, 156, 159, 162, 164, 167, 170,
    172, 175, 177, 180, 182, 185, 187, 190, 192, 194, 197, 199, 201, 203, 205, 207,
    209, 211, 213, 214, 216, 218, 219, 221, 223, 224, 226, 227, 229, 230, 231, 232,
    234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249,
    250, 251, 252, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
] + [255] * 64


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def gamma(g):
    """T[i] = floor((i / 255) ^ (100 / g) * 255 + 0.5), base and exponent in single
    precision, the power in double precision."""
    return [math.floor(f32(i / 255.0) ** f32(100.0 / g) * 255 + 0.5) for i in range(256)]


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6", "a P6 page is expected"
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    table = gamma(180)
    lut = bytes(table[DOCUMENT[v]] for v in range(256))
    with open(sys.argv[2], "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height))
        out.write(pixels.translate(lut))


if __name__ == "__main__":
    main()
