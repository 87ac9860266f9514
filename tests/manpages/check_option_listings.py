#!/usr/bin/python3
"""Checks that `scanimage -A` lists the backend's options as the committed listings
say, on an emulated ADF duplex scanner and a flatbed, in the modes and sources that
change which options are active. The listings are what the man page's option list
is written from (sane/man/make_options.py).

    check_option_listings.py EMULATOR STAGE DEVICELIST LISTINGS_DIR [--write]

--write replaces the listings with the backend's (after a deliberate change)."""
import os
import re
import sys
import tempfile

from emulated_scanner import EmulatedScanner

RUNS = {
    'adf': {
        'default': [],
        'gray': ['--mode', 'Gray'],
        'lineart-nocrop': ['--mode', 'Lineart', '--autocropdeskew=no'],
        'merge': ['--source', 'Merge Two Sides'],
    },
    'flatbed': {
        'default': [],
        'lineart': ['--mode', 'Lineart'],
        'flatbed-nocrop': ['--source', 'Flatbed', '--autocropdeskew=no'],
    },
}
# The memory-size range ends at the free memory of the machine.
FREE_MEMORY = re.compile(r'^(    --cachemode-value 1\.\.)\d+', re.M)


def normalised(listing):
    return FREE_MEMORY.sub(r'\1FREE_MIB', listing)


def main():
    emulator, stage, devlist, listings = sys.argv[1:5]
    write = '--write' in sys.argv[5:]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for kind, runs in RUNS.items():
            with EmulatedScanner(emulator, stage, devlist, kind, work) as scanner:
                for name, settings in runs.items():
                    got = normalised(scanner.list_options(settings))
                    path = os.path.join(listings, '%s-%s.txt' % (kind, name))
                    if write:
                        with open(path, 'w') as f:
                            f.write(got)
                        continue
                    with open(path) as f:
                        want = f.read()
                    if got != want:
                        failures.append('%s: scanimage %s -A lists otherwise' % (path, ' '.join(settings)))
                        sys.stderr.writelines(
                            '  want: %s\n  got:  %s\n' % (w, g)
                            for w, g in zip(want.splitlines(), got.splitlines()) if w != g)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


sys.exit(main())
