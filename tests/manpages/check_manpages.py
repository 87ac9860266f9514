#!/usr/bin/python3
"""Checks the man pages: each renders with groff without a warning, and the
backend's page names every option the backend offers on an emulated ADF duplex
scanner and on an emulated flatbed.

    check_manpages.py EMULATOR STAGE DEVICELIST BACKEND_PAGE OTHER_PAGE..."""
import os
import re
import subprocess
import sys
import tempfile
import time

SCANNERS = {
    'adf': 'inquiry 57 0x50\n',
    'flatbed': 'inquiry 55 0x34\ninquiry 57 0x51\nflatbed flat:100\n',
}


def render_warnings(page):
    r = subprocess.run(['groff', '-man', '-ww', '-z', page], capture_output=True, text=True)
    return r.returncode, r.stderr.strip()


def offered_options(emulator, stage, devlist, kind, work):
    home = os.path.join(work, kind)
    cfg = os.path.join(work, kind + '-cfg')
    os.makedirs(home)
    os.makedirs(cfg)
    with open(os.path.join(cfg, 'dll.conf'), 'w') as f:
        f.write('norvex_qz58\n')
    with open(devlist) as src, open(os.path.join(cfg, 'DeviceList_norvex_qz58.conf'), 'w') as dst:
        dst.write(src.read())
    scn = os.path.join(work, kind + '.scn')
    with open(scn, 'w') as f:
        f.write('serial MAN01\nvendor NORVEX\nmodel QZ58\n' + SCANNERS[kind])
    port = os.path.join(work, kind + '.port')
    emu = subprocess.Popen([emulator, '--scenario', scn, '--home', home, '--port-file', port,
                            '--idle-timeout', '30'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(port) and os.path.getsize(port) > 0:
                break
            time.sleep(0.05)
        env = dict(os.environ, SANE_CONFIG_DIR=cfg, LD_LIBRARY_PATH=stage, HOME=home)
        r = subprocess.run(['scanimage', '-d', 'norvex_qz58:netscan:3A5C:2ECD', '-A'], env=env,
                           capture_output=True, text=True, timeout=120)
    finally:
        emu.kill()
        emu.wait()
    if r.returncode != 0:
        raise SystemExit('scanimage -A failed on the %s scanner: %s' % (kind, r.stderr))
    names = re.findall(r'^    --([a-z][a-z0-9_-]*)', r.stdout, re.M)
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
