#!/usr/bin/env python3
"""Run-time kernels: each program of bench/kernels/ in Kivo and in C, built
four ways and run side by side (a benchmark, not a test).

    kvc      kvc at the default level      against  gcc -O2
    kvc -O0  kvc's unoptimised build       against  gcc -O0

Each executable runs RUNS times (5 unless set); its figure is the median of
its CPU seconds (user and system, from the kernel's accounting of the child).
The table gives the medians and the two ratios (below 1 is faster than gcc).
All four executables of a kernel must print the same line; a kernel whose
outputs differ is reported and left out of the table.

    bench/kernels.py [KVC] [KERNEL...]     RUNS=9 bench/kernels.py build/bin/kvc fib sieve
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Every program of bench/kernels/ that has a C twin; the first six come in
# this order, any other after them by name.
FIRST = ["fib", "calls", "loops", "sieve", "walk", "interp"]
KERNELS = FIRST + sorted(
    n[:-3] for n in os.listdir(os.path.join(HERE, "kernels"))
    if n.endswith(".kv") and n[:-3] not in FIRST and os.path.exists(os.path.join(HERE, "kernels", n[:-3] + ".c")))


def cpu_seconds(exe):
    """Runs exe once and returns its CPU seconds and its standard output."""
    with tempfile.TemporaryFile() as out:
        pid = os.fork()
        if pid == 0:
            os.dup2(out.fileno(), 1)
            os.execv(exe, [exe])
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("%s ended with status %d" % (exe, os.waitstatus_to_exitcode(status)))
        out.seek(0)
        return usage.ru_utime + usage.ru_stime, out.read().decode()


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def build(kvc, cc, name, work):
    src = os.path.join(HERE, "kernels", name)
    exes = {}
    for tag, exe, cmd in (
        ("kvc", name + ".kvc", [kvc, src + ".kv"]),
        ("kvc -O0", name + ".kvc0", [kvc, src + ".kv", "-O0"]),
        ("gcc -O2", name + ".gcc", [cc, "-O2", "-ffp-contract=off", src + ".c", "-lm"]),
        ("gcc -O0", name + ".gcc0", [cc, "-O0", "-ffp-contract=off", src + ".c", "-lm"]),
    ):
        exe = os.path.join(work, exe)
        subprocess.run(cmd + ["-o", exe], check=True)
        exes[tag] = exe
    return exes


def main():
    args = sys.argv[1:]
    kvc = os.path.join(HERE, "..", "build", "bin", "kvc")
    if args and args[0] not in KERNELS:
        kvc = args.pop(0)
    names = args or KERNELS
    runs = int(os.environ.get("RUNS", "5"))
    cc = os.environ.get("CC", "gcc")
    print("load: %s; %d runs each, median CPU seconds" % (" ".join("%.2f" % x for x in os.getloadavg()), runs))
    print("%-8s %8s %8s %8s %8s %9s %9s" % ("kernel", "kvc", "gcc -O2", "kvc -O0", "gcc -O0", "kvc/O2", "O0/O0"))
    with tempfile.TemporaryDirectory(prefix="kvc-kernels.") as work:
        for name in names:
            exes = build(kvc, cc, name, work)
            times = {tag: [] for tag in exes}
            outs = {}
            for _ in range(runs):
                for tag, exe in exes.items():
                    t, out = cpu_seconds(exe)
                    times[tag].append(t)
                    outs[tag] = out
            if len(set(outs.values())) != 1:
                print("%-8s outputs differ: %r" % (name, outs))
                continue
            m = {tag: median(ts) for tag, ts in times.items()}
            print("%-8s %8.3f %8.3f %8.3f %8.3f %8.2fx %8.2fx" % (
                name, m["kvc"], m["gcc -O2"], m["kvc -O0"], m["gcc -O0"],
                m["kvc"] / max(m["gcc -O2"], 1e-6), m["kvc -O0"] / max(m["gcc -O0"], 1e-6)))
    print("load: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
