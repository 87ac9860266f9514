"""The one-sheet job as a desktop front-end runs it, against a page inside a batch:
the emulated network scanner (qv-emulator) holds duplex A4 sheets tilted on the dark
backing (those of bench/scanpath), the backend's defaults (colour, crop and deskew).

    onesheet_bench.py --scanimage PATH --stage DIR --emulator PATH --device-list FILE
                      [--dpi 300] [--source "ADF Duplex"] [--jobs 6] [--batch 6] [--runs 3]
                      [--cores 6,7] [--emulator-core 5]

python3-sane, in one process: --jobs one-sheet jobs (start each side, then cancel),
then one batch job of --batch sheets; the CPU seconds and minor faults of that process
for the first job, the later jobs (median) and a batch page after the first sheet
(median). scanimage: a lone one-sheet run against a page of a --batch sheets run
(the difference of the two runs over the pages between; the two runs' faults are
printed as they are, since a process's faults move by about a thousand with the huge
pages the kernel has at hand). The summary takes the median of --runs for each
figure (a low or high run of one side would otherwise be set against the other's)
and prints the runs' range for the later jobs' and the batch pages' CPU and the lone
sheet's. The goals: a later one-sheet job at most 1.5x the CPU of a sheet's pages in a
batch and under 2,000 faults; a lone scanimage sheet at most 2x."""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scanpath"))
import scanpath_bench  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's, with python3-sane
JOB_CPU_GOAL = 1.5  # a later one-sheet job against the same sheet's pages in a batch
JOB_FAULTS_GOAL = 2000
LONE_CPU_GOAL = 2.0  # a lone scanimage sheet against the same sheet's pages in a batch


def spread(values):
    values = list(values)
    return "%.3f-%.3f" % (min(values), max(values))


