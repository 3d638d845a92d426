#!/usr/bin/env python3
"""sweep.py KVC HOME CASES_DIR TARGET [I/N]: runs the programs of the case
tables on another target and compares them with their Linux builds.

It finds every program file that a case under CASES_DIR names in a command
that builds or runs it (a case that only checks, parses or prints its
program, --check-only, --ir and the like, never meant it to run), one copy
of each distinct program, and of those the ones that build for Linux. Each
is built at one level, -O0 and the default in turn, so that both levels
meet every kind of program at half the cost: for TARGET (windows-x64
against linux-x64, none-arm64 against linux-arm64). The Windows builds run
under Wine (their assembly assembled and linked by win.sh's tools), the
bare-metal ones on QEMU's virt board. It prints each program whose run
differs from the Linux run in standard output, status or standard error
(the board's one UART joins the two streams, and the Linux run's are joined
the same way).

A pair that differs, or where a side ran out of its time, is run again
once, both sides, the second time with three times the limit: a loaded
machine slows a run, and threads interleave differently from run to run;
only a pair that differs both times is reported. Left out, each counted
under its reason:
- no end: the Linux run does not end within its limit either (a program
  that loops for ever, such as one a case only checks);
- thread timing: the program's output depends on how tasks on different
  threads interleave (THREAD_TIMING names them);
- one core (the board only): a program whose tasks wait for one another to
  run beside it never ends on the one core, one that asks for threads of
  its own (std::workers) traps, and one that needs more than the board's
  128 MiB runs out of memory.
A program the target refuses (bare metal has no file system, processes or
terminal, E0011) or that uses std/process on Windows (the programs it
starts are named by their Linux paths) is not counted. Prints "all agree"
and that at least 40 programs ran when none differs. With I/N it takes only
every N-th program from the I-th on, so that N runs share the work."""
import fcntl, hashlib, os, re, signal, subprocess, sys, tempfile, time, concurrent.futures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from run_cases import parse, write_files  # noqa: E402

KV = re.compile(r"(?<![\w/.-])([\w./-]+\.kv)\b")
# A command with one of these stops before the program runs, or builds
# something else than it.
NOT_RUN = re.compile(r"--(check-only|parse-only|tokens|ast|ir|allocs|checks|mem|lib|verify-report)\b"
                     r"|\bkvc (fmt|doc|docs|explain|test)\b")
LIBS = "/usr/x86_64-w64-mingw32/lib"
# Cases whose output depends on how tasks on different threads interleave:
# two tasks that finish at about the same moment drop their results in the
# order the workers reach them.
THREAD_TIMING = ("a task that finished just before the function awaiting it",)
# Cases whose programs race a task on another thread against the loop's
# own time (a select's sleep against a blocking job): on the board's one
# core the race has one outcome only.
ONE_CORE = ("with one worker, a threaded task that blocks its thread does not hold the loop",)
BOARD = ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-nographic", "-semihosting",
         "-nic", "none", "-kernel"]
# The limits of one run, in seconds: the first try's; a second try has
# three times as long.
LIMIT = {"linux": 30, "windows-x64": 60, "none-arm64": 20}
BUILD_LIMIT = 120


def sh(cmd, cwd, env=None, timeout=BUILD_LIMIT):
    """Runs cmd: (status, stdout, stderr), status -1 when it ran out of time.
    The output goes to files, not pipes, and the command runs in a process
    group of its own that is killed whole at the limit: a program it left
    behind (Wine's) can hold no pipe open and keep the sweep waiting."""
    with tempfile.TemporaryFile(dir=cwd) as out, tempfile.TemporaryFile(dir=cwd) as err:
        p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             start_new_session=True)
        try:
            st = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
            return -1, "", "timed out"
        out.seek(0)
        err.seek(0)
        return st, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def build(kvc, home, kv, target, level, out, tmp):
    st, _, err = sh([kvc, kv, "--home", home, "--target", target, "-o", out] + level, tmp)
    return st, err


