#!/usr/bin/env python3
"""sweep.py KVC HOME CASES_DIR TARGET [I/N]: runs the programs of the case
tables on another target and compares them with their Linux builds. It
finds every program file that a case under CASES_DIR/codegen or
CASES_DIR/programs names in its command and that builds for Linux; builds
it for TARGET (windows-x64 against linux-x64, none-arm64 against
linux-arm64) at -O0 and at the default level; runs the Windows builds under
Wine (their assembly assembled and linked by win.sh's tools) and the
bare-metal ones on QEMU's virt board; and prints each program whose run
differs from the Linux run in standard output, status or standard error
(the board's one UART joins the two streams, and the Linux run's are
joined the same way). On the board's one core a program whose tasks wait
for one another to run beside it never ends, one that asks for threads of
its own (std::workers) traps, and one that needs more than the board's
128 MiB runs out of memory: each is left out and counted.
A program the target refuses (bare metal has no file
system, processes or terminal, E0011) or that uses std/process on Windows
(the programs it starts are named by their Linux paths) is left out. Prints "all agree" and that at least 40
programs ran when none differs. With I/N it takes only every N-th program
from the I-th on, so that N runs share the work."""
import fcntl, os, re, subprocess, sys, tempfile, time, concurrent.futures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from run_cases import parse, write_files  # noqa: E402

KV = re.compile(r"(?<![\w/.-])([\w./-]+\.kv)\b")
LIBS = "/usr/x86_64-w64-mingw32/lib"
# Cases whose programs race a task on another thread against the loop's
# own time (a select's sleep against a blocking job, a cancel against a
# task finishing): on the board's one core the race has one outcome only.
ONE_CORE = ("with one worker, a threaded task that blocks its thread does not hold the loop",
            "a task that finished just before the function awaiting it")
BOARD = ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-nographic", "-semihosting",
         "-nic", "none", "-kernel"]


def sh(cmd, cwd, env=None, timeout=120):
    try:
        p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout, env=env,
                           stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -1, "", "timed out"


def build(kvc, home, kv, target, level, out, tmp):
    st, _, err = sh([kvc, kv, "--home", home, "--target", target, "-o", out] + level, tmp)
    return st, err


def wine(cmd, cwd, env):
    """Runs a Windows program under Wine. A run that starts while the prefix's
    server is ending (it lingers a moment after its last program) cannot
    reach it and runs nothing: such a run is made again."""
    for _ in range(5):
        r = sh(["wine"] + cmd, cwd, env)
        if "cannot connect to it" not in r[2]:
            return r
        time.sleep(1)
    return r


def run_windows(kvc, home, kv, level, tmp, env):
    st, err = build(kvc, home, kv, "windows-x64", level, "w.s", tmp)
    if st != 0:
        return None, err
    for cmd in (["x86_64-w64-mingw32-as", "w.s", "-o", "w.o"],
                ["x86_64-w64-mingw32-ld", "--stack", "8388608", "w.o", "-o", "w.exe", "-L" + LIBS,
                 "-lkernel32", "-lsynchronization", "-ladvapi32"]):
        st, _, err = sh(cmd, tmp)
        if st != 0:
            return ("tool", st, err.strip().split("\n")[0]), None
    return wine(["./w.exe"], tmp, env), None


def run_metal(kvc, home, kv, level, tmp):
    st, err = build(kvc, home, kv, "none-arm64", level, "n.bin", tmp)
    if st != 0:
        return None, err
    st, out, err = sh(BOARD + ["./n.bin"], tmp, timeout=20)
    return (st, out + err, ""), None


def frames_by_name(run):
    """A stack overflow's report with its frames' lines left out: where the
    recursion meets the guard (the call or the callee's first push) depends
    on where each system starts the stack."""
    st, out, err = run
    if "trap: stack overflow" not in out + err:
        return run
    strip = lambda t: re.sub(r"(?m)^(  at \S+) \(.*\)$", r"\1", t)
    return st, strip(out), strip(err)


