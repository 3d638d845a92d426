#!/usr/bin/env python3
"""Every performance figure of kvc against its yardstick, in one run (a
benchmark, not a test). It runs the other scripts of bench/ and gathers
their figures into one table: what is measured, the figure, the bound kvc
aims at, and whether the figure is within it.

    float      nbody, mandelbrot, spectralnorm: CPU time / gcc -O2 (kernels.py),
               and / tcc when tcc is installed
    pushes     binarytrees: CPU time / gcc -O2 (kernels.py)
    strings    ../shared/bench/orders.kv: CPU time / gcc -O2 (kernels.py)
    twins      ../shared/bench/heapsim.kv, struct_copy_box.kv, wordcount.kv,
               orders.kv and udiv_const.kv: CPU time and instructions / gcc -O2
               (kernels.py, calls_instr.sh)
    calls      the calls kernel: instructions / gcc -O2 (calls_instr.sh)
    builds     the generated program of gen_build.py at about 10 K, 100 K
               and 1 M lines: CPU time / gcc -O0, and the 1 M build's time
               over the 100 K one's (build.sh); the instructions of an empty
               program's build (callgrind); the 100 K-line build's lowering
               share of the phases' seconds and its allocations (--mem)
    checking   --check-only / --parse-only on a generated program (frontend.sh)
    runtime    spawn + join CPU / wall, 8 tasks of locked increments / a
               pthread mutex, instructions of an allocate/free pair / glibc's,
               8 tasks allocating / glibc (CPU), the peak memory of 16 M
               pushes / realloc's (runtime.py)

The float, pushes and strings rows also give the instruction ratio, which
the machine's load does not move; the CPU times do move with it, so the
load is printed first. ONLY=float,calls runs some groups alone; BIG=0
leaves out the 1 M-line build (minutes); RUNS is handed on (3 unless set).

    bench/goals.py [KVC]          ONLY=builds BIG=0 bench/goals.py build/bin/kvc
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kernels  # noqa: E402
# shared/ lies beside the checkout (or beside the folder of worktrees).
SHARED = next((d for d in (os.path.normpath(os.path.join(HERE, *[".."] * n, "shared", "bench"))
                           for n in (2, 3)) if os.path.isdir(d)),
              os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench")))
ORDERS = os.path.join(SHARED, "orders.kv")
# The programs of ../shared/bench beside their C twins, with the bound of
# each one's ratios to gcc -O2.
TWINS = (("heapsim", 1.5), ("struct_copy_box", 3.0), ("wordcount", 1.3), ("orders", 1.2),
         ("udiv_const", 1.1))


def run(cmd, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(cmd, capture_output=True, text=True, env=e)
    if p.returncode != 0:
        sys.stderr.write(p.stdout + p.stderr)
        raise SystemExit("goals.py: %s failed" % " ".join(cmd))
    return p.stdout


def kernel_times(kvc, names, runs):
    """kvc/gcc -O2 CPU time ratio of each kernel, from kernels.py's table."""
    out = run([sys.executable, os.path.join(HERE, "kernels.py"), kvc] + names, {"RUNS": str(runs)})
    ratios = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 7 and f[-2].endswith("x"):
            ratios[os.path.basename(f[0])] = float(f[-2][:-1])
    return ratios


def tcc_ratio(kvc, name, runs):
    """kvc's CPU time over tcc's on a kernel (tcc must be installed)."""
    with tempfile.TemporaryDirectory(prefix="kvc-goals.") as work:
        src = os.path.join(HERE, "kernels", name)
        k, t = os.path.join(work, "k"), os.path.join(work, "t")
        subprocess.run([kvc, src + ".kv", "-o", k], check=True)
        subprocess.run(["tcc", "-O2", src + ".c", "-o", t, "-lm"], check=True)
        times = {k: [], t: []}
        for _ in range(runs):
            for exe in (k, t):
                times[exe].append(kernels.cpu_seconds(exe)[0])
        return kernels.median(times[k]) / max(kernels.median(times[t]), 1e-6)


