#!/usr/bin/env python3
"""The object kvc writes itself against the system assembler's, for every
program under examples/ and tests/ (and every .kv fixture of the .cases
tables), at -O0 and at the default level, for linux-x64:

    tests/link/object_writer.py --kvc build/bin/kvc --home build/share/kivo [-j N]

Each program is built twice: once with KIVO_AS=1 (the assembler makes the
object) and once as usual, with AS naming a wrapper that notes whether the
assembler was still called (kvc hands the text to the assembler when it
meets a line its writer does not know). The two executables, stripped of
their symbol tables, must be byte-identical. Prints how many builds the
writer made and each difference; exits 1 when any executable differs or
when the writer made none of them.
"""
import argparse
import concurrent.futures
import os
import platform
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import compare_outputs  # noqa: E402  (the program list)

WRAPPER = """#!/bin/sh
: > "$0.called"
exec as "$@"
"""


def build(kvc, home, program, level, exe, env):
    args = [kvc, program, "--home", home, "--target", "linux-x64", "-o", exe] + ([level] if level else [])
    try:
        p = subprocess.run(args, cwd=os.path.dirname(program), env=env, capture_output=True, timeout=300)
        return p.returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def stripped(exe):
    out = exe + ".stripped"
    subprocess.run(["strip", "-o", out, exe], check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def one(kvc, home, work, index, program, level):
    d = os.path.join(work, "b%d%s" % (index, level))
    os.makedirs(d, exist_ok=True)
    wrapper = os.path.join(d, "as")
    with open(wrapper, "w") as f:
        f.write(WRAPPER)
    os.chmod(wrapper, 0o755)
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "HOME": d}
    a, b = os.path.join(d, "a.out"), os.path.join(d, "b.out")
    sa = build(kvc, home, program, level, a, dict(base, KIVO_AS="1"))
    sb = build(kvc, home, program, level, b, dict(base, AS=wrapper))
    written = not os.path.exists(wrapper + ".called")
    result = None
    if sa != sb:
        result = "status %s with the assembler, %s with the writer" % (sa, sb)
    elif sa == 0 and stripped(a) != stripped(b):
        result = "the executables differ"
    shutil.rmtree(d, ignore_errors=True)
    return written and sa == 0, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True)
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    o = ap.parse_args()
    if not shutil.which("as") or not shutil.which("strip"):
        print("skipped: no as or strip on PATH")
        return 0
    if platform.machine() not in ("x86_64", "AMD64"):
        print("skipped: kvc writes its own objects on x86-64 hosts only")
        return 0
    kvc, home = os.path.abspath(o.kvc), os.path.abspath(o.home)
    work = tempfile.mkdtemp(prefix="kvc-objw-")
    try:
        programs = compare_outputs.gather(os.path.join(work, "src"))
        jobs = [(i, p, lv) for i, p in enumerate(programs) for lv in ("-O0", "")]
        written = built = 0
        bad = []
        with concurrent.futures.ThreadPoolExecutor(o.j) as ex:
            futs = {ex.submit(one, kvc, home, work, i, p, lv): (p, lv) for i, p, lv in jobs}
            for f in concurrent.futures.as_completed(futs):
                w, r = f.result()
                built += 1
                written += w
                if r:
                    p, lv = futs[f]
                    bad.append("%s %s: %s" % (os.path.relpath(p, work), lv or "-O", r))
        for line in sorted(bad):
            print(line)
        print("%d builds: %d objects written by kvc, %d differ" % (built, written, len(bad)))
        return 1 if bad or written == 0 else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
