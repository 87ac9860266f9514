"""Scanning as the README says: its Scanning block runs as written in bash, from a
folder that stands for the source folder (its build/ folder), and must list the
emulated scanner and write page.pnm: a colour page of the emulator's sheet.

    scan_readme.py --readme README.md --build DIR --work DIR

Exit status 0 when every check holds; each failed check is one line on standard error."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from PIL import Image

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from limits import HANG_SECONDS  # noqa: E402
from readme_blocks import section_block  # noqa: E402

DEVICE = "norvex_qz58:netscan:3A5C:2ECD"
DPI = 150
SHEET_IN = (8.5, 14.0)  # the largest page the emulator's own feeder gives (legal)


def main():
    p = argparse.ArgumentParser()
    for arg in ("--readme", "--build", "--work"):
        p.add_argument(arg, required=True)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="scan-", dir=a.work)
    failures = []

    def check(cond, msg):
        if not cond:
            failures.append(msg)
        return cond

    try:
        block = "\n".join(section_block(a.readme, "Scanning", "scanimage -d"))
        os.symlink(a.build, os.path.join(work, "build"))
        os.makedirs(os.path.join(work, "tmp"))
        env = {"PATH": "/usr/bin:/bin", "HOME": work, "LANG": "C", "TMPDIR": os.path.join(work, "tmp")}
        # A session of its own: the emulator the block leaves running ends with it. Output goes
        # to files, which the emulator holds open after the block has ended.
        with tempfile.TemporaryFile(mode="w+") as out_f, tempfile.TemporaryFile(mode="w+") as err_f:
            proc = subprocess.Popen(["bash", "-e", "-c", block], cwd=work, env=env, stdout=out_f, stderr=err_f,
                                    start_new_session=True)
            try:
                proc.wait(timeout=HANG_SECONDS)
            except subprocess.TimeoutExpired:
                err_f.write("timed out")
            finally:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
            out_f.seek(0)
            err_f.seek(0)
            out, err = out_f.read(), err_f.read()
        check(proc.returncode == 0, "the block's exit status %s: %s" % (proc.returncode, err[-600:]))
        check(("`%s'" % DEVICE) in out, "scanimage -L did not list %s: %s" % (DEVICE, out[-300:]))
        page = os.path.join(work, "page.pnm")
        if check(os.path.exists(page), "no page.pnm"):
            img = Image.open(page)
            w, h = img.size
            check(img.mode == "RGB", "page.pnm is %s, not colour" % img.mode)
            # A page at the resolution asked: about the sheet's size, not the feeder's window at 300 dpi.
            for got, sheet, name in ((w, SHEET_IN[0], "wide"), (h, SHEET_IN[1], "long")):
                want = sheet * DPI
                check(0.9 * want <= got <= 1.05 * want, "page.pnm is %d pixels %s, the sheet %d" % (got, name, want))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        sys.stderr.write("FAIL readme-scanning: %s\n" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
