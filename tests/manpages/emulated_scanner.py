"""scanimage against the staged backend on an emulated scanner: an ADF duplex
scanner or a flatbed with a feeder."""
import os
import subprocess
import time

DEVICE = 'norvex_qz58:netscan:3A5C:2ECD'
SCANNERS = {
    'adf': 'inquiry 57 0x50\n',
    'flatbed': 'inquiry 55 0x34\ninquiry 57 0x51\nflatbed flat:100\n',
}
PORT_WAIT_STEPS, PORT_WAIT_STEP_SECONDS = 200, 0.05
SCANIMAGE_TIMEOUT_SECONDS = 900  # a hang, far above a scan's cost on a loaded machine


class EmulatedScanner:
    """The emulator of one scanner kind, running while the `with` block lasts."""

    def __init__(self, emulator, stage, devlist, kind, work):
        self.home = os.path.join(work, kind)
        self.cfg = os.path.join(work, kind + '-cfg')
        os.makedirs(self.home)
        os.makedirs(self.cfg)
        with open(os.path.join(self.cfg, 'dll.conf'), 'w') as f:
            f.write('norvex_qz58\n')
        with open(devlist) as src, open(os.path.join(self.cfg, 'DeviceList_norvex_qz58.conf'), 'w') as dst:
            dst.write(src.read())
        self.scenario = os.path.join(work, kind + '.scn')
        with open(self.scenario, 'w') as f:
            f.write('serial MAN01\nvendor NORVEX\nmodel QZ58\n' + SCANNERS[kind])
        self.port = os.path.join(work, kind + '.port')
        self.emulator, self.stage, self.kind = emulator, stage, kind
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(
            [self.emulator, '--scenario', self.scenario, '--home', self.home, '--port-file', self.port,
             '--idle-timeout', '30'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(PORT_WAIT_STEPS):
            if os.path.exists(self.port) and os.path.getsize(self.port) > 0:
                break
            time.sleep(PORT_WAIT_STEP_SECONDS)
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()

    def list_options(self, settings=()):
        """The `scanimage -A` listing after the given option settings."""
        env = dict(os.environ, SANE_CONFIG_DIR=self.cfg, LD_LIBRARY_PATH=self.stage, HOME=self.home)
        r = subprocess.run(['scanimage', '-d', DEVICE] + list(settings) + ['-A'], env=env, capture_output=True,
                           text=True, timeout=SCANIMAGE_TIMEOUT_SECONDS)
        if r.returncode != 0:
            raise SystemExit('scanimage -A failed on the %s scanner: %s' % (self.kind, r.stderr))
        return r.stdout
