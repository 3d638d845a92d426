#!/usr/bin/env python3
"""Compares what two kvc binaries make of the same programs, byte for byte.

    scripts/compare_outputs.py --base OLD/bin/kvc --base-home OLD/share/kivo \
                               --new build/bin/kvc --new-home build/share/kivo

The programs are every .kv file under examples/ and tests/, and every .kv
fixture ("--- file" section) of the .cases tables under tests/cases, written
out case by case into a scratch directory so that a case's files can import
each other. For each program both compilers print the tokens, the syntax
tree and the diagnostics of --check-only, and for a program that checks
(or fails the same way under both), the IR at -O0 and at the default level
and the assembly at both levels for linux-x64 and linux-arm64. Every
output is compared with the exit status and standard error; an installation
path is replaced by "{home}" first, so that the two installations may lie
in different places.

Prints each difference (the first lines of a unified diff), then a summary
line; exits 1 when anything differs, 2 on a usage error.
"""
import argparse
import concurrent.futures
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The views compared: a name and the arguments after the program's path.
# "{out}" is the file an output is written to and read back from.
FRONT_MODES = [
    ("tokens", ["--tokens"]),
    ("ast", ["--ast"]),
    ("check", ["--check-only"]),
]
BACK_MODES = [
    ("ir-O0", ["--ir", "-O0"]),
    ("ir", ["--ir"]),
    ("x64-O0.s", ["--target", "linux-x64", "-O0", "-o", "{out}"]),
    ("x64.s", ["--target", "linux-x64", "-o", "{out}"]),
    ("arm64-O0.s", ["--target", "linux-arm64", "-O0", "-o", "{out}"]),
    ("arm64.s", ["--target", "linux-arm64", "-o", "{out}"]),
]


def case_fixtures(path):
    """The cases of a .cases table as lists of (relative path, text)."""
    cases, files, body = [], None, None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for ln in lines:
        if ln.startswith("=== "):
            files = []
            cases.append(files)
            body = None
        elif files is None:
            continue
        elif ln.startswith("--- "):
            words = ln[4:].split()
            body = None
            if words and words[0] == "file" and len(words) > 1:
                body = []
                files.append((words[1], body, len(words) > 2 and words[2] == "noeol"))
        elif body is not None:
            body.append(ln)
    out = []
    for files in cases:
        made = []
        for name, body, noeol in files:
            while body and body[-1] == "":
                body.pop()
            text = "\n".join(body) + ("" if noeol or not body else "\n")
            made.append((name, text))
        out.append(made)
    return out


def gather(scratch):
    """Writes the fixtures out and lists every program to compare."""
    programs = []
    for top in ("examples", "tests"):
        for dirpath, _, names in os.walk(os.path.join(ROOT, top)):
            for n in sorted(names):
                if n.endswith(".kv"):
                    programs.append(os.path.join(dirpath, n))
    cases_root = os.path.join(ROOT, "tests", "cases")
    for dirpath, _, names in os.walk(cases_root):
        for n in sorted(names):
            if not n.endswith(".cases"):
                continue
            table = os.path.relpath(os.path.join(dirpath, n), cases_root)
            for i, files in enumerate(case_fixtures(os.path.join(dirpath, n))):
                if not any(name.endswith(".kv") for name, _ in files):
                    continue
                where = os.path.join(scratch, "cases", table.replace(os.sep, "_"), str(i))
                for name, text in files:
                    if "{" in name:  # a path built at run time
                        continue
                    p = os.path.normpath(os.path.join(where, name))
                    if not p.startswith(where + os.sep):
                        continue
                    os.makedirs(os.path.dirname(p), exist_ok=True)
                    with open(p, "w", encoding="utf-8") as f:
                        f.write(text)
                    if name.endswith(".kv"):
                        programs.append(p)
    return sorted(set(programs))


