#!/usr/bin/python3
"""Splits a baseline JPEG file into what a scanner sends apart: its tables and
frame values (printed as "key value..." lines) and its entropy-coded data
(written to a file, restart markers included, without the EOI).

usage: jpeg_split.py IN.jpg OUT.ecs
"""
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    assert data[:2] == b"\xff\xd8"
    pos = 2
    tables = {}
    info = {"dri": 0}
    while True:
        assert data[pos] == 0xFF
        marker = data[pos + 1]
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        body = data[pos + 4:pos + 2 + length]
        if marker == 0xDB:
            i = 0
            while i < len(body):
                assert body[i] >> 4 == 0, "8-bit tables only"
                tables[body[i] & 15] = list(body[i + 1:i + 65])
                i += 65
        elif marker == 0xC0:
            info["height"] = int.from_bytes(body[1:3], "big")
            info["width"] = int.from_bytes(body[3:5], "big")
            info["components"] = body[5]
            info["factors"] = body[7]
        elif marker == 0xDD:
            info["dri"] = int.from_bytes(body[0:2], "big")
        pos += 2 + length
        if marker == 0xDA:
            break
    end = data.rindex(b"\xff\xd9")
    open(sys.argv[2], "wb").write(data[pos:end])
    sampling = {0x11: 0, 0x21: 1, 0x12: 2, 0x22: 3}[info["factors"]]
    print("width", info["width"])
    print("height", info["height"])
    print("bits", 8 * info["components"])
    print("sampling", sampling)
    print("dri", info["dri"])
    for t in sorted(tables):
        print("table%d" % t, " ".join(str(v) for v in tables[t]))


if __name__ == "__main__":
    main()