def instructions(kvc, name):
    out = run([os.path.join(HERE, "calls_instr.sh"), kvc, name])
    label = os.path.basename(name)[:-3] if name.endswith(".kv") else name
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4 and f[0] == label and f[3].endswith("x"):
            return float(f[3][:-1])
    raise SystemExit("goals.py: no ratio in calls_instr.sh's output for " + name)


def build_figures(kvc, funcs, runs):
    """(kvc CPU seconds, its ratio to gcc -O0) of one generated build."""
    out = run([os.path.join(HERE, "build.sh"), kvc], {"FUNCS": str(funcs), "RUNS": str(runs)})
    for line in out.splitlines():
        f = line.split()
        if len(f) == 5 and f[0] == "kvc" and f[4].endswith("x"):
            return float(f[2]), float(f[4][:-1])
    raise SystemExit("goals.py: no kvc row in build.sh's output")


def callgrind_refs(cmd, cwd):
    """The instructions a command runs under callgrind (children not
    followed: the build writes its object itself)."""
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in p.stderr.splitlines():
        if "refs:" in line:
            return int(line.split("refs:")[1].replace(",", ""))
    raise SystemExit("goals.py: no instruction count from callgrind for " + " ".join(cmd))


def empty_build(kvc):
    """Millions of instructions of kvc's build of an empty program."""
    with tempfile.TemporaryDirectory(prefix="kvc-goals.") as work:
        src = os.path.join(HERE, "runtime", "empty.kv")
        return callgrind_refs([os.path.abspath(kvc), src, "-o", os.path.join(work, "e")], work) / 1e6


def lowering_figures(kvc):
    """The generated 100 K-line program's build with --mem: lowering's share
    of the phases' seconds, and its allocations (millions)."""
    with tempfile.TemporaryDirectory(prefix="kvc-goals.") as work:
        src = os.path.join(work, "p.kv")
        run([sys.executable, os.path.join(HERE, "gen_build.py"), "1900", src, os.path.join(work, "p.c")])
        p = subprocess.run([kvc, src, "-o", os.path.join(work, "p"), "--mem"], capture_output=True, text=True)
        timed = run([sys.executable, os.path.join(HERE, "run_timed.py"), kvc, src, "-o", os.path.join(work, "q"),
                     "--mem"])
    allocs = re.search(r"mem  lower: [0-9]+ KiB in ([0-9]+) allocations", p.stdout + p.stderr)
    phases = {}
    for line in timed.splitlines():
        f = line.split("\t")
        if len(f) == 3:
            phases[f[0]] = float(f[1])
    return phases["lower"] / sum(phases.values()), int(allocs.group(1)) / 1e6


def check_ratio(kvc, runs):
    out = run([os.path.join(HERE, "frontend.sh"), kvc], {"LINES": "300000", "RUNS": str(runs)})
    cpu = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4 and f[0].startswith("#") and f[1] in ("--parse-only", "--check-only"):
            cpu.setdefault(f[1], []).append(float(f[3]))
    best = {m: min(v) for m, v in cpu.items()}
    return best["--check-only"] / best["--parse-only"]


def runtime_figures(kvc, runs):
    out = run([sys.executable, os.path.join(HERE, "runtime.py"), kvc], {"RUNS": str(runs)})
    spawn = re.search(r"spawn \+ join, 2,000,000 rounds, kvc alone: [0-9.]+ s wall, [0-9.]+ s CPU \(CPU/wall ([0-9.]+)\)", out)
    locks = re.search(r"locked increments: .*ratio ([0-9.]+)x wall", out)
    pairs = re.search(r"allocate/free pairs: .*ratio ([0-9.]+)x instructions", out)
    par = re.search(r"8 tasks allocating: .*ratio ([0-9.]+)x CPU", out)
    pushes = re.search(r"16,000,000 pushes: .*ratio ([0-9.]+)x memory", out)
    return {"spawn": float(spawn.group(1)), "locks": float(locks.group(1)),
            "pairs": float(pairs.group(1)) if pairs else None, "par": float(par.group(1)),
            "pushes": float(pushes.group(1))}


