#!/usr/bin/python3
"""Checks the man pages: each renders with groff without a warning, and the
backend's page names every option the backend offers on an emulated ADF duplex
scanner and on an emulated flatbed.

    check_manpages.py EMULATOR STAGE DEVICELIST BACKEND_PAGE OTHER_PAGE..."""
import re
import subprocess
import sys
import tempfile

from emulated_scanner import SCANNERS, EmulatedScanner


def render_warnings(page):
    r = subprocess.run(['groff', '-man', '-ww', '-z', page], capture_output=True, text=True)
    return r.returncode, r.stderr.strip()


def offered_options(emulator, stage, devlist, kind, work):
    with EmulatedScanner(emulator, stage, devlist, kind, work) as scanner:
        listing = scanner.list_options()
    names = re.findall(r'^    --([a-z][a-z0-9_-]*)', listing, re.M)
    if len(names) < 20:
        raise SystemExit('scanimage -A listed only %d options on the %s scanner' % (len(names), kind))
    return names


def main():
    emulator, stage, devlist, backend_page = sys.argv[1:5]
    failures = []
    for page in [backend_page] + sys.argv[5:]:
        rc, warnings = render_warnings(page)
        if rc != 0 or warnings:
            failures.append('%s: groff: %s' % (page, warnings or 'exit %d' % rc))
    text = open(backend_page).read().replace('\\-', '-')
    with tempfile.TemporaryDirectory() as work:
        for kind in SCANNERS:
            for name in offered_options(emulator, stage, devlist, kind, work):
                if not re.search(r'--%s\b' % re.escape(name), text):
                    failures.append('%s: option --%s (%s scanner) is not described' %
                                    (backend_page, name, kind))
    for f in failures:
        print(f, file=sys.stderr)

    return 1 if failures else 0


sys.exit(main())