class Bench(scanpath_bench.Bench):
    def env(self, home):
        env = dict(os.environ)
        for k in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "LD_PRELOAD", "SANE_DEBUG_NORVEX_QZ58",
                  "PYTHONPATH"):
            env.pop(k, None)
        env.update({"SANE_CONFIG_DIR": self.cfg, "LD_LIBRARY_PATH": self.a.stage, "HOME": home})
        return env

    def python_jobs(self, scn):
        home = self.path("home-py")
        os.makedirs(home, exist_ok=True)
        emu = self.start_emulator(scn, home)
        try:
            cmd = [PYTHON, os.path.join(HERE, "sane_jobs.py"), scanpath_bench.DEVICE, str(self.a.dpi), self.a.source,
                   str(self.a.jobs), str(self.a.batch)]
            r = subprocess.run(cmd, env=self.env(home), capture_output=True, text=True,
                               timeout=scanpath_bench.TIMEOUT_S, preexec_fn=lambda: os.sched_setaffinity(0, self.a.cores))
        finally:
            emu.send_signal(signal.SIGTERM)
            emu.wait()
        if r.returncode != 0:
            raise RuntimeError("sane_jobs.py status %d: %s" % (r.returncode, r.stderr[-600:]))
        return json.loads(r.stdout.strip().splitlines()[-1])

    def scanimage_run(self, scn, tag):
        """One scanimage --batch on the scenario: (pages, CPU-s, minor faults)."""
        home = self.path("home-" + tag)
        out = self.path("out-" + tag)
        for d in (home, out):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        emu = self.start_emulator(scn, home)
        cmd = [self.a.scanimage, "-d", scanpath_bench.DEVICE, "--format=pnm", "--resolution", str(self.a.dpi),
               "--source", self.a.source, "--batch=" + os.path.join(out, "%d.pnm")]
        try:
            with open(os.path.join(home, "scanimage.err"), "w") as err:
                proc = subprocess.Popen(cmd, env=self.env(home), stdout=subprocess.DEVNULL, stderr=err,
                                        preexec_fn=lambda: os.sched_setaffinity(0, self.a.cores))
                _, status, usage = os.wait4(proc.pid, 0)
        finally:
            emu.send_signal(signal.SIGTERM)
            emu.wait()
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("scanimage status %d" % os.waitstatus_to_exitcode(status))
        pages = [f for f in os.listdir(out) if os.path.getsize(os.path.join(out, f)) > 0]
        return len(pages), scanpath_bench.rusage_seconds(usage), usage.ru_minflt

    def run(self):
        a = self.a
        sides = 2 if "Duplex" in a.source else 1
        print("one-sheet jobs, %d dpi colour, %s; %d one-sheet jobs then a %d-sheet batch in one python3-sane "
              "process; scanimage on cores %s" % (a.dpi, a.source, a.jobs, a.batch,
                                                 ",".join(map(str, sorted(a.cores)))))
        print("load: %s" % open("/proc/loadavg").read().strip())
        front, rear = self.sheets(a.dpi)
        py_scn = self.scenario(a.dpi, front, rear, a.jobs + a.batch)
        one_scn = self.scenario(a.dpi, front, rear, 1)
        batch_scn = self.scenario(a.dpi, front, rear, a.batch)
        py, lone, batch = [], [], []
        for _ in range(a.runs):  # in turn: a burst of load falls on each
            r = self.python_jobs(py_scn)
            if len(r["pages"]) != a.batch * sides:
                raise RuntimeError("%d batch pages, %d asked" % (len(r["pages"]), a.batch * sides))
            later = r["jobs"][1:]
            page = r["pages"][sides:]  # after the first sheet
            py.append((r["jobs"][0][0], r["jobs"][0][1], statistics.median(j[0] for j in later),
                       statistics.median(j[1] for j in later), statistics.median(p[0] for p in page),
                       statistics.median(p[1] for p in page)))
            n1, cpu1, f1 = self.scanimage_run(one_scn, "one")
            nb, cpub, fb = self.scanimage_run(batch_scn, "batch")
            if n1 != sides or nb != a.batch * sides:
                raise RuntimeError("scanimage: %d and %d pages" % (n1, nb))
            lone.append((cpu1, f1))
            batch.append((cpub - cpu1) / (nb - n1))
            print("  run: python3-sane jobs %s; batch pages %s; scanimage lone %.3f CPU-s %d faults, %d-sheet batch "
                  "%.3f CPU-s %d faults" % (" ".join("%.3f/%d" % tuple(j) for j in r["jobs"]),
                                            " ".join("%.3f/%d" % tuple(q) for q in r["pages"]), cpu1, f1, a.batch,
                                            cpub, fb), flush=True)
        first_cpu, first_f, later_cpu, later_f, page_cpu, page_f = (statistics.median(r[k] for r in py)
                                                                    for k in range(6))
        sheet_cpu = sides * page_cpu
        print("python3-sane (median of %d runs): first job %.3f CPU-s %d faults; later jobs %.3f CPU-s (runs %s) %d "
              "faults; batch page %.3f CPU-s (runs %s) %d faults"
              % (a.runs, first_cpu, first_f, later_cpu, spread(r[2] for r in py), later_f, page_cpu,
                 spread(r[4] for r in py), page_f))
        ok_cpu, ok_f = later_cpu <= JOB_CPU_GOAL * sheet_cpu, later_f < JOB_FAULTS_GOAL
        print("  later job / a sheet's batch pages: %.2fx (goal <= %.1fx: %s); faults %d (goal < %d: %s)"
              % (later_cpu / sheet_cpu, JOB_CPU_GOAL, "met" if ok_cpu else "NOT met", later_f, JOB_FAULTS_GOAL,
                 "met" if ok_f else "NOT met"))
        lone_cpu = statistics.median(r[0] for r in lone)
        spage_cpu = statistics.median(batch)
        ok_lone = lone_cpu <= LONE_CPU_GOAL * sides * spage_cpu
        print("scanimage (median of %d runs): lone sheet %.3f CPU-s (runs %s); batch page %.3f CPU-s (runs %s)"
              % (a.runs, lone_cpu, spread(r[0] for r in lone), spage_cpu, spread(batch)))
        print("  lone sheet / a sheet's batch pages: %.2fx (goal <= %.1fx: %s)" %
              (lone_cpu / (sides * spage_cpu), LONE_CPU_GOAL, "met" if ok_lone else "NOT met"))
        print("load: %s" % open("/proc/loadavg").read().strip())
        return 0


def main():
    p = argparse.ArgumentParser()
    for arg in ("--scanimage", "--stage", "--emulator", "--device-list"):
        p.add_argument(arg, required=True)
    p.add_argument("--dpi", type=int, default=300, choices=sorted(scanpath_bench.WINDOW_W))
    p.add_argument("--source", default="ADF Duplex")
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--batch", type=int, default=6)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--cores", default="6,7")
    p.add_argument("--emulator-core", type=int, default=5)
    a = p.parse_args()
    if a.jobs < 2 or a.batch < 2:
        p.error("--jobs and --batch need at least 2")
    a.cores = {int(c) for c in a.cores.split(",")}
    b = Bench(a)
    try:
        return b.run()
    finally:
        b.close()


if __name__ == "__main__":
    sys.exit(main())