def wine(cmd, cwd, env, timeout):
    """Runs a Windows program under Wine. A run that starts while the prefix's
    server is ending (it lingers a moment after its last program) cannot
    reach it and runs nothing: such a run is made again."""
    for _ in range(5):
        r = sh(["wine"] + cmd, cwd, env, timeout)
        if "cannot connect to it" not in r[2]:
            return r
        time.sleep(1)
    return r


def build_windows(kvc, home, kv, level, tmp):
    """Builds w.exe: None, or what stopped it (kvc's message, or a tool's)."""
    st, err = build(kvc, home, kv, "windows-x64", level, "w.s", tmp)
    if st != 0:
        return "kvc: " + err
    for cmd in (["x86_64-w64-mingw32-as", "w.s", "-o", "w.o"],
                ["x86_64-w64-mingw32-ld", "--stack", "8388608", "w.o", "-o", "w.exe", "-L" + LIBS,
                 "-lkernel32", "-lsynchronization", "-ladvapi32"]):
        st, _, err = sh(cmd, tmp)
        if st != 0:
            return f"{cmd[0]}: {err}"
    return None


def build_metal(kvc, home, kv, level, tmp):
    """Builds n.bin: None, or kvc's message."""
    st, err = build(kvc, home, kv, "none-arm64", level, "n.bin", tmp)
    return None if st == 0 else "kvc: " + err


def frames_by_name(run):
    """A stack overflow's report with its frames' lines left out: where the
    recursion meets the guard (the call or the callee's first push) depends
    on where each system starts the stack."""
    st, out, err = run
    if "trap: stack overflow" not in out + err:
        return run
    strip = lambda t: re.sub(r"(?m)^(  at \S+) \(.*\)$", r"\1", t)
    return st, strip(out), strip(err)


class Job:
    def __init__(self, title, files, kv, text):
        self.title, self.files, self.kv, self.text = title, files, kv, text


def check(kvc, home, target, job, level, env):
    """One program at one level: None when it does not count, a reason
    ("no end", "thread timing", "one core") when it is left out, else the
    list of its differences (empty when it agrees)."""
    if any(n in job.title for n in THREAD_TIMING):
        return "thread timing"
    if target == "none-arm64" and any(n in job.title for n in ONE_CORE):
        return "one core"
    if target == "windows-x64" and "std/process" in job.text:
        return None
    windows = target == "windows-x64"
    with tempfile.TemporaryDirectory(prefix="kvc-sweep-") as tmp:
        write_files(job.files, tmp)
        linux = "linux-x64" if windows else "linux-arm64"
        if build(kvc, home, job.kv, linux, level, "l.bin", tmp)[0] != 0:
            return None
        stopped = build_windows(kvc, home, job.kv, level, tmp) if windows else build_metal(
            kvc, home, job.kv, level, tmp)
        if stopped is not None:
            if "E0011" in stopped:
                return None
            return [f"{job.title[:90]} {job.kv} {level}: {stopped.strip().split(chr(10))[0]}"]
        runner = [] if windows else ["qemu-aarch64"]
        for attempt in (1, 3):
            # A fresh copy of the case's files for each run: a program may
            # write the files it reads.
            write_files(job.files, tmp)
            ref = sh(runner + ["./l.bin"], tmp, timeout=LIMIT["linux"] * attempt)
            if ref[0] == -1:
                if attempt == 3:
                    return "no end"
                continue
            write_files(job.files, tmp)
            if windows:
                got = wine(["./w.exe"], tmp, env, LIMIT[target] * attempt)
            else:
                ref = (ref[0], ref[1] + ref[2], "")
                got = sh(BOARD + ["./n.bin"], tmp, timeout=LIMIT[target] * attempt)
                got = (got[0], got[1] + got[2], "")
                # One core and no preemption: a task that waits for another
                # to run beside it (a blocking sleep raced by a select,
                # children started while their spawner computes) waits for
                # ever there, and std::workers has no thread. The board has
                # 128 MiB of RAM for everything.
                if ((got[0] == -1 and re.search(r"\b(task|spawn|async)\b", job.text))
                        or "thread could not start" in got[1]
                        or (got[1].startswith("trap: out of memory") and ref[0] == 0)):
                    return "one core"
            if frames_by_name(got) == frames_by_name(ref):
                return []
        return [f"{job.title[:90]} {job.kv} {level}: Linux {ref!r}, {target} {got!r}"]


