#!/usr/bin/python3
"""Seeds for the blank-page decision fuzz target: generated scans at 50 dpi
(the size the gray-level test reduces to), 64 to 96 pixels, in the target's
input layout. Usage: make_decision_seeds.py QV_PAGEGEN OUT_DIR"""
import os
import subprocess
import sys
import tempfile

pagegen, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def pnm_body(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    need = 3 if data[:2] == b"P4" else 4
    while len(fields) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return data[pos + 1:]


with tempfile.TemporaryDirectory() as tmp:
    for kind in "abcd":
        for bits, sel in ((8, 1), (24, 2), (1, 0)):
            for ir in (0, 2, 3):
                page = os.path.join(tmp, "p.pnm")
                subprocess.run([pagegen, "bp_scan", page, "kind=" + kind, "dpi=50", "bits=%d" % bits,
                                "width=80", "height=90"], check=True, stdout=subprocess.DEVNULL)
                # w 80, h 90, bits, no pad, T 10, gray-level test, IR flags, 50 dpi, IR of the page's size.
                header = bytes([0, 79, 89, sel, 0, 1, 10, 0, ir, 0, 0, 0, 0 if kind == "b" else 255])
                name = "%s_%d_%d" % (kind, bits, ir)
                open(os.path.join(out, name), "wb").write(header + pnm_body(page))
