"""The multi-crop benchmarks of two build trees side by side: each round runs
multicrop_bench (option 0) and multicrop_turn_bench (option 13) of both trees,
the trees' order swapped every round, all on one core, and the figures of one
case are compared only within a round, where both trees met the same load.

    compare_builds.py OLD_BUILD NEW_BUILD [--rounds 6] [--runs 9] [--core N]

Each bench run prints the median of --runs calls a case (ImageMagick left
out); the table gives, a case, the median over the rounds of each tree's
figure and of the per-round ratio new/old, with that ratio's lowest and
highest round. A case whose documents differ between the trees is marked.
The core is the machine's last by default, away from cores 0 and 1 where CI
runs. Both trees must hold bench/multicrop/multicrop_bench and
multicrop_turn_bench; an older tree built from an older bench source prints
fewer cases, and only the cases both print are compared."""
import argparse
import os
import re
import statistics
import subprocess
import sys

BENCHES = ("multicrop_bench", "multicrop_turn_bench")
ROW = re.compile(r"^MultiCropDeskew (option \d+(?:, [^:]+)?): ([0-9.]+) ms \((\d+) documents\)$")
TIMEOUT_S = 900


def run_bench(build, bench, runs):
    """One run of a bench: {case: (ms, documents)}."""
    path = os.path.join(build, "bench", "multicrop", bench)
    out = subprocess.run([path, str(runs), "--no-reference"], capture_output=True, text=True, check=True,
                         timeout=TIMEOUT_S).stdout
    rows = {}
    for line in out.splitlines():
        m = ROW.match(line.strip())
        if m:
            rows[m.group(1)] = (float(m.group(2)), int(m.group(3)))
    return rows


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
    figures = {}  # case -> side -> [ms a round]
    docs = {}  # case -> side -> documents
    for r in range(args.rounds):
        order = ("old", "new") if r % 2 == 0 else ("new", "old")
        for bench in BENCHES:
            for side in order:
                for case, (ms, n) in run_bench(trees[side], bench, args.runs).items():
                    figures.setdefault(case, {}).setdefault(side, []).append(ms)
                    docs.setdefault(case, {})[side] = n
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)
    load = os.getloadavg()
    print(f"{args.rounds} rounds of {args.runs} runs on core {args.core}; load average at the end "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print(f"old: {args.old_build}\nnew: {args.new_build}")
    print(f"{'case':<55} {'old ms':>8} {'new ms':>8} {'new/old':>8} {'rounds':>13}")
    for case, sides in figures.items():
        if len(sides.get("old", [])) != len(sides.get("new", [])):
            continue  # printed by one tree only
        ratios = [n / o for o, n in zip(sides["old"], sides["new"])]
        mark = "" if docs[case]["old"] == docs[case]["new"] else \
            f"  documents {docs[case]['old']} -> {docs[case]['new']}"
        print(f"{case:<55} {statistics.median(sides['old']):8.1f} {statistics.median(sides['new']):8.1f} "
              f"{statistics.median(ratios):8.3f} {min(ratios):6.3f}-{max(ratios):.3f}{mark}")


if __name__ == "__main__":
    main()