def make_prefix(env):
    """The first run of a fresh Wine prefix makes it, which runs that start
    at the same time (this script's, win.sh's) must not do as well: they
    wait for the one that makes it."""
    prefix = env.get("WINEPREFIX", "")
    if not prefix or os.path.exists(os.path.join(prefix, ".made")):
        return
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(prefix, ".made")):
            if wine(["cmd", "/c", "exit"], "/", env, 300)[0] == 0:
                open(os.path.join(prefix, ".made"), "w").close()


def programs(root):
    """The distinct programs the case tables outside targets/ build or run,
    in the order of their tables."""
    jobs, seen = [], set()
    for sub in sorted(os.listdir(root)):
        if sub == "targets":
            continue
        for d, _, names in sorted(os.walk(os.path.join(root, sub))):
            for n in sorted(names):
                if not n.endswith(".cases"):
                    continue
                for case in parse(os.path.join(d, n)):
                    run = "\n".join(case["run"] or [])
                    if "--target" in run or "-e " in run:
                        continue
                    have = {f for f, _, _ in case["files"]}
                    title = n + ": " + case["name"]
                    named = set()
                    for line in run.split("\n"):
                        if not NOT_RUN.search(line):
                            named |= set(KV.findall(line))
                    for kv in sorted(named):
                        files = case["files"]
                        if kv.startswith("{src}/"):
                            path = os.path.join(d, kv[len("{src}/"):])
                            if not os.path.isfile(path):
                                continue
                            kv = os.path.basename(path)
                            files = files + [(kv, open(path, encoding="utf-8").read().split("\n"), False)]
                        elif kv not in have:
                            continue
                        key = hashlib.sha1(repr((kv, sorted((f, tuple(b)) for f, b, _ in files))).encode())
                        if key.digest() in seen:
                            continue
                        seen.add(key.digest())
                        text = next(("\n".join(b) for f, b, _ in files if f == kv), "")
                        jobs.append(Job(title, files, kv, text))
    return jobs


def main():
    kvc, home, root, target = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                               sys.argv[3], sys.argv[4])
    part, parts = (int(x) for x in (sys.argv[5] if len(sys.argv) > 5 else "0/1").split("/"))
    env = dict(os.environ, WINEDEBUG="-all")
    if target == "windows-x64":
        make_prefix(env)
    jobs = programs(root)[part::parts]
    # -O0 and the default level in turn, along the part's own list.
    levels = [["-O0"] if i % 2 == 0 else [] for i in range(len(jobs))]
    ran, bad, left = 0, [], {"no end": 0, "thread timing": 0, "one core": 0}
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for r in pool.map(lambda jl: check(kvc, home, target, jl[0], jl[1], env), zip(jobs, levels)):
            if r is None:
                continue
            if isinstance(r, str):
                left[r] += 1
                continue
            ran += 1
            bad += r
    for b in bad:
        print(b)
    # A lower bound the tables can name whatever cases are added later.
    floor = 40
    if not bad:
        print(f"all agree among at least {floor} programs" if ran >= floor else f"only {ran} programs ran")
    print(f"left out: {left['no end']} that do not end on Linux either, {left['thread timing']} whose "
          f"output depends on the timing of threads"
          + (f", {left['one core']} that need a second thread or more memory than the board's"
             if target == "none-arm64" else ""))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
