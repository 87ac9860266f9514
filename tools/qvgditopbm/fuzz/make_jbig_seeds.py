#!/usr/bin/python3
"""Seeds for the JBIG page fuzz target (tools/qvgditopbm/jbig_fuzz.cpp): the
project's own rasters printed by the filter, each job's page records kept in a
stream of their own with a close block (the start block, which carries the
date, the host and the program's path, is left out).
Usage: make_jbig_seeds.py QV_RASTERGEN RASTERTOQVGDI PPD OUT_DIR"""
import os
import re
import subprocess
import sys
import tempfile

rastergen, filter_program, ppd, out = sys.argv[1:5]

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


def le32(b, at):
    return int.from_bytes(b[at:at + 4], "little")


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
