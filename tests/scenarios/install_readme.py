"""Installing as the README says: its Install block runs as written in bash, in a
folder that stands for the source folder (a copy of the sources, a build/ of its
own). `sudo` is a stand-in that runs its command with DESTDIR set to a stage
folder, so nothing lands in /usr; the block's second form (in its comment) runs
too. Every file of the README's "what lands where" table must be in its place in
both stages, and the two stages must hold the same files.

    install_readme.py --readme README.md --source DIR --work DIR

Exit status 0 when every check holds; each failed check is one line on standard error."""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readme_blocks import section_block  # noqa: E402

# A packager's build of the deliverables: cached objects make it quick in the test tree;
# without the cache it is a whole compile, about 25 minutes on 2 busy cores. A hang limit.
BLOCK_SECONDS = 7200
SUDO = '#!/bin/sh\n# Stands in for sudo: the install goes to a stage folder.\nexec env DESTDIR="$QV_SUDO_STAGE" "$@"\n'


def source_copy(source, farm):
    """A copy of the source folder without its build trees. A copy, not links: the
    compiler cache takes paths relative to the source folder only for files that
    really lie below it, so only a copy's build gets the test tree's objects."""
    def left_out(folder, names):
        if os.path.samefile(folder, source):
            return [n for n in names if n == ".git" or n.startswith("build")]
        return []
    shutil.copytree(source, farm, symlinks=True, ignore=left_out)


def comment_command(block):
    """The command the block's comment offers instead ('# or: COMMAND')."""
    for line in block:
        found = re.search(r"#\s*or:\s*(.+)$", line)
        if found:
            return found.group(1).strip()
    return None


def staged_files(root):
    """Paths below root, files and links."""
    found = set()
    for top, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            found.add(os.path.relpath(os.path.join(top, name), root))
    return found


def table_places(readme, triplet):
    """(file name, folder) pairs of the README's "| file | place |" table. A row names
    one folder for all its files, or one folder a file; a folder written as a bare
    name ('man8/') sits beside the row's folder before it."""
    pairs = []
    in_table = False
    for line in open(readme, encoding="utf-8"):
        if line.startswith("| file | place |"):
            in_table = True
            continue
        if not in_table:
            continue
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or set(cells[0]) <= set("-"):
            continue
        # What a parenthesis says of a file is no file ('group `scanner`').
        names = re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", cells[0]))
        places = re.findall(r"`([^`]+)`", cells[1])
        folders = []
        for place in places:
            if not place.startswith("/"):
                place = os.path.join(os.path.dirname(folders[-1].rstrip("/")), place)
            folders.append(place.replace("x86_64-linux-gnu", triplet))
        if len(folders) == len(names):
            pairs += list(zip(names, folders))
        elif folders:
            pairs += [(name, folders[0]) for name in names]
    return pairs


def run_block(lines, farm, env):
    """Exit status and the output that tells why it failed (from the first failed step)."""
    r = subprocess.run(["bash", "-e", "-c", "\n".join(lines)], cwd=farm, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=BLOCK_SECONDS)
    out = r.stdout.decode(errors="replace")
    failed = out.find("FAILED:")
    return r.returncode, out[failed:failed + 1500] if failed >= 0 else out[-800:]


def main():
    p = argparse.ArgumentParser()
    for arg in ("--readme", "--source", "--work", "--triplet"):
        p.add_argument(arg, required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    farm = os.path.join(a.work, "src")
    failures = []

    def check(cond, msg):
        if not cond:
            failures.append(msg)
        return cond

    block = section_block(a.readme, "Install", "cmake --install")
    source_copy(a.source, farm)
    bin_dir = os.path.join(a.work, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "sudo"), "w") as f:
        f.write(SUDO)
    os.chmod(os.path.join(bin_dir, "sudo"), 0o755)
    sudo_stage = os.path.join(a.work, "sudo-stage")
    # The caller's locale stays: the compiler cache keys objects on it too.
    env = dict(os.environ, PATH=bin_dir + ":/usr/bin:/bin", QV_SUDO_STAGE=sudo_stage)
    env.pop("DESTDIR", None)

    code, out = run_block(block, farm, env)
    if check(code == 0, "the Install block's exit status %d: %s" % (code, out)):
        alternative = comment_command(block)
        if check(alternative, "the Install block offers no second form"):
            code, out = run_block([alternative], farm, env)
            check(code == 0, "'%s' exit status %d: %s" % (alternative, code, out))
        stages = {"sudo": sudo_stage, "DESTDIR": os.path.join(farm, "stage")}
        listed = {}
        for name, root in stages.items():
            if not check(os.path.isdir(root), "the %s install made no folder %s" % (name, root)):
                continue
            listed[name] = staged_files(root)
            for file_name, folder in table_places(a.readme, a.triplet):
                path = os.path.join(folder.lstrip("/"), file_name)
                check(path in listed[name], "%s install: no %s (README's table)" % (name, "/" + path))
        if len(listed) == 2:
            check(listed["sudo"] == listed["DESTDIR"], "the two installs differ: %s" %
                  sorted(listed["sudo"] ^ listed["DESTDIR"]))
        check(table_places(a.readme, a.triplet), "the README has no table of what lands where")
    if not failures:
        shutil.rmtree(a.work, ignore_errors=True)
    for f in failures:
        sys.stderr.write("FAIL readme-install: %s\n" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
