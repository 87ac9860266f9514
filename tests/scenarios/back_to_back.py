"""Scans on the network scanner started right after one another.

The scan link's endpoint needs a pause between one link's close and the next link's
open; a scanimage that ends does not wait for it, so the next scanimage, a moment
later in another process, must. Here the emulated scanner turns away (greets busy) a
link that comes sooner than LINK_SETTLE_MS after the last one closed, somewhat less
than the second the driver keeps, so that a late look at the close on a loaded
machine cannot fail a driver that waited. Twenty pairs of feeder scans run back to
back: each scan must be greeted at once and give the page the first one gave, byte
for byte. The driver's note of the close lies in the scenario's own runtime folder."""
import os
import stat

import interrupted_scan

PAIRS = 20
LINK_SETTLE_MS = 800
SCANNER = "serial NET001\ninquiry 57 0x50\nlink-settle %d\nsheet front=pattern:7 repeat=%d\n" % (
    LINK_SETTLE_MS, 2 * PAIRS)


def case_back_to_back(s):
    """Twenty pairs of scanimage runs back to back on the network scanner: each greeted, each page the same."""
    home = s.path("home-net")
    os.makedirs(os.path.join(home, "Documents", "XRL"))
    runtime = s.path("runtime")
    os.makedirs(runtime, mode=0o700)
    env = s.env(s.scenario("serial SCN001\ninquiry 57 0x50\n", []))  # the USB stand-in: another scanner
    env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime})
    scanner, port = interrupted_scan.start_scanner(s, home, SCANNER)
    try:
        reference = None
        for pair in range(PAIRS):
            for which in ("first", "second"):
                label = "pair %d, %s scan" % (pair + 1, which)
                code, err, page = interrupted_scan.scan(s, env, "ADF Front", s.path("p%d-%s.pnm" % (pair, which)))
                if not s.check(code == 0 and page is not None, "%s failed (%d): %s" % (label, code, err[-300:])):
                    continue
                if reference is None:
                    reference = page
                elif page != reference:
                    s.fail("%s: the page differs from the first scan's (%d bytes, want %d; first difference at "
                           "byte %d)" % (label, len(page), len(reference),
                                         interrupted_scan.first_difference(page, reference)))
    finally:
        scanner.kill()
        scanner.wait()
    with open(s.log) as f:
        turned_away = [line.strip() for line in f if line.startswith("note link opened ")]
    s.check(not turned_away, "links came before the scanner settled: %s" % turned_away[:3])
    note = os.path.join(runtime, "qvdrv-link-127.0.0.1-%d" % port)
    st = os.lstat(note) if os.path.lexists(note) else None
    s.check(st is not None and stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600,
            "the note of the last close is not a private file in the runtime folder: %s" % os.listdir(runtime))


CASES = {"back-to-back": case_back_to_back}
