"""The whole scan path as a user runs it: Debian's scanimage --batch against the
emulated network scanner (qv-emulator), the backend's defaults (colour, both sides,
crop and deskew), 20 duplex A4 sheets tilted on the dark backing.

    scanpath_bench.py --scanimage PATH --stage DIR --emulator PATH --device-list FILE
                      [--dpi 200 300] [--sheets 20] [--runs 1] [--cores 6,7] [--emulator-core 5]
                      [--one-thread] [--digests]

For each resolution it first scans once and checks the pages (count, size of the
sheet, text upright), and times nothing when a check fails. Then it times the batch
with the default OpenMP team, with the team when libgomp was started before the
backend with its own default policy (a host that uses OpenMP itself), and with one
thread (OMP_NUM_THREADS=1). It prints pages per minute, and CPU seconds per page
of scanimage (the backend, the driver and the front-end; getrusage of that child)
apart from the emulator's (the stand-in device; getrusage of its process), and the
minor faults of scanimage. The job start and the first sheet are given apart from
the later pages: scanimage's counters are read from /proc as soon as the first
sheet's rear page is written (scanimage renames a page's file into place when the
page ends), and the later pages' share is the batch's end less that reading, of
the same process (a separate one-sheet job's count taken off the batch's could go
below zero: two processes whose faults differ with the threads' timing), so the
figure for the later pages does not depend on the batch's length.
scanimage runs on --cores, the emulator on --emulator-core: by default the
machine's last two cores and the one before them (6,7 and 5 on 8 cores), away
from cores 0,1 where CI runs; on a machine with fewer than four, all cores.
--one-thread times only the one-thread setting (for profiles and for two builds
compared side by side); --digests prints the SHA-256 of every checked page, so two
builds' pages can be compared byte for byte."""
import argparse
import ctypes.util
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "scenarios"))
import measure  # noqa: E402
import pages  # noqa: E402

DEVICE = "norvex_qz58:netscan:3A5C:2ECD"
# The emulated feeder's window width at each resolution (its full width with the overscan).
WINDOW_W = {150: 1282, 200: 1710, 300: 2565, 400: 3421, 600: 5131}
A4_IN = (8.27, 11.69)
PAGE_IN = 12.6  # the length the feeder reads for one sheet: backing above and below
TILT_DEG = (1.0, -0.8)  # front, rear: an A4 sheet turned further leaves the window
SIZE_TOLERANCE = 0.03  # the crop may trim the sheet's edge a little
UPRIGHT_MARGIN = 0.3  # likeness upright must beat likeness turned by this
TIMEOUT_S = 900

# Thread settings timed; the second starts libgomp in scanimage before the backend, so
# the backend cannot choose libgomp's wait policy.
TEAMS = (("default team", {}, False), ("default team, host libgomp", {}, True),
         ("one thread", {"OMP_NUM_THREADS": "1"}, False))


def rusage_seconds(u):
    return u.ru_utime + u.ru_stime


POLL_S = 0.01  # how often the batch's files are looked at for the first sheet's end
CLOCK_TICK_S = 1.0 / os.sysconf("SC_CLK_TCK")


