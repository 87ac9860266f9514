"""Frames through saned, as the net backend gets them: the emulated scanner behind
Debian's saned on a loopback port, and a client of the SANE network protocol that reads
every frame to its end before it asks for the frame's parameters (saned itself may ask
only then). The parameters must be the frame's own, the same as at its start, and say
how many bytes it had:

- three documents on the glass with flatbed multi-crop (150 dpi): three frames, each a
  document, none at the glass's width;
- a duplex batch of two sheets with crop on: four frames.

    saned_frames.py --saned PATH --stage DIR --standins DIR --device-list FILE --work DIR

Exit status 0 when every check holds; each failed check is one line on standard error."""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import time

from PIL import Image

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages  # noqa: E402
import sane_net  # noqa: E402
from limits import HANG_SECONDS  # noqa: E402
from run_scenario import DEVICE, FEEDER, FLATBED, lid_report  # noqa: E402

DPI = 150
GLASS_W, GLASS_H = 1275, 1754  # the glass's window at 150 dpi
DOCS = [  # size (inches), angle, centre (inches)
    ((3.4, 2.1), 4.0, (2.3, 1.8)),
    ((3.0, 4.5), -2.5, (6.2, 3.6)),
    ((5.0, 3.2), 1.5, (3.4, 8.6)),
]
SANE_STATUS_EOF, SANE_STATUS_NO_DOCS = 5, 7
CONNECT_TRIES = 200  # saned is given this many tenths of a second to listen


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Run:
    def __init__(self, a):
        self.a = a
        self.failures = []
        self.cfg = os.path.join(a.work, "cfg")
        os.makedirs(self.cfg)
        os.makedirs(os.path.join(a.work, "home"))
        with open(os.path.join(self.cfg, "dll.conf"), "w") as f:
            f.write("norvex_qz58\n")
        with open(os.path.join(self.cfg, "saned.conf"), "w") as f:
            f.write("127.0.0.1\n")
        shutil.copy(a.device_list, self.cfg)

    def check(self, cond, msg):
        if not cond:
            self.failures.append(msg)
        return cond

    def job(self, label, scenario, options, want_frames, narrower_than=None):
        """Runs one job through saned; checks every frame's parameters after its end."""
        scn = os.path.join(self.a.work, label + ".scn")
        with open(scn, "w") as f:
            f.write(scenario)
        env = dict(os.environ)
        for k in ("QV_EMU_LOG", "SANE_DEBUG_DLL", "SANE_DEBUG_NORVEX_QZ58"):
            env.pop(k, None)
        env.update({"SANE_CONFIG_DIR": self.cfg, "LD_LIBRARY_PATH": self.a.stage + ":" + self.a.standins,
                    "HOME": os.path.join(self.a.work, "home"), "QV_EMU_SCENARIO": scn,
                    "OMP_WAIT_POLICY": "passive"})
        port = free_port()
        saned = subprocess.Popen([self.a.saned, "-l", "-e", "-o", "-b", "127.0.0.1", "-p", str(port)], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            client = None
            for _ in range(CONNECT_TRIES):
                try:
                    client = sane_net.Client(port, HANG_SECONDS)
                    break
                except OSError:
                    if saned.poll() is not None:
                        break
                    time.sleep(0.1)
            if not self.check(client is not None, "%s: saned does not listen" % label):
                return
            try:
                self.frames(label, client, options, want_frames, narrower_than)
            finally:
                client.close()
        finally:
            try:
                saned.wait(timeout=HANG_SECONDS)
            except subprocess.TimeoutExpired:
                saned.kill()
                saned.wait()

    def frames(self, label, client, options, want_frames, narrower_than):
        client.open(DEVICE)
        for name, value in options:
            client.set(name, value)
        n = 0
        while True:
            status, data = client.start()
            if status != sane_net.STATUS_GOOD:
                self.check(status == SANE_STATUS_NO_DOCS, "%s: the job ends with status %d" % (label, status))
                break
            n += 1
            at_start = client.parameters()
            data, end = client.read_frame(data)
            after = client.parameters()  # saned has read the frame to its end
            self.check(end == SANE_STATUS_EOF, "%s, frame %d: the data end with status %d" % (label, n, end))
            self.check(after == at_start, "%s, frame %d: %r after its end, %r at its start" %
                       (label, n, after, at_start))
            self.check(len(data) == after.lines * after.bytes_per_line,
                       "%s, frame %d: %d bytes, its parameters say %r" % (label, n, len(data), after))
            if narrower_than:
                self.check(after.pixels_per_line < narrower_than, "%s, frame %d: %r, as wide as the glass" %
                           (label, n, after))
        self.check(n == want_frames, "%s: %d frames, want %d" % (label, n, want_frames))

    def multicrop(self):
        bed = Image.new("RGB", (GLASS_W, GLASS_H), (pages.BACKING,) * 3)
        for i, ((dw, dh), angle, (cx, cy)) in enumerate(DOCS):
            doc = pages.text_sheet(int(dw * DPI), int(dh * DPI), DPI, 50 + i)
            pages.lay_on_backing(doc, GLASS_W, GLASS_H, angle, 50 + i, centre=(cx * DPI, cy * DPI), backing=bed)
        glass = os.path.join(self.a.work, "glass.ppm")
        pages.write_pnm(glass, pages.to_array(bed, 50))
        self.job("multi-crop", FLATBED + lid_report(pages.BACKING) + "flatbed file:%s\n" % glass,
                 [("source", "Flatbed"), ("resolution", DPI), ("flatbed-multi-crop", 1)], len(DOCS),
                 narrower_than=GLASS_W * 3 // 4)

    def duplex(self):
        self.job("duplex", FEEDER + "sheet front=skew:2 rear=skew:-3 height=9\nsheet front=skew:-1 rear=skew:3 height=9\n",
                 [("source", "ADF Duplex"), ("mode", "Gray"), ("resolution", DPI), ("autocropdeskew", 1)], 4)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--saned", required=True)
    p.add_argument("--stage", required=True)
    p.add_argument("--standins", required=True)
    p.add_argument("--device-list", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    a.work = os.path.join(a.work, "saned-frames")
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    run = Run(a)
    run.multicrop()
    run.duplex()
    for f in run.failures:
        sys.stderr.write("FAIL saned-frames: %s\n" % f)
    if not run.failures:
        shutil.rmtree(a.work, ignore_errors=True)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
