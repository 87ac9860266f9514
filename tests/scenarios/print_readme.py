"""Printing as the README says: its cupsfilter and qvgditopbm commands run as
written, from a folder that stands for the source folder (its filter/ and
build/ folders) and holds a document.pdf of two pages, with the build tree's
rastertoqvgdi in a private CUPS filter folder (CUPS_SERVERBIN). The pages that
come out are read back and told apart: page k carries k black bars.

    print_readme.py --readme README.md --source DIR --build DIR --filter PATH --work DIR

Exit status 0 when every check holds; each failed check is one line on standard error."""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from limits import HANG_SECONDS  # noqa: E402
from readme_blocks import section_block  # noqa: E402

CUPS_FILTERS = "/usr/lib/cups/filter"
PAGES = 2
COPIES = 3
# The bars: left edge and width in points, top of bar k and the step down.
BAR_X, BAR_W, BAR_TOP, BAR_STEP, BAR_H = 72, 300, 600, 60, 30


def take_redirection(words, op, cwd):
    """Removes 'op file' from words; returns the file's path or None."""
    if op not in words:
        return None
    at = words.index(op)
    path = os.path.join(cwd, words[at + 1])
    del words[at:at + 2]
    return path


def run_line(line, cwd, env, extra=()):
    """One shell line without a shell: words, a trailing comment, '> file' and '2> file'.
    extra: words put before the last argument of a cupsfilter line. Returns the exit
    status, what reached the terminal (standard output and error not sent to a file)
    and the standard error, wherever it went."""
    words = shlex.split(line, comments=True)
    out = take_redirection(words, ">", cwd)
    err = take_redirection(words, "2>", cwd)
    if words[0] == "cupsfilter" and extra:
        words = words[:-1] + list(extra) + words[-1:]
    r = subprocess.run(words, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_SECONDS)
    terminal = b""
    for data, path in ((r.stdout, out), (r.stderr, err)):
        if path:
            with open(path, "wb") as f:
                f.write(data)
        else:
            terminal += data
    return r.returncode, terminal.decode(errors="replace"), r.stderr.decode(errors="replace")


def read_pbm(path):
    """Width, height and the rows (bytes) of a binary PBM."""
    data = open(path, "rb").read()
    m = re.match(rb"P4\s+(\d+)\s+(\d+)\s", data)
    if not m:
        raise ValueError("%s is no PBM" % path)
    w, h = int(m.group(1)), int(m.group(2))
    row = (w + 7) // 8
    body = data[m.end():]
    if len(body) != row * h:
        raise ValueError("%s: %d bytes of rows, %d expected" % (path, len(body), row * h))
    return w, h, [body[y * row:(y + 1) * row] for y in range(h)]


def bars(path):
    """Black bars down the middle of the bars' columns."""
    w, h, rows = read_pbm(path)
    byte = int((BAR_X + BAR_W / 2) / 612.0 * w) // 8  # a column inside every bar
    runs, inside = 0, False
    for r in rows:
        black = r[byte] == 0xFF
        if black and not inside:
            runs += 1
        inside = black
    return runs


def document(work):
    ps = "%!PS\n"
    for k in range(1, PAGES + 1):
        for b in range(k):
            ps += "%d %d %d %d rectfill\n" % (BAR_X, BAR_TOP - b * BAR_STEP, BAR_W, BAR_H)
        ps += "showpage\n"
    with open(os.path.join(work, "doc.ps"), "w") as f:
        f.write(ps)
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                    "-sOutputFile=" + os.path.join(work, "document.pdf"), os.path.join(work, "doc.ps")],
                   check=True)


def filter_folder(work, filter_program):
    """CUPS's filters and the build tree's rastertoqvgdi, as cupsfilter finds them."""
    serverbin = os.path.join(work, "serverbin")
    os.makedirs(os.path.join(serverbin, "filter"))
    for name in os.listdir(CUPS_FILTERS):
        os.symlink(os.path.join(CUPS_FILTERS, name), os.path.join(serverbin, "filter", name))
    os.symlink(filter_program, os.path.join(serverbin, "filter", "rastertoqvgdi"))
    return serverbin


def main():
    p = argparse.ArgumentParser()
    for arg in ("--readme", "--source", "--build", "--filter", "--work"):
        p.add_argument(arg, required=True)
    p.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="print-", dir=a.work)
    failures = []

    def check(cond, msg):
        if not cond:
            failures.append(msg)
        return cond

    try:
        commands = section_block(a.readme, "Printing", "cupsfilter")
        os.symlink(os.path.join(a.source, "filter"), os.path.join(work, "filter"))
        os.symlink(a.build, os.path.join(work, "build"))
        document(work)
        os.makedirs(os.path.join(work, "tmp"))
        env = {"PATH": "/usr/sbin:/usr/bin:/bin", "HOME": work, "LANG": "C",
               "TMPDIR": os.path.join(work, "tmp"), "CUPS_SERVER": os.path.join(work, "no-cupsd.sock"),
               "CUPS_SERVERBIN": filter_folder(work, a.filter)}
        # The commands as written, then with the copies the README names.
        runs = [((), PAGES, "1", list(range(1, PAGES + 1))),
                (("-n", str(COPIES)), PAGES, str(COPIES), list(range(1, PAGES + 1))),
                (("-n", str(COPIES), "-o", "Collate=True"), PAGES * COPIES, "1",
                 list(range(1, PAGES + 1)) * COPIES)]
        for extra, pages, copies, order in runs:
            label = " ".join(extra) or "as written"
            for f in os.listdir(work):
                if f.endswith(".pbm"):
                    os.remove(os.path.join(work, f))
            out = ""
            for line in commands:
                rc, out, err = run_line(line, work, env, extra)
                if not check(rc == 0, "%s: '%s' exit %d: %s" % (label, line, rc, err[-600:])):
                    break
                # The terminal shows what the user asked for (qvgditopbm's line a page and its
                # summary), not the filters' debug log.
                shown = out.splitlines()
                check(len(shown) <= pages + 1 and not any(l.startswith("DEBUG") for l in shown),
                      "%s: '%s' put %d lines on the terminal: %r" % (label, line, len(shown), shown[:3]))
            else:
                check(out.rstrip().endswith("pages=%d copies=%s" % (pages, copies)),
                      "%s: qvgditopbm said %r" % (label, out[-200:]))
                files = sorted((f for f in os.listdir(work) if f.endswith(".pbm")),
                               key=lambda f: int(re.search(r"(\d+)\.pbm$", f).group(1)))
                if check(len(files) == pages, "%s: %d PBM pages, %d expected" % (label, len(files), pages)):
                    seen = [bars(os.path.join(work, f)) for f in files]
                    check(seen == order, "%s: pages carry %s bars, %s expected" % (label, seen, order))
    finally:
        if a.keep:
            sys.stderr.write("kept %s\n" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        sys.stderr.write("FAIL readme-printing: %s\n" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
