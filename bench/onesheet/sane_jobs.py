"""Run by onesheet_bench.py with Debian's python3 (python3-sane): one process opens the
device once, scans one sheet a job (start, both sides, cancel) as a desktop front-end
does, then one batch job of the rest of the stack. Prints one JSON line: the CPU seconds
and minor faults of this process for each one-sheet job and for each page of the batch.

    sane_jobs.py DEVICE DPI SOURCE JOBS BATCH_SHEETS"""
import json
import resource
import sys

import sane


def usage():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return {"cpu": u.ru_utime + u.ru_stime, "faults": u.ru_minflt}


def delta(before):
    now = usage()
    return {"cpu": now["cpu"] - before["cpu"], "faults": now["faults"] - before["faults"]}


def main():
    device, dpi, source, jobs, batch = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    sides = 2 if "Duplex" in source else 1
    sane.init()
    dev = sane.open(device)
    dev.source = source
    dev.resolution = dpi
    out = {"jobs": [], "pages": []}
    for _ in range(jobs):
        before = usage()
        for _ in range(sides):
            dev.start()
            dev.snap(no_cancel=True)
        dev.cancel()  # the job ends here, as a front-end's scan of one sheet does
        out["jobs"].append(delta(before))
    for _ in range(batch * sides):
        before = usage()
        dev.start()
        dev.snap(no_cancel=True)
        out["pages"].append(delta(before))
    dev.cancel()
    dev.close()
    sane.exit()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