def run(kvc, home, program, args, out):
    """One compilation: its status, standard output, standard error and the
    written file, installation paths replaced."""
    if os.path.exists(out):
        os.remove(out)
    argv = [kvc, program, "--home", home] + [out if a == "{out}" else a for a in args]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "HOME": os.path.dirname(out)}
    try:
        p = subprocess.run(argv, cwd=os.path.dirname(program), env=env, capture_output=True, timeout=300)
        status, stdout, stderr = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        status, stdout, stderr = "timeout", b"", b""
    written = b""
    if "{out}" in args and os.path.exists(out):
        with open(out, "rb") as f:
            written = f.read()
    text = b"status %s\n--- stdout\n%s--- stderr\n%s--- file\n%s" % (str(status).encode(), stdout, stderr, written)
    return text.replace(os.fsencode(home), b"{home}")


def compare_program(program, a, b, work):
    """The outputs compared for one program and the differences, as (mode,
    diff text) pairs."""
    out = os.path.join(work, "out.s")
    os.makedirs(work, exist_ok=True)
    diffs, results = [], {}
    for mode, args in FRONT_MODES + BACK_MODES:
        if mode == BACK_MODES[0][0]:
            # A program that fails to check gives the same diagnostics in
            # every later mode: they are compared once.
            ca, cb = results["check"]
            if ca == cb and not ca.startswith(b"status 0\n"):
                break
        ra = run(a[0], a[1], program, args, out)
        rb = run(b[0], b[1], program, args, out)
        results[mode] = (ra, rb)
        if ra != rb:
            la = ra.decode("utf-8", "replace").splitlines(True)
            lb = rb.decode("utf-8", "replace").splitlines(True)
            diffs.append((mode, first_hunk(la, lb)))
    shutil.rmtree(work, ignore_errors=True)
    return len(results), diffs


def first_hunk(la, lb, context=3, limit=40, names=("base", "new")):
    """The start of a unified diff of two outputs. The lines both share at
    the start and at the end are set aside first: difflib alone takes
    minutes on a program whose assembly carries the whole runtime."""
    head = 0
    while head < len(la) and head < len(lb) and la[head] == lb[head]:
        head += 1
    tail = 0
    while tail < len(la) - head and tail < len(lb) - head and la[-1 - tail] == lb[-1 - tail]:
        tail += 1
    start = max(0, head - context)
    a = la[start:len(la) - max(0, tail - context)]
    b = lb[start:len(lb) - max(0, tail - context)]
    a, b = a[:2000], b[:2000]
    d = list(difflib.unified_diff(a, b, "%s (from line %d)" % (names[0], start + 1), names[1], n=context))
    return "".join(d[:limit])


def report(program, scratch, diffs):
    """Prints one program's differences, each under its path and kind."""
    shown = os.path.relpath(program, scratch) if program.startswith(scratch) else os.path.relpath(program, ROOT)
    for kind, d in diffs:
        print(f"DIFFERS {shown} ({kind})\n{d}")


def main():
    ap = argparse.ArgumentParser(description="Compare two kvc binaries over the test programs.")
    ap.add_argument("--base", required=True, help="the kvc compared against")
    ap.add_argument("--base-home", required=True, help="its installation (share/kivo)")
    ap.add_argument("--new", required=True, help="the kvc under test")
    ap.add_argument("--new-home", required=True, help="its installation (share/kivo)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--only", default=None, help="compare only the programs whose path contains this")
    args = ap.parse_args()
    a = (os.path.abspath(args.base), os.path.abspath(args.base_home))
    b = (os.path.abspath(args.new), os.path.abspath(args.new_home))
    for path in (a[0], b[0]):
        if not os.access(path, os.X_OK):
            print(f"compare_outputs: not an executable: {path}", file=sys.stderr)
            return 2
    scratch = tempfile.mkdtemp(prefix="kvc-compare-")
    try:
        programs = gather(scratch)
        if args.only:
            programs = [p for p in programs if args.only in p]
        differing = 0
        outputs = 0
        differing_outputs = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            jobs = {pool.submit(compare_program, p, a, b, os.path.join(scratch, "work", str(i))): p
                    for i, p in enumerate(programs)}
            for job in concurrent.futures.as_completed(jobs):
                program = jobs[job]
                compared, diffs = job.result()
                outputs += compared
                differing_outputs += len(diffs)
                if diffs:
                    differing += 1
                    report(program, scratch, diffs)
        print(f"{len(programs)} programs compared ({outputs} outputs): "
              f"{differing} programs differ ({differing_outputs} outputs)")
        return 1 if differing else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
