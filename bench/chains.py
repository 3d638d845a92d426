#!/usr/bin/env python3
"""Long-chain benchmark of the optimizer: builds programs whose main holds
one long chain of a kind, at lengths that double, and prints what each
build cost.

Kinds:
  coalesce  `let r: i64 = a0 ?? a1 ?? ... ?? 5;` over four optional locals
            (every link a test, an unwrap and a join);
  and       `let r = (x > 0) && (x > 1) && ...;` (every link a branch to
            one shared join);
  or        the same with `||`.

For each kind, length and kvc (build/bin/kvc when none is given) it builds
the program at the default level, then once at -O0 for the first kvc, and
prints the wall and CPU seconds, the seconds of the lowering phase (which
runs the optimizer) and of emission (register allocation and the rest; both
from kvc's --mem lines), the peak resident memory and
`x_prev`, the wall time over that of the half-length build: about 2 for a
linear build, 4 for a quadratic one. A build that passes --cap seconds is
stopped, and longer ones of that kind and kvc are skipped. kvc runs with
1 GiB of stack, so that an older kvc whose lowering recursed once per link
of a chain can be compared too. A benchmark, not a test.

    bench/chains.py [--kinds coalesce,and,or] [--coalesce 500,1000,2000,4000]
                    [--logic 12500,25000,50000,100000] [--cap 300] [KVC...]
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MEM_LINE = re.compile(r"^mem  (.*): (\d+) KiB in ")


def coalesce(n):
    links = " ?? ".join(f"a{i % 4}" for i in range(n))
    return f"""fn pick(k: i64) -> i64? {{
  if (k > 100) {{ return k; }}
  return none;
}}
fn main() -> i32 {{
  let a0 = pick(__argc());
  let a1 = pick(__argc() + 1);
  let a2 = pick(__argc() + 2);
  let a3 = pick(__argc() + 3);
  let r: i64 = {links} ?? 5;
  println("\\(r)");
  return 0;
}}
"""


def logic(op):
    def gen(n):
        links = f" {op} ".join(f"(x > {i})" for i in range(n))
        return f"""fn main() -> i32 {{
  let x = __argc() * 1000000;
  let r = {links};
  println("\\(r)");
  return 0;
}}
"""
    return gen


KINDS = {"coalesce": coalesce, "and": logic("&&"), "or": logic("||")}


def big_stack():
    """1 GiB of stack for kvc: older ones recursed once per link of a chain."""
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, resource.getrlimit(resource.RLIMIT_STACK)[1]))


def build(kvc, src, out, extra, cap):
    """Wall and CPU seconds, seconds by phase, peak KiB; None past the cap."""
    start = time.monotonic()
    proc = subprocess.Popen([kvc, src, "-o", out, "--mem"] + extra,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=big_stack)
    phases, last = {}, start
    os.set_blocking(proc.stderr.fileno(), True)
    for raw in iter(proc.stderr.readline, b""):
        now = time.monotonic()
        m = MEM_LINE.match(raw.decode("utf-8", "replace"))
        if m:
            phases[m.group(1)] = now - last
            last = now
        if now - start > cap:
            proc.kill()
            break
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if wall > cap:
        return None
    if status != 0:
        raise SystemExit(f"chains.py: {kvc} failed to build {src} (status {status})")
    return wall, usage.ru_utime + usage.ru_stime, phases, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser(description="Times kvc on long ??, && and || chains.")
    ap.add_argument("kvc", nargs="*")
    ap.add_argument("--kinds", default="coalesce,and,or")
    ap.add_argument("--coalesce", default="500,1000,2000,4000")
    ap.add_argument("--logic", default="12500,25000,50000,100000")
    ap.add_argument("--cap", type=float, default=300.0)
    args = ap.parse_args()
    kvcs = args.kvc or [os.path.join(HERE, "..", "build", "bin", "kvc")]
    print(f"{'kind':<9} {'length':>7} {'kvc':<4} {'level':<7} {'wall_s':>8} {'cpu_s':>8} "
          f"{'lower_s':>8} {'emit_s':>8} {'peak_MiB':>9} {'x_prev':>7}")
    with tempfile.TemporaryDirectory(prefix="kvc-chains-") as work:
        for kind in args.kinds.split(","):
            lengths = [int(x) for x in (args.coalesce if kind == "coalesce" else args.logic).split(",")]
            given_up = set()
            prev = {}
            for n in lengths:
                src = os.path.join(work, f"{kind}{n}.kv")
                with open(src, "w", encoding="utf-8") as f:
                    f.write(KINDS[kind](n))
                runs = [(i, kvc, []) for i, kvc in enumerate(kvcs)] + [(0, kvcs[0], ["-O0"])]
                for i, kvc, extra in runs:
                    level = "-O0" if extra else "default"
                    key = (i, level)
                    label = f"#{i + 1}"
                    if key in given_up:
                        continue
                    got = build(kvc, src, os.path.join(work, "prog"), extra, args.cap)
                    if got is None:
                        given_up.add(key)
                        print(f"{kind:<9} {n:>7} {label:<4} {level:<7} {'>' + str(int(args.cap)):>8}")
                        continue
                    wall, cpu, phases, kib = got
                    ratio = f"{wall / prev[key]:.1f}" if key in prev and prev[key] > 0 else "-"
                    prev[key] = wall
                    low, emit = (f"{phases[p]:.2f}" if p in phases else "-" for p in ("lower", "emit"))
                    print(f"{kind:<9} {n:>7} {label:<4} {level:<7} {wall:8.2f} {cpu:8.2f} "
                          f"{low:>8} {emit:>8} {kib / 1024:9.0f} {ratio:>7}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
