"""The multi-crop benchmarks of two build trees side by side: each round runs
multicrop_bench (option 0) and multicrop_turn_bench (option 13) of both trees,
the trees' order swapped every round, all on one core, and the figures of one
case are compared only within a round, where both trees met the same load.

    compare_builds.py OLD_BUILD NEW_BUILD [--rounds 6] [--runs 9] [--core N]

Each bench run prints the median of --runs calls a case (ImageMagick left
out), wall time and CPU time (CPU time is steadier on a loaded machine: a
neighbour's burst on the core adds wall time only). The table gives, a case
and each of the two, the median over the rounds of each tree's figure and of
the per-round ratio new/old, with that ratio's lowest and highest round. A
case whose documents differ between the trees is marked.
The core is the machine's last by default, away from cores 0 and 1 where CI
runs. Both trees must hold bench/multicrop/multicrop_bench and
multicrop_turn_bench; an older tree built from an older bench source prints
fewer cases, and only the cases both print are compared. A tree whose benches
name no case ("MultiCropDeskew option 0: ...") ran the first case alone, so its
bare "option N" is that case. With no case common to both trees the script says
so and fails."""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

BENCHES = ("multicrop_bench", "multicrop_turn_bench")
ROW = re.compile(r"^MultiCropDeskew (option \d+(?:, [^:]+)?): ([0-9.]+) ms(?:, CPU ([0-9.]+) ms)? \((\d+) documents\)$")
TIMEOUT_S = 900
FIRST_CASE = "black bed, multi-crop"  # what an older bench's bare "option N" timed


def case_name(printed):
    """The case a bench line names; a bare "option N" is the first case."""
    return printed if "," in printed else f"{printed}, {FIRST_CASE}"


def run_bench(build, bench, runs):
    """One run of a bench: {case: (wall ms, CPU ms or None, documents)}."""
    path = os.path.join(build, "bench", "multicrop", bench)
    out = subprocess.run([path, str(runs), "--no-reference"], capture_output=True, text=True, check=True,
                         timeout=TIMEOUT_S).stdout
    rows = {}
    for line in out.splitlines():
        m = ROW.match(line.strip())
        if m:
            cpu = float(m.group(3)) if m.group(3) else None
            rows[case_name(m.group(1))] = (float(m.group(2)), cpu, int(m.group(4)))
    return rows


def common_cases(figures):
    """The cases both trees printed every round."""
    return [case for case, sides in figures.items()
            if sides.get(("old", "wall")) and len(sides[("old", "wall")]) == len(sides.get(("new", "wall"), []))]


def print_table(figures, docs):
    print(f"{'case':<42} {'time':>4} {'old ms':>8} {'new ms':>8} {'new/old':>8} {'rounds':>13}")
    for case, sides in figures.items():
        for kind in ("wall", "CPU"):
            old, new = sides.get(("old", kind), []), sides.get(("new", kind), [])
            if not old or len(old) != len(new):
                continue  # printed by one tree only
            ratios = [n / o for o, n in zip(old, new)]
            mark = "" if docs[case]["old"] == docs[case]["new"] else \
                f"  documents {docs[case]['old']} -> {docs[case]['new']}"
            print(f"{case:<42} {kind:>4} {statistics.median(old):8.1f} {statistics.median(new):8.1f} "
                  f"{statistics.median(ratios):8.3f} {min(ratios):6.3f}-{max(ratios):.3f}{mark}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("old_build")
    ap.add_argument("new_build")
    ap.add_argument("--rounds", type=int, default=6)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.core})  # the benches inherit the one core
    trees = {"old": args.old_build, "new": args.new_build}
    figures = {}  # case -> (side, "wall" or "CPU") -> [ms a round]
    docs = {}  # case -> side -> documents
    for r in range(args.rounds):
        order = ("old", "new") if r % 2 == 0 else ("new", "old")
        for bench in BENCHES:
            for side in order:
                for case, (wall, cpu, n) in run_bench(trees[side], bench, args.runs).items():
                    figures.setdefault(case, {}).setdefault((side, "wall"), []).append(wall)
                    if cpu is not None:
                        figures[case].setdefault((side, "CPU"), []).append(cpu)
                    docs.setdefault(case, {})[side] = n
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)
    if not common_cases(figures):
        printed = {side: sorted(c for c, sides in figures.items() if (side, "wall") in sides) for side in trees}
        print(f"no case is common to both trees: old printed {printed['old']}, new printed {printed['new']}",
              file=sys.stderr)
        sys.exit(1)
    load = os.getloadavg()
    print(f"{args.rounds} rounds of {args.runs} runs on core {args.core}; load average at the end "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print(f"old: {args.old_build}\nnew: {args.new_build}")
    print_table(figures, docs)


# Stub bench lines a tree prints, and whether the two trees' table has a row: a tree of
# main's benches (a bare "option N") against the named cases, and a tree printing none.
SELF_TEST_CASES = [
    ("bare option N is the first case",
     "MultiCropDeskew option {n}: 10.0 ms (3 documents)",
     "MultiCropDeskew option {n}, black bed, multi-crop: 8.0 ms, CPU 7.0 ms (3 documents)\n"
     "MultiCropDeskew option {n}, white lid, multi-crop: 9.0 ms, CPU 8.0 ms (3 documents)",
     "option {n}, black bed, multi-crop"),
    ("no case in common", "page only", "MultiCropDeskew option {n}, white lid, multi-crop: 9.0 ms (3 documents)",
     None),
]


def self_test():
    """Runs the script on stub trees; returns the number of cases that failed."""
    failed = 0
    for what, old_lines, new_lines, row in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as top:
            trees = []
            for side, lines in (("old", old_lines), ("new", new_lines)):
                folder = os.path.join(top, side, "bench", "multicrop")
                os.makedirs(folder)
                for bench, n in zip(BENCHES, (0, 13)):
                    path = os.path.join(folder, bench)
                    with open(path, "w") as f:
                        f.write("#!/bin/sh\nprintf '%s\\n'\n" % lines.format(n=n).replace("\n", "\\n"))
                    os.chmod(path, 0o700)
                trees.append(os.path.join(top, side))
            r = subprocess.run([sys.executable, __file__, trees[0], trees[1], "--rounds", "1", "--runs", "1",
                                "--core", str(min(os.sched_getaffinity(0)))],
                               capture_output=True, text=True, timeout=TIMEOUT_S)
            rows = [line.split("  ")[0] for line in r.stdout.splitlines() if line.startswith("option ")]
            if row is None:
                ok = r.returncode != 0 and "no case is common" in r.stderr and not rows
            else:
                ok = r.returncode == 0 and all(row.format(n=n) in rows for n in (0, 13))
            if not ok:
                failed += 1
                print(f"FAIL {what}: status {r.returncode}, rows {rows}, stderr {r.stderr[-300:]!r}", file=sys.stderr)
    return failed


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(1 if self_test() else 0)
    main()
