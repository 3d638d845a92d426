#!/usr/bin/env python3
"""The object kvc writes itself against the system assembler's, for every
program under examples/ and tests/ (and every .kv fixture of the .cases
tables), at -O0 and at the default level, for linux-x64 or linux-arm64:

    tests/link/object_writer.py --kvc build/bin/kvc --home build/share/kivo \\
        [--target linux-x64|linux-arm64] [-j N]

Each program is built twice: once with KIVO_AS=1 (the assembler makes the
object) and once as usual, with AS naming a wrapper that notes whether the
assembler was still called (kvc hands the text to the assembler when it
meets a line its writer does not know, and names that line under -v). The
two executables, stripped of their symbol tables, must be byte-identical.
Prints how many builds the writer made, and for arm64 how many fell back to
the assembler (a text with a macro line left unexpanded, say) with the
lines the writer stopped at most often, and each difference; exits 1 when
any executable differs or when the writer made none of the objects: a
build that falls back is counted, not failed.
"""
import argparse
import collections
import concurrent.futures
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import compare_outputs  # noqa: E402  (the program list)

WRAPPER = """#!/bin/sh
: > "$0.called"
exec %s "$@"
"""
REFUSED = re.compile(r"\(the object writer left the text to the assembler at: (.*)\)$")


def host_isa():
    m = platform.machine()
    return "x64" if m in ("x86_64", "AMD64") else "arm64" if m in ("aarch64", "arm64") else m


def tools(target):
    """The assembler and strip for the target's objects, as kvc picks the
    assembler: the unprefixed one natively, the cross one elsewhere."""
    isa = target.split("-")[1]
    prefix = "" if isa == host_isa() else ("x86_64-linux-gnu-" if isa == "x64" else "aarch64-linux-gnu-")
    strip = prefix + "strip" if shutil.which(prefix + "strip") else "strip"
    return prefix + "as", strip


def build(kvc, home, program, target, level, exe, env, verbose=False):
    args = [kvc, program, "--home", home, "--target", target, "-o", exe] + ([level] if level else [])
    if verbose:
        args.append("-v")
    try:
        p = subprocess.run(args, cwd=os.path.dirname(program), env=env, capture_output=True, timeout=300)
        return p.returncode, p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", ""


def stripped(strip, exe):
    out = exe + ".stripped"
    subprocess.run([strip, "-o", out, exe], check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def one(kvc, home, target, work, index, program, level):
    """(the program built, the writer made its object, the line it refused
    or None, a difference or None)"""
    assembler, strip = tools(target)
    d = os.path.join(work, "b%d%s" % (index, level))
    os.makedirs(d, exist_ok=True)
    wrapper = os.path.join(d, "as")
    with open(wrapper, "w") as f:
        f.write(WRAPPER % assembler)
    os.chmod(wrapper, 0o755)
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "HOME": d}
    a, b = os.path.join(d, "a.out"), os.path.join(d, "b.out")
    sa, _ = build(kvc, home, program, target, level, a, dict(base, KIVO_AS="1"))
    sb, err = build(kvc, home, program, target, level, b, dict(base, AS=wrapper), verbose=True)
    written = not os.path.exists(wrapper + ".called")
    refused = None
    for line in err.splitlines():
        m = REFUSED.search(line.strip())
        if m:
            refused = m.group(1)
    result = None
    if sa != sb:
        result = "status %s with the assembler, %s with the writer" % (sa, sb)
    elif sa == 0 and stripped(strip, a) != stripped(strip, b):
        result = "the executables differ"
    shutil.rmtree(d, ignore_errors=True)
    return sa == 0, written and sa == 0, refused if sa == 0 else None, result


def refused_key(line):
    """A refused line by its mnemonic or directive (the operands differ from
    program to program)."""
    return line.split()[0] if line.split() else line


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True)
    ap.add_argument("--target", default="linux-x64", choices=("linux-x64", "linux-arm64"))
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    o = ap.parse_args()
    assembler, strip = tools(o.target)
    if not shutil.which(assembler) or not shutil.which(strip):
        print("skipped: no %s or %s on PATH" % (assembler, strip))
        return 0
    if platform.system() != "Linux":
        print("skipped: kvc writes its own objects on Linux hosts only")
        return 0
    if o.target == "linux-x64" and host_isa() != "x64":
        print("skipped: kvc writes its own x86-64 objects on x86-64 hosts only")
        return 0
    kvc, home = os.path.abspath(o.kvc), os.path.abspath(o.home)
    work = tempfile.mkdtemp(prefix="kvc-objw-")
    try:
        programs = compare_outputs.gather(os.path.join(work, "src"))
        jobs = [(i, p, lv) for i, p in enumerate(programs) for lv in ("-O0", "")]
        written = built = linked = fell_back = 0
        bad = []
        refusals = collections.Counter()
        examples = {}
        with concurrent.futures.ThreadPoolExecutor(o.j) as ex:
            futs = {ex.submit(one, kvc, home, o.target, work, i, p, lv): (p, lv) for i, p, lv in jobs}
            for f in concurrent.futures.as_completed(futs):
                ok, w, refused, r = f.result()
                built += 1
                linked += ok
                written += w
                if refused is not None:
                    fell_back += 1
                    k = refused_key(refused)
                    refusals[k] += 1
                    examples.setdefault(k, refused)
                if r:
                    p, lv = futs[f]
                    bad.append("%s %s: %s" % (os.path.relpath(p, work), lv or "-O", r))
        for line in sorted(bad):
            print(line)
        if o.target == "linux-arm64":
            print("%d builds (%d linked): %d objects written by kvc, %d fell back to the assembler, %d differ"
                  % (built, linked, written, fell_back, len(bad)))
            for k, n in refusals.most_common(10):
                print("  %5d  %s" % (n, examples[k]))
        else:
            print("%d builds: %d objects written by kvc, %d differ" % (built, written, len(bad)))
        return 1 if bad or written == 0 else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