def proc_counts(pid):
    """(CPU-s, minor faults) of a running process and all its threads, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields after the command: state is 3; minflt 10, utime 14, stime 15 (1-based).
    return (int(fields[11]) + int(fields[12])) * CLOCK_TICK_S, int(fields[7])


def default_cores():
    n = os.cpu_count() or 1
    if n < 4:
        return ",".join(map(str, range(n))), None
    return "%d,%d" % (n - 2, n - 1), n - 3


class Bench:
    def __init__(self, a):
        self.a = a
        self.work = tempfile.mkdtemp(prefix="scanpath-")
        self.cfg = os.path.join(self.work, "cfg")
        os.makedirs(self.cfg)
        with open(os.path.join(self.cfg, "dll.conf"), "w") as f:
            f.write("norvex_qz58\n")
        shutil.copy(a.device_list, self.cfg)
        self.uprights = {}
        gomp = ctypes.util.find_library("gomp")
        self.gomp = gomp if gomp else "libgomp.so.1"

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def sheets(self, dpi):
        """Front and rear pages of one A4 sheet as the feeder reads them; every sheet of
        the stack repeats them (rendering 40 pages would take longer than scanning)."""
        files = []
        for side, (seed, tilt) in enumerate(zip((1, 2), TILT_DEG)):
            sw, sh = int(A4_IN[0] * dpi), int(A4_IN[1] * dpi)
            sheet = pages.text_sheet(sw, sh, dpi, seed)
            win, _ = pages.lay_on_backing(sheet, WINDOW_W[dpi], int(PAGE_IN * dpi + 0.5), tilt, seed,
                                          gap=int(0.3 * dpi))
            p = self.path("%d-%s.ppm" % (dpi, ("front", "rear")[side]))
            pages.write_pnm(p, pages.to_array(win, seed))
            self.uprights[side] = np.asarray(sheet)
            files.append(p)
        return files

    def scenario(self, dpi, front, rear, sheets):
        p = self.path("%d-%d.scn" % (dpi, sheets))
        with open(p, "w") as f:
            f.write("serial BENCH%d\ninquiry 57 0x50\n" % dpi)
            f.write("sheet front=file:%s rear=file:%s height=%g repeat=%d\n" % (front, rear, PAGE_IN, sheets))
        return p

    def start_emulator(self, scn, home):
        port = os.path.join(home, "port")
        with open(os.path.join(home, "emulator.err"), "w") as err:
            proc = subprocess.Popen([self.a.emulator, "--scenario", scn, "--home", home, "--port-file", port,
                                     "--idle-timeout", "60"], stdout=subprocess.DEVNULL, stderr=err)
        if self.a.emulator_core is not None and self.a.emulator_core < os.cpu_count():
            os.sched_setaffinity(proc.pid, {self.a.emulator_core})
        deadline = time.monotonic() + 30
        while not (os.path.exists(port) and os.path.getsize(port) > 0):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the emulator did not start")
            time.sleep(0.05)
        return proc

    def scan(self, scn, dpi, tag, extra_env, host_gomp):
        """One scanimage --batch; returns (pages, seconds, scanimage CPU-s, emulator CPU-s, scanimage minor
        faults, first) where first is (seconds, CPU-s, minor faults) when scanimage had written the first
        sheet, None when that was not seen."""
        home = self.path("home-" + tag)
        out = self.path("out-" + tag)
        for d in (home, out):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        emu = self.start_emulator(scn, home)
        env = dict(os.environ)
        for k in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "LD_PRELOAD", "SANE_DEBUG_NORVEX_QZ58"):
            env.pop(k, None)
        env.update({"SANE_CONFIG_DIR": self.cfg, "LD_LIBRARY_PATH": self.a.stage, "HOME": home})
        env.update(extra_env)
        if host_gomp:
            env["LD_PRELOAD"] = self.gomp
        cmd = [self.a.scanimage, "-d", DEVICE, "--format=pnm", "--resolution", str(dpi),
               "--batch=" + os.path.join(out, "%d.pnm")]
        cores = self.a.cores
        err_path = os.path.join(home, "scanimage.err")
        try:
            with open(err_path, "w") as err:
                t0 = time.monotonic()
                proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err,
                                        preexec_fn=lambda: os.sched_setaffinity(0, cores))
                first = None
                first_sheet_end = os.path.join(out, "2.pnm")
                deadline = t0 + TIMEOUT_S
                while True:
                    pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                    if pid:
                        break
                    if first is None and os.path.exists(first_sheet_end):
                        try:
                            first = (time.monotonic() - t0,) + proc_counts(proc.pid)
                        except (OSError, ValueError, IndexError):
                            first = None
                    if time.monotonic() > deadline:
                        proc.kill()
                        _, status, usage = os.wait4(proc.pid, 0)
                        raise RuntimeError("scanimage ran past %d s" % TIMEOUT_S)
                    time.sleep(POLL_S)
                seconds = time.monotonic() - t0
        finally:
            emu.send_signal(signal.SIGTERM)
            try:
                _, _, emu_usage = os.wait4(emu.pid, 0)
            except ChildProcessError:
                emu_usage = None
            emu.returncode = 0
        with open(err_path) as f:
            text = f.read()
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("scanimage status %d: %s" % (os.waitstatus_to_exitcode(status), text[-400:]))
        files = sorted((f for f in os.listdir(out) if f.endswith(".pnm")), key=lambda f: int(f.split(".")[0]))
        files = [os.path.join(out, f) for f in files if os.path.getsize(os.path.join(out, f)) > 0]
        return (files, seconds, rusage_seconds(usage), rusage_seconds(emu_usage) if emu_usage else float("nan"),
                usage.ru_minflt, first)

    def check(self, files, dpi):
        """The scans before any timing: a page for every side, each the size of the A4
        sheet and its text upright (more like the drawn sheet than like it turned)."""
        problems = []
        if len(files) != 2 * self.a.sheets:
            problems.append("%d pages for %d duplex sheets" % (len(files), self.a.sheets))
        want = (A4_IN[0] * dpi, A4_IN[1] * dpi)
        for i, f in enumerate(files):
            page = measure.read_pnm(f)
            h, w = page.shape[:2]
            if page.ndim != 3:
                problems.append("page %d is not colour" % (i + 1))
            if not all(abs(got - v) <= SIZE_TOLERANCE * v for got, v in zip((w, h), want)):
                problems.append("page %d is %dx%d, the sheet %.0fx%.0f" % (i + 1, w, h, want[0], want[1]))
                continue
            ref = self.uprights[i % 2]
            size = (ref.shape[1] // 8, ref.shape[0] // 8)
            g = np.asarray(Image.fromarray(measure.gray(page)).resize(size, Image.BILINEAR))
            r = np.asarray(Image.fromarray(measure.gray(ref)).resize(size, Image.BILINEAR))
            straight, turned = measure.likeness(g, r), measure.likeness(g, r[::-1, ::-1])
            if not (straight > 0.5 and straight > turned + UPRIGHT_MARGIN):
                problems.append("page %d: likeness upright %.2f, turned %.2f" % (i + 1, straight, turned))
        return problems

    def run(self):
        print("scanimage --batch, %d duplex A4 sheets, backend defaults; scanimage on cores %s, emulator on %s"
              % (self.a.sheets, ",".join(map(str, sorted(self.a.cores))),
                 self.a.emulator_core if self.a.emulator_core is not None else "any"))
        print("load: %s" % open("/proc/loadavg").read().strip())
        ok = True
        for dpi in self.a.dpi:
            front, rear = self.sheets(dpi)
            scn = self.scenario(dpi, front, rear, self.a.sheets)
            files = self.scan(scn, dpi, "check", {}, False)[0]
            problems = self.check(files, dpi)
            if problems:
                ok = False
                for p in problems[:10]:
                    print("FAIL %d dpi: %s" % (dpi, p))
                continue
            if self.a.digests:
                for i, f in enumerate(files):
                    with open(f, "rb") as page:
                        print("%d dpi page %d sha256 %s" % (dpi, i + 1, hashlib.sha256(page.read()).hexdigest()))
            n = len(files)
            if n < 4:
                print("%d dpi: one sheet only, so the later pages are not timed" % dpi)
                continue
            teams = [t for t in TEAMS if t[0] == "one thread"] if self.a.one_thread else TEAMS
            results = {name: [] for name, _, _ in teams}
            for _ in range(self.a.runs):  # settings in turn: a burst of load falls on each
                for name, env, host_gomp in teams:
                    got, sec, cpu, emu, faults, first = self.scan(scn, dpi, "t", env, host_gomp)
                    if len(got) != n:
                        raise RuntimeError("%s: %d pages, %d before" % (name, len(got), n))
                    if first is None:
                        raise RuntimeError("%s: the first sheet's end was not seen" % name)
                    first_sec, first_cpu, first_faults = first
                    later = n - 2
                    results[name].append((60.0 * later / (sec - first_sec), (cpu - first_cpu) / later,
                                          (faults - first_faults) / later, first_sec, first_cpu, first_faults,
                                          emu / n))
            # Best of the runs for each figure: the least load on it (the most pages a minute).
            one = min(r[1] for r in results["one thread"])
            for name, _, _ in teams:
                rs = results[name]
                ppm = max(r[0] for r in rs)
                cpu, faults, first_sec, first_cpu, first_faults, emu = (min(r[k] for r in rs) for k in range(1, 7))
                print("%d dpi %-28s later pages: %6.1f pages/min  scanimage %.3f CPU-s/page (%.2fx one thread)  "
                      "%.0f faults/page;  job start and first sheet: %.2f s  scanimage %.3f CPU-s  %d faults;  "
                      "emulator %.3f CPU-s/page"
                      % (dpi, name + ":", ppm, cpu, cpu / one, faults, first_sec, first_cpu, first_faults, emu))
        print("load: %s" % open("/proc/loadavg").read().strip())
        return 0 if ok else 1


def main():
    p = argparse.ArgumentParser()
    for arg in ("--scanimage", "--stage", "--emulator", "--device-list"):
        p.add_argument(arg, required=True)
    p.add_argument("--dpi", type=int, nargs="+", default=[200, 300], choices=sorted(WINDOW_W))
    p.add_argument("--sheets", type=int, default=20)
    p.add_argument("--runs", type=int, default=1)
    cores, emulator_core = default_cores()
    p.add_argument("--cores", default=cores)
    p.add_argument("--emulator-core", type=int, default=emulator_core)
    p.add_argument("--one-thread", action="store_true")
    p.add_argument("--digests", action="store_true")
    a = p.parse_args()
    a.cores = {int(c) for c in a.cores.split(",")}
    b = Bench(a)
    try:
        return b.run()
    finally:
        b.close()


if __name__ == "__main__":
    sys.exit(main())
