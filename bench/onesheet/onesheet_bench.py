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
import dataclasses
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


@dataclasses.dataclass
class Usage:
    cpu: float  # CPU seconds
    faults: float  # minor faults (a median may fall between two counts)


def median_usage(usages):
    usages = list(usages)
    return Usage(cpu=statistics.median(u.cpu for u in usages), faults=statistics.median(u.faults for u in usages))


@dataclasses.dataclass
class PythonRun:
    first_job: Usage
    later_job: Usage  # the median of the later one-sheet jobs
    batch_page: Usage  # the median of the batch's pages after its first sheet


@dataclasses.dataclass
class ScanimageRun:
    pages: int  # pages written
    usage: Usage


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
        """One scanimage --batch on the scenario: its pages written, CPU seconds and minor faults."""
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
        return ScanimageRun(pages=len(pages), usage=Usage(cpu=scanpath_bench.rusage_seconds(usage),
                                                          faults=usage.ru_minflt))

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
        py, lone, batch_page = [], [], []
        for _ in range(a.runs):  # in turn: a burst of load falls on each
            r = self.python_jobs(py_scn)
            jobs = [Usage(**j) for j in r["jobs"]]
            pages = [Usage(**p) for p in r["pages"]]
            if len(pages) != a.batch * sides:
                raise RuntimeError("%d batch pages, %d asked" % (len(pages), a.batch * sides))
            py.append(PythonRun(first_job=jobs[0], later_job=median_usage(jobs[1:]),
                                batch_page=median_usage(pages[sides:])))  # after the first sheet
            one = self.scanimage_run(one_scn, "one")
            many = self.scanimage_run(batch_scn, "batch")
            if one.pages != sides or many.pages != a.batch * sides:
                raise RuntimeError("scanimage: %d and %d pages" % (one.pages, many.pages))
            lone.append(one.usage)
            batch_page.append((many.usage.cpu - one.usage.cpu) / (many.pages - one.pages))
            print("  run: python3-sane jobs %s; batch pages %s; scanimage lone %.3f CPU-s %d faults, %d-sheet batch "
                  "%.3f CPU-s %d faults" % (" ".join("%.3f/%d" % (j.cpu, j.faults) for j in jobs),
                                            " ".join("%.3f/%d" % (q.cpu, q.faults) for q in pages), one.usage.cpu,
                                            one.usage.faults, a.batch, many.usage.cpu, many.usage.faults), flush=True)
        first = median_usage(run.first_job for run in py)
        later = median_usage(run.later_job for run in py)
        page = median_usage(run.batch_page for run in py)
        sheet_cpu = sides * page.cpu
        print("python3-sane (median of %d runs): first job %.3f CPU-s %d faults; later jobs %.3f CPU-s (runs %s) %d "
              "faults; batch page %.3f CPU-s (runs %s) %d faults"
              % (a.runs, first.cpu, first.faults, later.cpu, spread(run.later_job.cpu for run in py), later.faults,
                 page.cpu, spread(run.batch_page.cpu for run in py), page.faults))
        ok_cpu, ok_f = later.cpu <= JOB_CPU_GOAL * sheet_cpu, later.faults < JOB_FAULTS_GOAL
        print("  later job / a sheet's batch pages: %.2fx (goal <= %.1fx: %s); faults %d (goal < %d: %s)"
              % (later.cpu / sheet_cpu, JOB_CPU_GOAL, "met" if ok_cpu else "NOT met", later.faults, JOB_FAULTS_GOAL,
                 "met" if ok_f else "NOT met"))
        lone_cpu = statistics.median(u.cpu for u in lone)
        spage_cpu = statistics.median(batch_page)
        ok_lone = lone_cpu <= LONE_CPU_GOAL * sides * spage_cpu
        print("scanimage (median of %d runs): lone sheet %.3f CPU-s (runs %s); batch page %.3f CPU-s (runs %s)"
              % (a.runs, lone_cpu, spread(u.cpu for u in lone), spage_cpu, spread(batch_page)))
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