def check(kvc, home, target, name, files, kv, env):
    if target == "none-arm64" and any(n in name for n in ONE_CORE):
        return "one core"
    with tempfile.TemporaryDirectory(prefix="kvc-sweep-") as tmp:
        write_files(files, tmp)
        text = open(os.path.join(tmp, kv), encoding="utf-8", errors="replace").read() \
            if os.path.exists(os.path.join(tmp, kv)) else ""
        if target == "windows-x64" and "std/process" in text:
            return None
        linux = "linux-x64" if target == "windows-x64" else "linux-arm64"
        bad = []
        for level in (["-O0"], []):
            st, _ = build(kvc, home, kv, linux, level, "l.bin", tmp)
            if st != 0:
                return None
            runner = [] if linux == "linux-x64" else ["qemu-aarch64"]
            # A fresh copy of the case's files for each run: a program may
            # write the files it reads.
            write_files(files, tmp)
            ref = sh(runner + ["./l.bin"], tmp)
            if target == "none-arm64":
                ref = (ref[0], ref[1] + ref[2], "")
            write_files(files, tmp)
            got, refused = (run_windows(kvc, home, kv, level, tmp, env) if target == "windows-x64"
                            else run_metal(kvc, home, kv, level, tmp))
            if got is None:
                if "E0011" in (refused or ""):
                    return None
                bad.append(f"{name[:90]} {kv} {level}: kvc: {(refused or '').strip().split(chr(10))[0]}")
                continue
            # One core and no preemption: a task that waits for another to
            # run beside it (a blocking sleep raced by a select, children
            # started while their spawner computes) waits for ever there,
            # and std::workers has no thread. The board has 128 MiB of RAM
            # for everything.
            if target == "none-arm64" and ((got[0] == -1 and re.search(r"\b(task|spawn|async)\b", text))
                                           or "thread could not start" in got[1]
                                           or (got[1].startswith("trap: out of memory") and ref[0] == 0)):
                return "one core"
            if frames_by_name(got) != frames_by_name(ref):
                bad.append(f"{name[:90]} {kv} {level}: Linux {ref!r}, {target} {got!r}")
        return bad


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
            if wine(["cmd", "/c", "exit"], "/", env)[0] == 0:
                open(os.path.join(prefix, ".made"), "w").close()


def main():
    kvc, home, root, target = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                               sys.argv[3], sys.argv[4])
    part, parts = (int(x) for x in (sys.argv[5] if len(sys.argv) > 5 else "0/1").split("/"))
    env = dict(os.environ, WINEDEBUG="-all")
    if target == "windows-x64":
        make_prefix(env)
    jobs = []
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
                    files = case["files"]
                    title = n + ": " + case["name"]
                    for kv in sorted(set(KV.findall(run))):
                        if kv.startswith("{src}/"):
                            path = os.path.join(d, kv[len("{src}/"):])
                            if not os.path.isfile(path):
                                continue
                            kvname = os.path.basename(path)
                            body = open(path, encoding="utf-8").read().split("\n")
                            jobs.append((title, files + [(kvname, body, False)], kvname))
                        elif kv in have:
                            jobs.append((title, files, kv))
    jobs = jobs[part::parts]
    ran, bad, one_core = 0, [], 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for r in pool.map(lambda j: check(kvc, home, target, j[0], j[1], j[2], env), jobs):
            if r is None:
                continue
            if r == "one core":
                one_core += 1
                continue
            ran += 1
            bad += r
    for b in bad:
        print(b)
    # A lower bound the tables can name whatever cases are added later.
    floor = 40
    if not bad:
        print(f"all agree among at least {floor} programs" if ran >= floor else f"only {ran} programs ran")
    if target == "none-arm64":
        print(f"left out: {one_core} that need a second thread or more memory than the board's")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
