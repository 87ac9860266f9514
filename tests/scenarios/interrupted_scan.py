"""Scans cut short on the network scanner, and the scan after them.

A user's scan stops halfway down a page: the front-end is killed (SIGKILL), the user
cancels (SIGINT, as Ctrl-C), or the scan link resets while the scanner stays up. The
scanner may still hold the rest of that page, or keep the sheet open. The next
scanimage on the same scanner must get the page an uninterrupted scan gets, byte for
byte: no row of the earlier page, no filler. The interrupted scan itself may end either
way (an error, or a page the other fault handling decides on); only the next one is
judged. Flatbed and feeder, colour, crop off, a small area at 100 dpi (several transfer
blocks a page, so the cut lands inside it).

The link runs through a relay in this script: it counts the bytes the scanner sends
on the connection that carries the scan and, once a share of the page went by, holds
them back until the front-end was signalled (so the signal lands inside the page
whatever the machine's speed), or resets the front-end's side of the connection. After
a reset the scanner's side stays open, as a scanner that has not noticed, and the link
refuses the front-end's new connections until that scanimage has ended."""
import os
import select
import signal
import socket
import struct
import subprocess
import threading
import time

from limits import HANG_SECONDS

NET_DEVICE = "norvex_qz58:netscan:3A5C:2ECD"
DPI = 100
AREA_MM = 120  # the scan area's width and height: 472 pixels, 668 kB a colour page
PAGE_BYTES = 472 * 472 * 3
# The relay acts once the scanner sent this much on one connection: past the job's
# set-up, well inside the page (a listing's connection never gets near it).
CUT_BYTES = 64 * 1024 + PAGE_BYTES // 3
SOURCES = {
    "flatbed": ("serial NET001\ninquiry 55 0x34\ninquiry 57 0x51\nflatbed pattern:7\n", "Flatbed"),
    "feeder": ("serial NET001\ninquiry 57 0x50\nsheet front=pattern:7 repeat=6\n", "ADF Front"),
}
KINDS = ("kill", "cancel", "link-reset")


class Relay:
    """A TCP relay between the driver and the emulated scanner, one connection at a time.
    cut: None to pass everything; "hold" to stop forwarding the scanner's bytes once a
    connection carried CUT_BYTES of them (until release()); "reset" to reset the host's
    side then, keep the scanner's open and refuse new connections (until release())."""

    def __init__(self, upstream_port):
        self.upstream = ("127.0.0.1", upstream_port)
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.cut = None
        self.tripped = threading.Event()
        self.released = threading.Event()
        self.stop = threading.Event()
        self.stale = None  # the scanner's side of a reset connection
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def arm(self, cut):
        self.cut = cut
        self.tripped.clear()
        self.released.clear()

    def release(self):
        """Lets held bytes go on; a reset connection's scanner side closes at last."""
        self.released.set()
        with self.lock:
            stale, self.stale = self.stale, None
        if stale is not None:
            stale.close()

    def close(self):
        self.stop.set()
        self.release()
        self.server.close()
        self.thread.join(timeout=HANG_SECONDS)

    def serve(self):
        while not self.stop.is_set():
            try:
                ready, _, _ = select.select([self.server], [], [], 0.1)
                if not ready:
                    continue
                host, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                refused = self.stale is not None
            if refused:
                reset(host)
                continue
            try:
                scanner = socket.create_connection(self.upstream)
            except OSError:
                host.close()
                continue
            self.pump(host, scanner)

    def pump(self, host, scanner):
        sent = 0
        holding = False
        try:
            while not self.stop.is_set():
                if holding and self.released.is_set():
                    holding = False
                wait_on = [host] if holding else [host, scanner]
                ready, _, _ = select.select(wait_on, [], [], 0.05)
                for sock in ready:
                    data = sock.recv(65536)
                    if not data:
                        return
                    if sock is host:
                        scanner.sendall(data)
                        continue
                    host.sendall(data)
                    sent += len(data)
                    if self.cut and sent >= CUT_BYTES and not self.tripped.is_set():
                        self.tripped.set()
                        if self.cut == "reset":
                            reset(host)
                            with self.lock:
                                self.stale, scanner = scanner, None
                            return
                        holding = True
        except OSError:
            pass
        finally:
            host.close()
            if scanner is not None:
                scanner.close()


def reset(*socks):
    for sock in socks:
        # Linger 0: the close sends a reset, as a link that went down.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()