def main():
    kvc = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bin", "kvc")
    runs = int(os.environ.get("RUNS", "3"))
    only = set(filter(None, os.environ.get("ONLY", "").split(",")))
    big = os.environ.get("BIG", "1") != "0"
    want = lambda g: not only or g in only
    rows = []  # (group, what, figure text, bound text, within)

    def row(group, what, value, bound, unit="x"):
        rows.append((group, what, "%.2f%s" % (value, unit), "<= %.2f%s" % (bound, unit), value <= bound))

    print("load: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
    if want("float") or want("pushes"):
        names = [n for n, g in (("nbody", "float"), ("mandelbrot", "float"), ("spectralnorm", "float"),
                                ("binarytrees", "pushes")) if want(g)]
        times = kernel_times(kvc, names, runs)
        for n in names:
            g = "pushes" if n == "binarytrees" else "float"
            row(g, n + " CPU time / gcc -O2", times[n], 1.5)
            row(g, n + " instructions / gcc -O2", instructions(kvc, n), 1.5)
            if g == "float" and shutil.which("tcc"):
                row(g, n + " CPU time / tcc", tcc_ratio(kvc, n, runs), 1.0)
    if want("strings") and os.path.exists(ORDERS):
        row("strings", "orders CPU time / gcc -O2", kernel_times(kvc, [ORDERS], runs)["orders"], 1.5)
    if want("twins"):
        have = [(n, b) for n, b in TWINS if os.path.exists(os.path.join(SHARED, n + ".kv"))]
        times = kernel_times(kvc, [os.path.join(SHARED, n + ".kv") for n, _ in have], runs)
        for n, bound in have:
            row("twins", n + " CPU time / gcc -O2", times[n], bound)
            row("twins", n + " instructions / gcc -O2", instructions(kvc, os.path.join(SHARED, n + ".kv")), bound)
    if want("calls"):
        row("calls", "calls instructions / gcc -O2", instructions(kvc, "calls"), 1.3)
    if want("builds"):
        sizes = [(190, "10 K"), (1900, "100 K")] + ([(19000, "1 M")] if big else [])
        cpu = {}
        for funcs, label in sizes:
            cpu[label], ratio = build_figures(kvc, funcs, runs if funcs < 19000 else 1)
            row("builds", "build of %s lines, CPU / gcc -O0" % label, ratio, 0.5)
        if big:
            row("builds", "build of 1 M lines / 100 K lines, CPU", cpu["1 M"] / cpu["100 K"], 10.0)
        if shutil.which("valgrind"):
            row("builds", "empty program's build, M instructions", empty_build(kvc), 50.0, "")
        share, allocs = lowering_figures(kvc)
        rows.append(("builds", "100 K-line build: lowering's share of phases", "%.2f" % share, "-", None))
        rows.append(("builds", "100 K-line build: lowering's allocations, M", "%.2f" % allocs, "-", None))
    if want("checking"):
        row("checking", "--check-only / --parse-only, CPU", check_ratio(kvc, runs), 1.5)
    if want("runtime"):
        f = runtime_figures(kvc, runs)
        row("runtime", "spawn + join, CPU / wall", f["spawn"], 1.0)
        row("runtime", "8 tasks of locked increments / pthread, wall", f["locks"], 1.5)
        if f["pairs"] is not None:
            row("runtime", "allocate/free pair, instructions / glibc", f["pairs"], 1.0)
        row("runtime", "8 tasks allocating, CPU / glibc", f["par"], 1.2)
        row("runtime", "16 M pushes, peak memory / realloc", f["pushes"], 1.1)

    print("%-9s %-46s %9s %10s  %s" % ("group", "figure", "value", "bound", "within"))
    for g, what, value, bound, ok in rows:
        print("%-9s %-46s %9s %10s  %s" % (g, what, value, bound, "-" if ok is None else "yes" if ok else "no"))
    print("load: %.2f %.2f %.2f" % os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
