#!/usr/bin/env python3
"""macos_asm.py KVC HOME CASES_DIR [I/N]: finds every program file of a case under
CASES_DIR that the case's command names and, for each one that builds
for linux-x64, builds it for macos-arm64 and macos-x64 as assembly and
assembles the program's part of that text (after the runtime's last label,
behind the installation's macro files for the target) into a Mach-O object
with LLVM's assembler (llvm-mc, the assembler clang runs, without the
driver's start-up cost). The runtime prelude of each target is assembled
whole with clang, for small programs with and without float text. Prints
each program whose macOS text does not build or assemble, or "all
assemble" and how many programs it built. With I/N it takes only every
N-th program from the I-th on (I counted from 0), so that N runs share the
work; the whole prelude is assembled in the run with I = 0."""
import os, re, subprocess, sys, tempfile, concurrent.futures

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from run_cases import parse, write_files  # noqa: E402

TARGETS = (("macos-arm64", "arm64", "arm64-apple-macos11"),
           ("macos-x64", "x64", "x86_64-apple-macos11"))
KV = re.compile(r"(?<![\w/.-])([\w./-]+\.kv)\b")
PRELUDE_END = "\nrt_code_end:\n"


def sh(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=300)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def assemble(text, triple, tmp, stem, whole):
    s = os.path.join(tmp, stem + ".s")
    o = os.path.join(tmp, stem + ".o")
    with open(s, "w", encoding="utf-8") as f:
        f.write(text)
    if whole:
        return sh(["clang", "-target", triple, "-c", s, "-o", o], tmp)
    return sh(["llvm-mc", "-triple", triple, "-filetype=obj", s, "-o", o], tmp)


def check(kvc, home, name, files, kv):
    with tempfile.TemporaryDirectory(prefix="kvc-macos-") as tmp:
        write_files(files, tmp)
        bad = []
        for target, arch, triple in TARGETS:
            st, err = sh([kvc, kv, "--home", home, "--target", target, "-o", "m.s"], tmp)
            if st != 0:
                # Only a program that builds for Linux must build here.
                if sh([kvc, kv, "--home", home, "--target", "linux-x64", "-o", "l.s"], tmp)[0] != 0:
                    return None
                bad.append(target + ": kvc: " + err.strip().split("\n")[0])
                continue
            text = open(os.path.join(tmp, "m.s"), encoding="utf-8").read()
            cut = text.find(PRELUDE_END)
            if cut < 0:
                bad.append(target + ": no end of the runtime in the text")
                continue
            macros = "".join(open(os.path.join(home, "kpl", f)).read()
                             for f in (arch + ".inc", "os_macos_" + arch + ".inc"))
            st, err = assemble(macros + "\t.text\n" + text[cut + 1:], triple, tmp, target, False)
            if st != 0:
                bad.append(target + ": " + err.strip().split("\n")[0])
        return (name + " (" + kv + ")", bad)


def prelude_checks(kvc, home):
    """The whole text of a small program, prelude included, per target and
    with the float text."""
    bad = []
    with tempfile.TemporaryDirectory(prefix="kvc-macos-") as tmp:
        progs = {"p.kv": 'fn main() -> i32 { println("hi"); return 0; }\n',
                 "f.kv": 'fn main() -> i32 { let x = 1.5; println("\\(x)"); return 0; }\n'}
        for kv, src in progs.items():
            with open(os.path.join(tmp, kv), "w") as f:
                f.write(src)
            for target, arch, triple in TARGETS:
                st, err = sh([kvc, kv, "--home", home, "--target", target, "-o", "w.s"], tmp)
                if st == 0:
                    st, err = assemble(open(os.path.join(tmp, "w.s")).read(), triple, tmp, "w", True)
                if st != 0:
                    bad.append(kv + " " + target + ": " + err.strip().split("\n")[0])
    return bad


def main():
    kvc, home, root = sys.argv[1:4]
    shard, count = map(int, (sys.argv[4] if len(sys.argv) > 4 else "0/1").split("/"))
    jobs = []
    for dirpath, _, names in sorted(os.walk(root)):
        for n in sorted(names):
            if not n.endswith(".cases"):
                continue
            for c in parse(os.path.join(dirpath, n)):
                run = " ".join(c["run"] or [])
                files = c["files"]
                paths = {p for p, _, _ in files}
                for kv in sorted(set(KV.findall(run)) & paths):
                    jobs.append((c["name"], files, kv))
    jobs = jobs[shard::count]
    bad = prelude_checks(kvc, home) if shard == 0 else []
    built = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for r in pool.map(lambda j: check(kvc, home, *j), jobs):
            if r is None:
                continue
            built += 1
            for b in r[1]:
                bad.append(r[0] + ": " + b)
    for b in bad:
        print(b)
    if not bad:
        least = 100 // count
        print("all assemble" + (" among at least %d programs" % least if built >= least else ": only %d programs" % built))


main()
