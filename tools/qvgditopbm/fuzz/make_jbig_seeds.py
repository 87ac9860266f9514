#!/usr/bin/python3
"""Seeds for the JBIG page fuzz target (tools/qvgditopbm/jbig_fuzz.cpp): the
project's own rasters printed by the filter, each job's page records kept in a
stream of their own with a close block (the start block, which carries the
date, the host and the program's path, is left out). Two more take the black
page and make its header claim the sides of the largest page the printers
print (filter/printer_page.h), so that every run decodes the bound's edge:
the widest row, and the rows of both planes of the longest black-and-red page.
One takes the whole entity and makes its image header, which the decoder reads,
name every bit plane it can at the largest plane's size ("bit-planes").
Usage: make_jbig_seeds.py QV_RASTERGEN RASTERTOQVGDI PPD OUT_DIR MAX_WIDTH_DOTS MAX_PLANE_ROWS"""
import os
import re
import subprocess
import sys
import tempfile

rastergen, filter_program, ppd, out = sys.argv[1:5]
max_width, max_plane_rows = int(sys.argv[5]), int(sys.argv[6])

DF_NO_STATUS_MONITOR = 1 << 8
DF_CHIP_VARIANT = 1 << 24

UEL = b"\x1b%-12345X"
END_OF_JOB = b"\x1bE" + UEL + b"@PJL\r\n"
ALIGNMENT = b"@PJL COMMENT DATA ALIGNMENT 512\r\n"
CLOSE_TEXT = b"@PJL SET TIMEOUT=5\r\n@PJL EOJ\r\n" + UEL
PAGE_MARK = b"\x1bEGDI\x00"
PAGE_HEADER = 34

# name: (driver feature bits, raster arguments, job options); pages of 2 x 2
# inches keep a decode cheap.
SMALL_PAGE = ["width=1200", "height=1200", "pagesize=144x144"]
JOBS = {
    "ramp": (0, SMALL_PAGE + ["fill=ramp"], ""),
    "black": (0, SMALL_PAGE + ["fill=black"], ""),
    "two-sides": (0, SMALL_PAGE + ["pages=2", "fill=ramp", "duplex=1"], "Duplex=DuplexNoTumble"),
    "whole-entity": (DF_CHIP_VARIANT, SMALL_PAGE + ["fill=ramp"], ""),
}


# Page header fields, from the start of a page record.
WIDTH_AT, HEIGHT_AT, DATASIZE_AT, COLORS_AT = 6, 10, 14, 31
# Rows of the edge seeds' narrow pages, dots of their short rows.
EDGE_ROWS, EDGE_DOTS = 8, 8
# The JBIG image header at the start of a whole entity's data: bit planes,
# width and height (big-endian).
BIH_PLANES_AT, BIH_WIDTH_AT, BIH_HEIGHT_AT = 2, 4, 8
MOST_BIT_PLANES = 255


def le32(b, at):
    return int.from_bytes(b[at:at + 4], "little")


def resized(record, width, rows, colors):
    """A one-bit page record whose header claims width x rows dots of these colours."""
    r = bytearray(record)
    r[WIDTH_AT:WIDTH_AT + 4] = width.to_bytes(4, "little")
    r[HEIGHT_AT:HEIGHT_AT + 4] = rows.to_bytes(4, "little")
    r[DATASIZE_AT:DATASIZE_AT + 4] = ((width + 7) // 8 * rows).to_bytes(4, "little")
    r[COLORS_AT] = colors
    return bytes(r)


def with_bit_planes(record, width, rows, planes):
    """A whole-entity page record whose page and image headers claim width x rows dots
    in this many bit planes."""
    r = bytearray(resized(record, width, rows, 1))
    bih = PAGE_HEADER
    r[bih + BIH_PLANES_AT] = planes
    r[bih + BIH_WIDTH_AT:bih + BIH_WIDTH_AT + 4] = width.to_bytes(4, "big")
    r[bih + BIH_HEIGHT_AT:bih + BIH_HEIGHT_AT + 4] = rows.to_bytes(4, "big")
    return bytes(r)


def page_records(stream):
    """The page records (mark, header, data) of a stream, in order."""
    pages, at = [], stream.find(PAGE_MARK)
    while at >= 0 and stream.startswith(PAGE_MARK, at):
        compsize = le32(stream, at + 2 + 16)
        end = at + PAGE_HEADER + compsize
        pages.append(stream[at:end])
        at = end
    return pages


def with_close_block(body):
    """The body, then a close block that keeps the 512-byte alignment rule."""
    stream = body + END_OF_JOB + CLOSE_TEXT
    if len(stream) % 512 == 0:
        stream = body + END_OF_JOB + ALIGNMENT + CLOSE_TEXT
    return stream


def print_job(tmp, features, raster_args, options):
    text = open(ppd).read()
    text = re.sub(r'\*DriverFeature: "[^"]*"', '*DriverFeature: "%d"' % (features | DF_NO_STATUS_MONITOR), text)
    job_ppd = os.path.join(tmp, "job.ppd")
    open(job_ppd, "w").write(text)
    raster = os.path.join(tmp, "job.ras")
    subprocess.run([rastergen, raster] + raster_args, check=True, stdout=subprocess.DEVNULL)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PPD": job_ppd, "TMPDIR": tmp, "HOME": tmp,
           "CUPS_SERVER": os.path.join(tmp, "no-cupsd.sock")}
    run = subprocess.run([filter_program, "42", "fuzz", "seed", "1", options, raster], env=env, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    return run.stdout


os.makedirs(out, exist_ok=True)
with tempfile.TemporaryDirectory() as tmp:
    for name, (features, raster_args, options) in JOBS.items():
        pages = page_records(print_job(tmp, features, raster_args, options))
        if not pages:
            sys.exit("%s: the filter wrote no page" % name)
        open(os.path.join(out, name), "wb").write(with_close_block(b"".join(pages)))
        if name == "black":
            edges = {"widest-row": resized(pages[0], max_width, EDGE_ROWS, 1),
                     "longest-black-and-red": resized(pages[0], EDGE_DOTS, 2 * max_plane_rows, 2)}
            for edge, record in edges.items():
                open(os.path.join(out, edge), "wb").write(with_close_block(record))
        if name == "whole-entity":
            record = with_bit_planes(pages[0], max_width, max_plane_rows, MOST_BIT_PLANES)
            open(os.path.join(out, "bit-planes"), "wb").write(with_close_block(record))
