#!/usr/bin/python3
"""A damaged print job as CUPS meets it: a three-page raster made by qv_rastergen,
whole or damaged at its second page, piped into rastertoqvgdi with the arguments and
environment CUPS gives a filter, and the job stream read back with qvgditopbm.

    print_damaged.py --filter PATH --rastergen PATH --qvgditopbm PATH --ppd FILE --work DIR

A whole raster prints its three pages with status 0. A damaged one fails the job (status
1, one ERROR line, so CUPS does not record it as printed) and its whole first page is
printed. Exit status 0 when every check holds; each failed check is one line on standard
error."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from limits import HANG_SECONDS  # noqa: E402

PAGES = 3
# Small gray pages: 2 by 2 inches at 300 dpi.
PAGE = ["res=300", "width=600", "height=600", "pagesize=144x144", "bpp=8", "fill=ramp"]
CASES = [
    # (name, rastergen damage, status, pages printed)
    ("whole", None, 0, PAGES),
    ("second header says 0 bits per pixel", "bits2", 1, 1),
    ("cut inside the second header", "cut2", 1, 1),
    ("cut inside the second page's data", "data2", 1, 1),
]


def main():
    p = argparse.ArgumentParser()
    for arg in ("--filter", "--rastergen", "--qvgditopbm", "--ppd", "--work"):
        p.add_argument(arg, required=True)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="damaged-", dir=a.work)
    failures = []

    def check(cond, msg):
        if not cond:
            failures.append(msg)
        return cond

    env = {"PATH": "/usr/sbin:/usr/bin:/bin", "LANG": "C", "HOME": work, "TMPDIR": work, "PPD": a.ppd,
           "CUPS_SERVER": os.path.join(work, "no-cupsd.sock")}
    try:
        for name, damage, status, printed in CASES:
            raster = os.path.join(work, "job.ras")
            args = [a.rastergen, raster, "pages=%d" % PAGES] + PAGE + (["bad=" + damage] if damage else [])
            if not check(subprocess.run(args).returncode == 0, "%s: qv_rastergen failed" % name):
                continue
            with open(raster, "rb") as job:
                # argv[0] is the queue's name, as CUPS runs a filter.
                r = subprocess.run(["qz58", "42", "alice", "report", "1", ""], executable=a.filter, stdin=job,
                                   env=env, capture_output=True, timeout=HANG_SECONDS)
            err = r.stderr.decode(errors="replace")
            errors = [line for line in err.splitlines() if line.startswith("ERROR: ")]
            check(r.returncode == status, "%s: status %d, want %d" % (name, r.returncode, status))
            check(len(errors) == (1 if status else 0), "%s: ERROR lines %s" % (name, errors))
            stream = os.path.join(work, "job.qvgdi")
            with open(stream, "wb") as f:
                f.write(r.stdout)
            split = subprocess.run([a.qvgditopbm, stream, os.path.join(work, "page")], capture_output=True,
                                   text=True, timeout=HANG_SECONDS)
            m = re.search(r"^pages=(\d+) ", split.stdout, re.M)
            if check(split.returncode == 0 and m, "%s: qvgditopbm: %s" % (name, split.stderr[-300:])):
                check(int(m.group(1)) == printed, "%s: %s pages printed, want %d" % (name, m.group(1), printed))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        sys.stderr.write("FAIL print-damaged: %s\n" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