def start_scanner(s, home, text):
    """The emulated network scanner of this scenario text, naming itself in
    home/Documents/XRL/XRL.json; returns the process and its port."""
    scn = s.path("net.scn")
    with open(scn, "w") as f:
        f.write(text + "log %s\n" % s.log)
    port_file = s.path("link.port")
    if os.path.exists(port_file):
        os.remove(port_file)
    proc = subprocess.Popen([s.a.emulator, "--scenario", scn, "--home", home, "--port-file", port_file,
                             "--idle-timeout", str(HANG_SECONDS)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + HANG_SECONDS  # it writes the file once it listens
    while not os.path.exists(port_file) and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    with open(port_file) as f:
        return proc, int(f.read())


def point_at(home, port):
    """The device file names the relay's port instead of the scanner's."""
    path = os.path.join(home, "Documents", "XRL", "XRL.json")
    with open(path) as f:
        text = f.read()
    key = '"ScSiPort": '
    at = text.index(key) + len(key)
    end = at
    while text[end].isdigit():
        end += 1
    tmp = path + ".new"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text[:at] + str(port) + text[end:])
    os.rename(tmp, path)


def scan_command(s, source, out):
    return [s.a.scanimage, "-d", NET_DEVICE, "--format=pnm", "--source", source, "--mode", "Color",
            "--resolution", str(DPI), "--autocropdeskew=no", "-l", "0", "-t", "0", "-x", str(AREA_MM),
            "-y", str(AREA_MM), "-o", out]


def scan(s, env, source, out):
    """One uninterrupted scan: its exit status, standard error and page (bytes or None)."""
    r = subprocess.run(scan_command(s, source, out), env=env, capture_output=True, text=True,
                       errors="replace", timeout=HANG_SECONDS)
    page = None
    if os.path.exists(out) and os.path.getsize(out) > 0:
        with open(out, "rb") as f:
            page = f.read()
    return r.returncode, r.stderr, page


def interrupted_scan(s, env, relay, source, kind, out):
    """A scan cut inside its page as kind says; True when the cut landed there."""
    relay.arm("reset" if kind == "link-reset" else "hold")
    proc = subprocess.Popen(scan_command(s, source, out), env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    landed = False
    try:
        deadline = time.monotonic() + HANG_SECONDS
        while proc.poll() is None and time.monotonic() < deadline and not relay.tripped.wait(0.05):
            pass
        landed = relay.tripped.is_set()
        if landed and kind != "link-reset":
            proc.send_signal(signal.SIGKILL if kind == "kill" else signal.SIGINT)
            relay.release()
        proc.wait(timeout=HANG_SECONDS)
        relay.release()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        relay.arm(None)
    return landed


def interrupted_case(source_name):
    def run(s):
        text, source = SOURCES[source_name]
        env = s.env(s.scenario("serial SCN001\ninquiry 57 0x50\n", []))  # the USB stand-in: another scanner
        reference = None
        for kind in (None,) + KINDS:
            home = s.path("home-%s" % (kind or "clean"))
            os.makedirs(os.path.join(home, "Documents", "XRL"))
            env["HOME"] = home
            scanner, port = start_scanner(s, home, text)
            relay = Relay(port)
            point_at(home, relay.port)
            try:
                if kind is None:
                    code, err, reference = scan(s, env, source, s.path("clean.pnm"))
                    if not s.check(code == 0 and reference is not None,
                                   "%s: the uninterrupted scan failed (%d): %s" % (source_name, code, err[-300:])):
                        return
                    s.check(len(reference) > PAGE_BYTES, "%s: the page has %d bytes, want %d and its header" %
                            (source_name, len(reference), PAGE_BYTES))
                    continue
                landed = interrupted_scan(s, env, relay, source, kind, s.path("cut-%s.pnm" % kind))
                if not s.check(landed, "%s, %s: the scan ended before the relay's cut" % (source_name, kind)):
                    continue
                code, err, page = scan(s, env, source, s.path("next-%s.pnm" % kind))
                s.check(code == 0, "%s, after %s: the next scan failed (%d): %s" %
                        (source_name, kind, code, err[-300:]))
                if not s.check(page is not None, "%s, after %s: the next scan wrote no page" % (source_name, kind)):
                    continue
                if page != reference:
                    s.fail("%s, after %s: the next scan's page differs from an uninterrupted scan's (%d bytes, "
                           "want %d; first difference at byte %d)" %
                           (source_name, kind, len(page), len(reference), first_difference(page, reference)))
            finally:
                relay.close()
                scanner.kill()
                scanner.wait()
    run.__doc__ = "Flatbed or feeder scans cut short (see the module's text): the next scan is clean."
    return run


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


CASES = {"interrupted-" + name: interrupted_case(name) for name in SOURCES}
