#!/usr/bin/env python3
"""The runtime's figures beside C's (a benchmark, not a test).

    spawn   a spawn + join loop (bench/runtime/spawn.kv): its CPU time
            against its wall time (an idle worker that spins shows as CPU
            time above the wall time); the C twin hands each job to a
            thread through a condition variable; then kvc's loop alone at
            ten times the rounds, whose ratio is the loop's own
    locks   8 tasks x 250,000 locked increments of a Shared(Mutex(...))
            (bench/runtime/locks.kv) against 8 threads doing the same under
            a pthread mutex (locks.c): wall and CPU time, and their ratios
    lock1   20,000,000 locked increments by one task (lock1.kv) against one
            thread under a pthread mutex (lock1.c): the uncontended lock
    sieve   bench/kernels/sieve's peak resident memory against gcc's, and
            the part of it above an empty program of the same toolchain
            (bench/runtime/empty.*), the memory the program's own data
            needs; measured by bench/runtime/peak.c (x86-64 Linux), a
            helper without a C library whose child starts almost empty
    grow    three arrays grown by turns (bench/runtime/grow.kv, so that not
            all of them can grow in place) against realloc (grow.c): peak
            memory and CPU time
    pushes  16,000,000 pushes onto one array (pushes.kv) against realloc's
            doubling (pushes.c): peak memory
    pairs   allocate/free pairs (mallocpair.kv, two blocks a round) against
            malloc and free (mallocpair.c): instructions per pair under
            callgrind, from the difference of 1,000,000 and 2,000,000
            rounds (start-up and exit drop out); skipped without valgrind
    par     eight tasks allocating and freeing at once (alloc_par.kv)
            against eight threads on malloc (alloc_par.c): CPU time

Each figure is the median of RUNS runs (5 unless set), the Kivo and C runs
interleaved. C is built with gcc -O2, Kivo at kvc's default level.

    bench/runtime.py [KVC]          RUNS=9 bench/runtime.py build/bin/kvc
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RT = os.path.join(HERE, "runtime")


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def timed(exe):
    """Runs exe once: its wall seconds, CPU seconds and standard output."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os.dup2(out.fileno(), 1)
            os.execv(exe, [exe])
        _, status, usage = os.wait4(pid, 0)
        wall = time.monotonic() - start
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("%s ended with status %d" % (exe, os.waitstatus_to_exitcode(status)))
        out.seek(0)
        return wall, usage.ru_utime + usage.ru_stime, out.read().decode()


def instructions(exe, args):
    """The instructions exe runs under callgrind."""
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", exe] + args,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    for line in p.stderr.splitlines():
        if "refs:" in line:
            return int(line.split("refs:")[1].replace(",", ""))
    raise RuntimeError("no instruction count from callgrind for " + exe)


def per_round(exe):
    """Instructions of one more round of a program that runs 1,000,000
    rounds per argument word (its first round count doubled, over the
    rounds added)."""
    return (instructions(exe, ["x"]) - instructions(exe, [])) / 1e6


def peak_kib(peak, exe):
    return int(subprocess.run([peak, exe], stdout=subprocess.PIPE, check=True).stdout)


def build(kvc, work, src, name):
    exe = os.path.join(work, name)
    if src.endswith(".kv"):
        subprocess.run([kvc, src, "-o", exe], check=True)
    else:
        subprocess.run(["gcc", "-O2", src, "-o", exe, "-lpthread"], check=True)
    return exe


def pair(kvc, work, folder, name):
    return (build(kvc, work, os.path.join(folder, name + ".kv"), name + "-kv"),
            build(kvc, work, os.path.join(folder, name + ".c"), name + "-c"))


def runs_of(exes, runs):
    """Interleaved runs: per executable, the lists of wall and CPU seconds."""
    figs = {e: ([], []) for e in exes}
    outs = {}
    for _ in range(runs):
        for e in exes:
            wall, cpu, out = timed(e)
            figs[e][0].append(wall)
            figs[e][1].append(cpu)
            outs.setdefault(e, out)
    if len(set(outs.values())) != 1:
        raise RuntimeError("the programs print different lines: %r" % outs)
    return {e: (median(w), median(c)) for e, (w, c) in figs.items()}


