"""PNM pages as numpy arrays, for the test and demo scripts."""
import numpy as np


def read_pnm(path):
    """Gray (or RGB) array of a P4, P5 or P6 file; bilevel pages come as 0 (black) and 255."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 2
    magic = data[:2]
    need = 2 if magic == b"P4" else 3
    while len(fields) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    pos += 1
    w, h = fields[0], fields[1]
    if magic == b"P4":
        row = (w + 7) // 8
        bits = np.unpackbits(np.frombuffer(data, np.uint8, row * h, pos).reshape(h, row), axis=1)[:, :w]
        return np.where(bits == 1, 0, 255).astype(np.uint8)
    if magic == b"P5":
        return np.frombuffer(data, np.uint8, w * h, pos).reshape(h, w)
    if magic == b"P6":
        return np.frombuffer(data, np.uint8, w * h * 3, pos).reshape(h, w, 3)
    raise ValueError("%s: not a PNM page" % path)
