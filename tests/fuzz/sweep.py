#!/usr/bin/env python3
"""Mutation sweep of kvc's lexer and parser. A tool, not a test: `make test`
does not run it. Run it again after each change to the lexer or parser.

It starts from the programs under tests/cases (the .kv files and the
"--- file *.kv" blocks of the .cases tables), mutates them (byte flips,
truncations, repeated tokens, deep nesting of every bracket and prefix,
huge numeric and string literals, invalid UTF-8, NUL bytes, CR and CRLF
line ends, very long lines, splices of two programs), and runs
`kvc f.kv --parse-only` and `kvc f.kv --tokens` on each under
`timeout`. An input is kept when a run ends with status 124 (timed out),
128 or above (a signal), 70 (an internal failure), or prints a sanitizer
report. Kept inputs are copied into --keep and printed, one a line, with
the run that failed. Program i of a run depends only on the seed and i,
so `--seed S --first I --count 1` makes it again.

  tests/fuzz/sweep.py [--kvc build/bin/kvc] [--seed 1] [--count 1000]
                      [--first 0] [--jobs 3] [--timeout 5] [--keep fuzz-kept]

The exit status is 1 when an input was kept, else 0.

A sanitizer build of kvc (address and undefined behaviour) in build-san:

  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \\
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \\
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build build-san -j 3 --target kvc
  tests/fuzz/sweep.py --kvc build-san/bin/kvc --timeout 20

Leak reports are off unless ASAN_OPTIONS says otherwise (the compiler
frees nothing at exit on purpose).
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

SANITIZER = re.compile(
    rb"^==\d+==ERROR: \w*Sanitizer|^\S+:\d+:\d+: runtime error: |^SUMMARY: \w*Sanitizer", re.M)
TOKEN = re.compile(
    rb'[A-Za-z_][A-Za-z0-9_]*|[0-9][0-9A-Za-z_.]*|"(?:\\.|[^"\\\n])*"|'
    rb"'(?:\\.|[^'\\\n])*'|::|->|=>|\.\.=?|[^\s]")


# ---- seeds -------------------------------------------------------------------


def seeds(root):
    """Every program under tests/cases, in a fixed order."""
    out = []
    base = os.path.join(root, "tests", "cases")
    for d, subdirs, files in os.walk(base):
        subdirs.sort()
        for f in sorted(files):
            path = os.path.join(d, f)
            if f.endswith(".kv"):
                with open(path, "rb") as fh:
                    out.append(fh.read())
            elif f.endswith(".cases"):
                out.extend(case_files(path))
    return [s for s in out if s.strip()]


def case_files(path):
    """The bodies of the "--- file <name>.kv" sections of a .cases table."""
    with open(path, "rb") as fh:
        lines = fh.read().split(b"\n")
    out, body = [], None
    for ln in lines:
        if ln.startswith(b"=== ") or ln.startswith(b"--- "):
            if body is not None:
                out.append(b"\n".join(body).rstrip(b"\n") + b"\n")
            words = ln[4:].split()
            body = [] if ln.startswith(b"--- file ") and len(words) > 1 and words[1].endswith(b".kv") else None
            continue
        if body is not None:
            body.append(ln)
    if body is not None:
        out.append(b"\n".join(body).rstrip(b"\n") + b"\n")
    return out


# ---- mutations ---------------------------------------------------------------

SIZES = [999, 1000, 1001, 5000, 60000]

# Nestings: (opening text, innermost text, closing text); opening and
# closing are repeated n times.
EXPR_NESTS = [
    (b"(", b"1", b")"), (b"[", b"1", b"]"), (b"{", b"1", b"}"), (b"-", b"1", b""),
    (b"!", b"x", b""), (b"~", b"x", b""), (b"*", b"x", b""), (b"&", b"x", b""),
    (b"mut &", b"x", b""), (b"await ", b"x", b""), (b"try ", b"x", b""), (b"new ", b"x", b""),
    (b"|x| ", b"x", b""), (b"fn() -> i32 { return ", b"1", b"; }"), (b"if x { ", b"1", b" } else { 2 }"),
    (b"f(", b"1", b")"), (b"S { a: ", b"1", b" }"), (b"x ?? ", b"y", b""), (b"x = ", b"y", b""),
    (b"", b"x", b".f"), (b"", b"x", b"()"), (b"", b"x", b"[0]"), (b"", b"x", b"?"),
    (b"", b"a", b"::b"), (b"", b"x", b" as i32"), (b"", b"x", b" + 1"), (b"", b"x", b"?.f"),
    (b'"{', b"x", b'}"'),
]
STMT_NESTS = [
    (b"{ ", b"", b" }"), (b"if x { ", b"", b" }"), (b"loop { ", b"", b" }"),
    (b"while x { ", b"", b" }"), (b"for i in x { ", b"", b" }"), (b"spawn { ", b"", b" }"),
    (b"if x { } else ", b"{ }", b""), (b"match x { _ => { ", b"", b" } }"),
]
TYPE_NESTS = [
    (b"&", b"i32", b""), (b"&mut ", b"i32", b""), (b"?", b"i32", b""), (b"[", b"i32", b"]"),
    (b"(", b"i32, i32", b")"), (b"fn() -> ", b"i32", b""), (b"Map<", b"i32", b">"),
    (b"", b"a", b"::b"),
]
PATTERN_NESTS = [
    (b"(", b"1, 2", b")"), (b"E::V { a: ", b"_", b" }"), (b"", b"a", b"::b"), (b"-", b"1", b""),
]
TOP_NESTS = [
    (b"export ", b"fn f() {}", b""), (b"#test ", b"fn f() {}", b""), (b"...", b"x;", b""),
    (b"struct S { a: ", b"i32", b" }"), (b"fn f() -> i32 { ", b"return 0;", b" }"),
    (b"", b"fn f() -> i32 | E", b"::b { return 0; }"),
]
PLACES = [
    (b"fn main() -> i32 {\n    let x = %s;\n    return 0;\n}\n", EXPR_NESTS),
    (b"fn main() -> i32 {\n    %s\n    return 0;\n}\n", STMT_NESTS),
    (b"fn f(x: %s) -> i32 {\n    return 0;\n}\n", TYPE_NESTS),
    (b"fn main() -> i32 {\n    match x {\n        %s => 0,\n        _ => 1,\n    }\n    return 0;\n}\n",
     PATTERN_NESTS),
    (b"%s\n", TOP_NESTS),
]


def cut(rng, data):
    return rng.randrange(len(data) + 1)


def insert(rng, data, text):
    """text put at a random token boundary of data (or anywhere, at times)."""
    if data and rng.random() < 0.8:
        toks = [m.start() for m in TOKEN.finditer(data)]
        if toks:
            i = rng.choice(toks)
            return data[:i] + text + b" " + data[i:]
    i = cut(rng, data)
    return data[:i] + text + data[i:]


def m_flip(rng, data, _):
    b = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        if b:
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
    return bytes(b)


def m_truncate(rng, data, _):
    return data[:cut(rng, data)]


def m_dup_token(rng, data, _):
    toks = list(TOKEN.finditer(data))
    if not toks:
        return data
    m = rng.choice(toks)
    n = rng.choice([2, 3, 10, 1000, 100000])
    sep = rng.choice([b"", b" ", b"\n"])
    return data[:m.start()] + sep.join([m.group()] * n) + data[m.end():]


def nesting(rng, nests):
    left, mid, right = rng.choice(nests)
    n = rng.choice(SIZES)
    return left * n + mid + right * n


def m_deep(rng, data, _):
    place, nests = rng.choice(PLACES)
    if rng.random() < 0.5:
        return place.replace(b"%s", nesting(rng, nests))
    return insert(rng, data, nesting(rng, EXPR_NESTS + STMT_NESTS))


def m_literal(rng, data, _):
    k = rng.choice([100, 10000, 1000000])
    lit = rng.choice([
        b"9" * k, b"0x" + b"f" * k, b"0b" + b"1" * k, b"1." + b"0" * k, b"1e" + b"9" * min(k, 100),
        b"1" + b"_" * k, b'"' + b"a" * k + b'"', b'"' + b"\\n" * k + b'"', b'"\\u{' + b"f" * k + b'}"',
        b"'" + b"a" * k + b"'", b'"' + b"{x}" * k + b'"', b'"' + b"{" * k + b'"', b'"' + b"a" * k,
        b"9" * k + b"ms", b"/*" + b"*" * k, b"//" + b"x" * k,
    ])
    if rng.random() < 0.3:
        return PLACES[0][0].replace(b"%s", lit)
    return insert(rng, data, lit)


def m_utf8(rng, data, _):
    bad = rng.choice([b"\x80", b"\xff", b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98", b"\xed\xa0\x80",
                      b"\xc0\xaf", b"\xf8\x88\x80\x80\x80", b"\xef\xbb\xbf"])
    for _ in range(rng.randint(1, 5)):
        i = cut(rng, data)
        data = data[:i] + bad + data[i:]
    return data


def m_nul(rng, data, _):
    for _ in range(rng.randint(1, 5)):
        i = cut(rng, data)
        data = data[:i] + b"\0" + data[i:]
    return data


def m_line_ends(rng, data, _):
    return rng.choice([
        lambda d: d.replace(b"\n", b"\r"),
        lambda d: d.replace(b"\n", b"\r\n"),
        lambda d: re.sub(rb"\n", lambda _: rng.choice([b"\n", b"\r", b"\r\n", b"\n\r"]), d),
    ])(data)


def m_long_line(rng, data, _):
    if rng.random() < 0.4:
        return data.replace(b"\n", b" ")
    # Lines of a few tokens run to 5 MB; lines of many tokens stop at 1 MB,
    # which the compiler parses well within the time limit.
    fill = rng.choice([b"x", b" ", b"a, ", b"+ 1 ", b"\t", b"//"])
    n = rng.choice([100000, 1000000, 5000000 if fill in (b"x", b" ", b"\t", b"//") else 300000])
    return insert(rng, data, fill * (n // len(fill)))


def m_splice(rng, data, other):
    return data[:cut(rng, data)] + other[cut(rng, other):]


MUTATIONS = [m_flip, m_truncate, m_dup_token, m_deep, m_literal, m_utf8, m_nul,
             m_line_ends, m_long_line, m_splice]


def make(seed, i, corpus):
    rng = random.Random("%d:%d" % (seed, i))
    data = rng.choice(corpus)
    names = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        m = rng.choice(MUTATIONS)
        names.append(m.__name__[2:])
        data = m(rng, data, rng.choice(corpus))
        if len(data) > 8000000:
            data = data[:8000000]
    return data, "+".join(names)


# ---- running -----------------------------------------------------------------


def verdict(kvc, path, flag, timeout, env):
    p = subprocess.run(["timeout", str(timeout), kvc, path, flag], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, env=env)
    st = p.returncode if p.returncode >= 0 else 128 - p.returncode
    if st == 124:
        return "timed out"
    if st >= 128:
        return "status %d" % st
    if st == 70:
        return "status 70"
    if SANITIZER.search(p.stderr):
        return "sanitizer report"
    return None


def one(args, corpus, work, env, i):
    data, how = make(args.seed, i, corpus)
    name = "%d-%d.kv" % (args.seed, i)
    path = os.path.join(work, name)
    with open(path, "wb") as fh:
        fh.write(data)
    found = []
    for flag in ("--parse-only", "--tokens"):
        v = verdict(args.kvc, path, flag, args.timeout, env)
        if v:
            found.append("%s: %s" % (flag, v))
    if found:
        os.makedirs(args.keep, exist_ok=True)
        kept = os.path.join(args.keep, name)
        shutil.copyfile(path, kept)
        os.remove(path)
        return "%s (%s; %s)" % (kept, how, ", ".join(found))
    os.remove(path)
    return None


def main():
    ap = argparse.ArgumentParser(description="Mutation sweep of kvc's lexer and parser.")
    ap.add_argument("--kvc", default=os.path.join(ROOT, "build", "bin", "kvc"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--first", type=int, default=0, help="number of the first program")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=5, help="seconds for one run")
    ap.add_argument("--keep", default="fuzz-kept", help="directory for the inputs kept")
    args = ap.parse_args()
    args.kvc = os.path.abspath(args.kvc)
    args.keep = os.path.abspath(args.keep)
    corpus = seeds(ROOT)
    if not corpus:
        sys.exit("no programs found under tests/cases")
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env["LC_ALL"] = "C"
    work = tempfile.mkdtemp(prefix="kvc-sweep-")
    kept = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            runs = [pool.submit(one, args, corpus, work, env, i)
                    for i in range(args.first, args.first + args.count)]
            for r in runs:
                line = r.result()
                if line:
                    kept += 1
                    print(line, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d programs from %d seeds, %d kept" % (args.count, len(corpus), kept))
    return 1 if kept else 0


if __name__ == "__main__":
    sys.exit(main())