def main():
    kvc = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bin", "kvc")
    runs = int(os.environ.get("RUNS", "5"))
    with tempfile.TemporaryDirectory() as work:
        kv, c = pair(kvc, work, RT, "spawn")
        f = runs_of([kv, c], runs)
        (kw, kc), (cw, cc) = f[kv], f[c]
        print("spawn + join, 200,000 rounds: kvc %.3f s wall, %.3f s CPU (CPU/wall %.2f); "
              "C %.3f s wall, %.3f s CPU (CPU/wall %.2f)" % (kw, kc, kc / kw, cw, cc, cc / cw))
        # kvc's loop takes a few hundredths of a second there, where starting
        # and ending its workers and the clock's grain weigh on the ratio;
        # ten times the rounds, kvc alone (the C twin would take half a
        # minute), give the loop's own CPU over its wall time.
        with open(os.path.join(RT, "spawn.kv")) as f:
            text = f.read()
        if "200000 + __argc()" not in text:
            raise RuntimeError("bench/runtime/spawn.kv no longer counts 200000 rounds")
        long_src = os.path.join(work, "spawn_long.kv")
        with open(long_src, "w") as f:
            f.write(text.replace("200000 + __argc()", "2000000 + __argc()"))
        kl = build(kvc, work, long_src, "spawn_long-kv")
        lw, lc = runs_of([kl], runs)[kl]
        print("spawn + join, 2,000,000 rounds, kvc alone: %.3f s wall, %.3f s CPU (CPU/wall %.2f)" %
              (lw, lc, lc / lw))

        kv, c = pair(kvc, work, RT, "locks")
        f = runs_of([kv, c], runs)
        (kw, kc), (cw, cc) = f[kv], f[c]
        print("8 x 250,000 locked increments: kvc %.3f s wall, %.3f s CPU; pthread mutex %.3f s wall, "
              "%.3f s CPU; ratio %.2fx wall, %.2fx CPU" % (kw, kc, cw, cc, kw / cw, kc / cc))

        kv, c = pair(kvc, work, RT, "lock1")
        f = runs_of([kv, c], runs)
        (kw, kc), (cw, cc) = f[kv], f[c]
        print("20,000,000 uncontended locked increments: kvc %.3f s CPU (%.1f ns each); pthread mutex "
              "%.3f s CPU (%.1f ns each); ratio %.2fx CPU" % (kc, kc * 50, cc, cc * 50, kc / cc))

        kv, c = pair(kvc, work, os.path.join(HERE, "kernels"), "sieve")
        ekv, ec = pair(kvc, work, RT, "empty")
        peak = os.path.join(work, "peak")
        subprocess.run(["gcc", "-O2", "-static", "-nostdlib", "-fno-stack-protector",
                        os.path.join(RT, "peak.c"), "-o", peak], check=True)
        peaks = {e: median([peak_kib(peak, e) for _ in range(runs)]) for e in (kv, c, ekv, ec)}
        dk, dc = peaks[kv] - peaks[ekv], peaks[c] - peaks[ec]
        print("sieve peak memory: kvc %d KiB, gcc %d KiB (ratio %.2fx); above an empty program: "
              "kvc %d KiB, gcc %d KiB (ratio %.2fx)"
              % (peaks[kv], peaks[c], peaks[kv] / peaks[c], dk, dc, dk / max(dc, 1)))

        kv, c = pair(kvc, work, RT, "grow")
        f = runs_of([kv, c], runs)
        gk, gc = (median([peak_kib(peak, e) for _ in range(runs)]) for e in (kv, c))
        print("arrays grown by turns: kvc %d KiB peak, %.3f s CPU; gcc (realloc) %d KiB peak, %.3f s CPU; "
              "ratio %.2fx memory, %.2fx CPU" % (gk, f[kv][1], gc, f[c][1], gk / gc, f[kv][1] / f[c][1]))

        kv, c = pair(kvc, work, RT, "pushes")
        pk, pc = (median([peak_kib(peak, e) for _ in range(runs)]) for e in (kv, c))
        print("16,000,000 pushes: kvc %d KiB peak; gcc (realloc) %d KiB peak; ratio %.2fx memory"
              % (pk, pc, pk / pc))

        if shutil.which("valgrind"):
            kv, c = pair(kvc, work, RT, "mallocpair")
            ik, ic = per_round(kv) / 2, per_round(c) / 2
            print("allocate/free pairs: kvc %.1f instructions a pair; glibc %.1f; ratio %.2fx instructions"
                  % (ik, ic, ik / ic))
        else:
            print("allocate/free pairs: skipped (no valgrind)")

        kv, c = pair(kvc, work, RT, "alloc_par")
        f = runs_of([kv, c], runs)
        (kw, kc), (cw, cc) = f[kv], f[c]
        print("8 tasks allocating: kvc %.3f s wall, %.3f s CPU; glibc %.3f s wall, %.3f s CPU; "
              "ratio %.2fx CPU" % (kw, kc, cw, cc, kc / cc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
