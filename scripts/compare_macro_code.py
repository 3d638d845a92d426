#!/usr/bin/env python3
"""Checks that kvc's own expansion of macro lines changes no machine code.

    scripts/compare_macro_code.py --kvc build/bin/kvc --home build/share/kivo \
                                  [--every N] [--bench FUNCS] [--flags=-g] [-j 4]

Each program is built into an executable at the default level and at -O0,
once as it is and once with KIVO_MACROS=1 (every macro line left to the
assembler). The two executables must be the same file, or at least have
the same `objdump -d` of their .text; otherwise the first lines of the
disassembly's difference are printed. The programs are those of
scripts/compare_outputs.py (every .kv under examples/ and tests/ and each
.cases fixture), every N-th of them with --every N; --bench FUNCS adds the
whole-build benchmark's program of FUNCS functions (bench/gen_build.py).
--flags adds options to every build (-g, --release). A program that fails to
build both ways is counted apart; one that builds only one way is a
difference.

Exits 1 when any program differs, 2 on a usage error.
"""
import argparse
import concurrent.futures
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from compare_outputs import first_hunk, gather, report  # noqa: E402

LEVELS = [("default", []), ("O0", ["-O0"])]


def build(kvc, home, program, args, out, macros):
    """Builds the program into out; True when it was built."""
    env = dict(os.environ, LC_ALL="C")
    env.pop("KIVO_MACROS", None)
    if macros:
        env["KIVO_MACROS"] = "1"
    try:
        p = subprocess.run([kvc, program, "--home", home, *args, "-o", out], cwd=os.path.dirname(program),
                           env=env, capture_output=True, timeout=600)
    except subprocess.TimeoutExpired:
        return False
    return p.returncode == 0 and os.path.exists(out)


def disassembly(exe):
    p = subprocess.run(["objdump", "-d", "-j", ".text", exe], capture_output=True)
    # The first lines name the file, which differs between the two builds.
    return p.stdout.decode("utf-8", "replace").splitlines(True)[2:]


def compare(kvc, home, program, work, flags):
    """(built both ways, kinds of agreement, differences) for one program."""
    os.makedirs(work, exist_ok=True)
    built, same, diffs = 0, [], []
    for level, args in LEVELS:
        args = args + flags
        a, b = os.path.join(work, "expanded"), os.path.join(work, "macros")
        for f in (a, b):
            if os.path.exists(f):
                os.remove(f)
        ok_a = build(kvc, home, program, args, a, False)
        ok_b = build(kvc, home, program, args, b, True)
        if not ok_a and not ok_b:
            continue
        if ok_a != ok_b:
            diffs.append((level, "built only %s\n" % ("expanded" if ok_a else "with KIVO_MACROS=1")))
            continue
        built += 1
        if filecmp.cmp(a, b, shallow=False):
            same.append("file")
            continue
        da, db = disassembly(a), disassembly(b)
        if da == db:
            same.append("text")
        else:
            diffs.append((level, first_hunk(db, da, limit=30, names=("KIVO_MACROS=1", "expanded"))))
    shutil.rmtree(work, ignore_errors=True)
    return built, same, diffs


def main():
    ap = argparse.ArgumentParser(description="Compare the machine code of builds with and without kvc's macro expansion.")
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True, help="the installation (share/kivo)")
    ap.add_argument("--every", type=int, default=1, help="take every N-th program")
    ap.add_argument("--bench", type=int, default=0, help="add the benchmark program of this many functions")
    ap.add_argument("--only", default=None, help="take only the programs whose path contains this")
    ap.add_argument("--flags", default="", help="options added to every build, separated by spaces")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    args = ap.parse_args()
    kvc, home = os.path.abspath(args.kvc), os.path.abspath(args.home)
    if not os.access(kvc, os.X_OK):
        print(f"compare_macro_code: not an executable: {kvc}", file=sys.stderr)
        return 2
    scratch = tempfile.mkdtemp(prefix="kvc-macro-code-")
    try:
        programs = gather(scratch)
        if args.only:
            programs = [p for p in programs if args.only in p]
        programs = programs[::max(1, args.every)]
        if args.bench:
            bench = os.path.join(scratch, "bench", "p.kv")
            os.makedirs(os.path.dirname(bench))
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "gen_build.py"), str(args.bench), bench,
                            os.path.join(scratch, "bench", "p.c")], check=True)
            programs.append(bench)
        builds = files = texts = differing = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            jobs = {pool.submit(compare, kvc, home, p, os.path.join(scratch, "work", str(i)), args.flags.split()): p
                    for i, p in enumerate(programs)}
            for job in concurrent.futures.as_completed(jobs):
                program = jobs[job]
                built, same, diffs = job.result()
                builds += built
                files += same.count("file")
                texts += same.count("text")
                if diffs:
                    differing += 1
                    report(program, scratch, diffs)
        print(f"{len(programs)} programs, {builds} builds compared ({files} identical files, "
              f"{texts} the same .text): {differing} programs differ")
        return 1 if differing else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
