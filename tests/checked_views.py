#!/usr/bin/env python3
"""The checker's layout reads, checked: every program under examples/ and
tests/ (and every .kv fixture of the .cases tables) goes through
--check-only of kvc_checked, the build whose checker, syntax tree and name
resolution keep their assertions and checked views (a view read on an
entry of a kind it does not serve stops it with status 70).

    tests/checked_views.py --checked build/bin/kvc_checked --kvc build/bin/kvc \\
                           --home build/share/kivo [-j N]

A program fails when the checked build stops with an internal failure
(status 70, or "failure: " on standard error) where the release build
does not; what the two print otherwise is not compared. Prints each such
program with the checked build's first lines, then a summary line; exits 1
when any program fails, 2 on a usage error.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import compare_outputs  # noqa: E402  (the program list)


def check_only(kvc, home, program):
    """The status and standard error of --check-only of the program."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "HOME": os.path.dirname(program)}
    try:
        p = subprocess.run([kvc, program, "--home", home, "--check-only"], cwd=os.path.dirname(program),
                           env=env, capture_output=True, timeout=300)
        return p.returncode, p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", ""


def internal(status, stderr):
    return status == 70 or "failure: " in stderr


def judge(checked, kvc, home, program):
    """A description of the program's fault, or None."""
    status, stderr = check_only(checked, home, program)
    if not internal(status, stderr):
        return None
    if internal(*check_only(kvc, home, program)):
        return None
    return "status %s\n%s" % (status, "\n".join(stderr.splitlines()[:4]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checked", required=True, help="the kvc whose checker keeps its checks")
    ap.add_argument("--kvc", required=True, help="the release kvc")
    ap.add_argument("--home", required=True, help="the installation (share/kivo)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    args = ap.parse_args()
    # Each program is checked in its own directory.
    args.checked, args.kvc, args.home = map(os.path.abspath, (args.checked, args.kvc, args.home))
    for tool in (args.checked, args.kvc):
        if not os.access(tool, os.X_OK):
            print("checked_views.py: no executable " + tool, file=sys.stderr)
            return 2
    with tempfile.TemporaryDirectory(prefix="kvc-checked-") as scratch:
        programs = compare_outputs.gather(scratch)
        faults = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            jobs = {pool.submit(judge, args.checked, args.kvc, args.home, p): p for p in programs}
            for job in concurrent.futures.as_completed(jobs):
                fault = job.result()
                if fault is None:
                    continue
                faults += 1
                where = os.path.relpath(jobs[job], scratch if jobs[job].startswith(scratch) else ROOT)
                print("FAILS %s\n%s\n" % (where, fault))
    print("%d programs checked: %d stop the checked build" % (len(programs), faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
