#!/usr/bin/env python3
"""Records a hash of what a kvc makes of every program the repository
holds, so that a compiler can be compared with one that is no longer at
hand: a change that should alter no output is checked by recording with
the compiler before it and after it. Runs are matched by name (the table
and the file a case writes), so a record stays comparable after cases are
added. scripts/compare_outputs.py compares two compilers that are both at
hand, output by output.

The programs are the .kv files under tests/cases and examples and the
.kv files the .cases tables write. Each is run with --check-only, --ir and
-o x.s; the record holds, per program and mode, the exit status and a hash
of the standard output, the standard error and the assembly.

  record_output_hashes.py record --kvc build/bin/kvc --home DIR --out before.txt
  record_output_hashes.py diff before.txt after.txt

Both records name the same installation (--home), since messages quote its
paths.
"""
import argparse, hashlib, os, subprocess, sys, tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODES = [["--check-only"], ["--ir"], ["-o", "x.s"]]


def case_files(path):
    """The .kv files a .cases table writes, one group per case."""
    groups, cur, body = [], None, None
    with open(path, encoding="utf-8") as f:
        for ln in f.read().split("\n"):
            if ln.startswith("=== "):
                cur = []
                groups.append(cur)
                body = None
                continue
            if cur is None:
                continue
            if ln.startswith("--- "):
                words = ln[4:].split()
                body = None
                if len(words) >= 2 and words[0] == "file":
                    body = []
                    cur.append((words[1], body))
                continue
            if body is not None:
                body.append(ln)
    return [g for g in groups if any(name.endswith(".kv") for name, _ in g)]


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def run_one(kvc, home, workdir, prog, mode, scratch):
    """One run, its assembly written into the scratch directory (never
    beside the program) and that directory's path kept out of the hashes."""
    out = os.path.join(scratch, "x.s")
    if os.path.exists(out):
        os.unlink(out)
    argv = [kvc, prog, "--home", home] + [out if a == "x.s" else a for a in mode]
    try:
        p = subprocess.run(argv, cwd=workdir, capture_output=True, timeout=60)
        status, so, se = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        status, so, se = "timeout", b"", b""
    asm = b""
    if os.path.exists(out):
        with open(out, "rb") as f:
            asm = f.read()
    so, se = (x.replace(os.fsencode(out), b"x.s") for x in (so, se))
    return f"{status} {digest(so)} {digest(se)} {digest(asm)}"


def record(kvc, home, out_path):
    with tempfile.TemporaryDirectory() as scratch:
        lines = record_runs(os.path.abspath(kvc), os.path.abspath(home), scratch)
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(lines)} runs recorded")


def record_runs(kvc, home, scratch):
    """The record's lines, one per program and mode."""
    lines = []
    plain = []
    for top in ("tests/cases", "examples"):
        for d, _, files in os.walk(os.path.join(ROOT, top)):
            plain += [os.path.join(d, f) for f in files if f.endswith(".kv")]
    for prog in sorted(plain):
        rel = os.path.relpath(prog, ROOT)
        for mode in MODES:
            lines.append(f"{rel} {' '.join(mode)}: " +
                         run_one(kvc, home, os.path.dirname(prog), os.path.basename(prog), mode, scratch))
    tables = []
    for d, _, files in os.walk(os.path.join(ROOT, "tests/cases")):
        tables += [os.path.join(d, f) for f in files if f.endswith(".cases")]
    for table in sorted(tables):
        for i, group in enumerate(case_files(table)):
            with tempfile.TemporaryDirectory() as tmp:
                for name, body in group:
                    path = os.path.join(tmp, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write("\n".join(body).rstrip("\n") + "\n")
                for name, _ in group:
                    if not name.endswith(".kv"):
                        continue
                    rel = f"{os.path.relpath(table, ROOT)}#{i}/{name}"
                    for mode in MODES:
                        lines.append(f"{rel} {' '.join(mode)}: " +
                                     run_one(kvc, home, tmp, name, mode, scratch))
    return lines


def read_record(path):
    runs = {}
    with open(path) as f:
        for line in f.read().splitlines():
            key, _, value = line.rpartition(": ")
            runs[key] = value
    return runs


def diff(a, b):
    """The runs both records hold whose results differ; runs that only one
    record holds (a case added or removed) are counted, not compared."""
    left, right = read_record(a), read_record(b)
    common = [k for k in left if k in right]
    changed = [f"{k}\n- {left[k]}\n+ {right[k]}" for k in common if left[k] != right[k]]
    for c in changed:
        print(c)
    print(f"{len(changed)} differences in {len(common)} runs "
          f"({len(left) - len(common)} only in the first, {len(right) - len(common)} only in the second)")
    return 1 if changed else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("record")
    r.add_argument("--kvc", required=True)
    r.add_argument("--home", required=True)
    r.add_argument("--out", required=True)
    d = sub.add_parser("diff")
    d.add_argument("a")
    d.add_argument("b")
    args = ap.parse_args()
    if args.cmd == "record":
        record(args.kvc, args.home, args.out)
        return 0
    return diff(args.a, args.b)


if __name__ == "__main__":
    sys.exit(main())
