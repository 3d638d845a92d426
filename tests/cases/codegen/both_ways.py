#!/usr/bin/env python3
"""both_ways.py KVC CASES_DIR: finds every case under CASES_DIR whose command
builds a program and runs it, builds that program with -O0 and at the default
level for linux-x64 and for linux-arm64, runs the four (the arm64 ones under
qemu-aarch64) and prints each program whose optimised build differs from its
-O0 build in standard output, status or first line of standard error. Prints
"none differ" and how many programs it built when they all agree."""
import os, re, subprocess, sys, tempfile, concurrent.futures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from run_cases import parse, write_files  # noqa: E402

BUILD = re.compile(r"kvc\s+(\S+\.kv)\s+-O0\s+-o\s+\S+\s*&&\s*\./")

def run(cmd, cwd, runner):
    p = subprocess.run(runner + cmd, cwd=cwd, capture_output=True, timeout=120)
    err = p.stderr.decode("utf-8", "replace").split("\n")[0]
    return (p.stdout.decode("utf-8", "replace"), p.returncode, err)

def check(kvc, name, files, src):
    with tempfile.TemporaryDirectory(prefix="kvc-both-") as tmp:
        write_files(files, tmp)
        bad = []
        for target, runner in (("linux-x64", []), ("linux-arm64", ["qemu-aarch64"])):
            got = []
            for level in (["-O0"], []):
                b = subprocess.run([kvc, src, "-o", "prog", "--target", target] + level,
                                   cwd=tmp, capture_output=True, timeout=120)
                if b.returncode != 0:
                    got.append(("build failed", b.returncode, b.stderr.decode()[:200]))
                    continue
                got.append(run(["./prog"], tmp, runner))
            if got[0] != got[1]:
                bad.append(f"{name} ({target}): -O0 {got[0]!r}, default {got[1]!r}")
        return bad

def main():
    kvc, root = os.path.abspath(sys.argv[1]), sys.argv[2]
    jobs = []
    for d, _, names in sorted(os.walk(root)):
        for n in sorted(names):
            if not n.endswith(".cases"):
                continue
            for case in parse(os.path.join(d, n)):
                m = BUILD.search("\n".join(case["run"] or []))
                if m and any(p == m.group(1) for p, _, _ in case["files"]):
                    jobs.append((f"{n}: {case['name']}", case["files"], m.group(1)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as ex:
        results = list(ex.map(lambda j: check(kvc, *j), jobs))
    bad = [line for r in results for line in r]
    for line in bad:
        print(line)
    if not bad:
        print("none differ" + (" among at least 10 programs" if len(jobs) >= 10 else f": only {len(jobs)} programs"))
    return 1 if bad else 0

if __name__ == "__main__":
    sys.exit(main())
