#!/usr/bin/env python3
"""Growth benchmark: builds programs of one shape at sizes that double, and
prints what each build cost.

Chains (the optimizer's):
  coalesce  `let r: i64 = a0 ?? a1 ?? ... ?? 5;` over four optional locals
            (every link a test, an unwrap and a join);
  and       `let r = (x > 0) && (x > 1) && ...;` (every link a branch to
            one shared join);
  or        the same with `||`.
Wide shapes (checking, verifying and lowering):
  fields    a struct of N fields and one literal naming them all;
  variants  an enum of N variants (--check-only);
  instances `fn id(T; x: T) -> T` called with N distinct structs;
  closures  N closures in one function, each called once;
  lets      a chain of N `let`s, each from the one before (-O0 only);
  locals    N locals `var vI: i64 = n + I;`, then `vI = vI +% n + v(I+1);`
            in one straight-line block (the quiet verification of the
            default level);
  nested    the same statements inside ten nested loops;
  lsp       a language-server session over N documents: each opened with
            its file's text, then changed once (`kvc lsp`, one check each;
            the phase columns stay empty);
  lspclose  the same session, then every document closed, first opened
            first (the closes cost what this adds to `lsp`).

For each kind, length and kvc (build/bin/kvc when none is given) it builds
the program at the default level, then once at -O0 for the first kvc (a
kind built at one level only keeps to it), and prints the wall and CPU
seconds, the seconds of the phases that grow (check, the quiet verify,
lower, which runs the optimizer, and emit: register allocation and the
rest; all from kvc's --mem lines), the peak resident memory and `x_prev`,
the wall time over that of the half-length build: about 2 for a linear
build, 4 for a quadratic one. A build that passes --cap seconds is stopped,
and longer ones of that kind and kvc are skipped. kvc runs with 1 GiB of
stack, so that an older kvc whose lowering recursed once per link of a
chain can be compared too. A benchmark, not a test.

    bench/chains.py [--kinds coalesce,and,or,...] [--sizes fields=10000,20000,...]
                    [--cap 300] [KVC...]
"""
import argparse
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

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


def fields(n):
    decl = " ".join(f"x{i}: i64;" for i in range(n))
    lit = ", ".join(f"x{i}: {i}" for i in range(n))
    return f"""struct S {{ {decl} }}
fn main() -> i32 {{
  let s = S {{ {lit} }};
  println("\\(s.x0 + s.x{n - 1})");
  return 0;
}}
"""


def variants(n):
    names = ", ".join(f"V{i}" for i in range(n))
    return f"enum E {{ {names} }}\nfn main() -> i32 {{\n  let e = E::V{n - 1};\n  return 0;\n}}\n"


def instances(n):
    structs = "\n".join(f"struct S{i} {{ a: i64; }}" for i in range(n))
    calls = "\n".join(f"  t = t + id(S{i} {{ a: {i} }}).a;" for i in range(n))
    return f"""fn id(T; x: T) -> T {{ return x; }}
{structs}
fn main() -> i32 {{
  var t: i64 = 0;
{calls}
  println("\\(t)");
  return 0;
}}
"""


def closures(n):
    body = "\n".join(f"  let c{i} = fn(x: i64) -> i64 {{ return x + {i}; }};\n  t = t + c{i}(1);"
                     for i in range(n))
    return f"fn main() -> i32 {{\n  var t: i64 = 0;\n{body}\n  println(\"\\(t)\");\n  return 0;\n}}\n"


def lets(n):
    chain = "\n".join(f"  let v{i} = v{i - 1} + 1;" for i in range(1, n))
    return f"""fn main() -> i32 {{
  let v0: i64 = __argc();
{chain}
  println("\\(v{n - 1})");
  return 0;
}}
"""


def locals_in(depth):
    def gen(n):
        lines = ["fn main() -> i32 {", "  let n: i64 = __argc();"]
        ind = "  "
        for d in range(depth):
            lines += [f"{ind}var k{d}: i64 = 0;", f"{ind}while (k{d} < 1) {{", f"{ind}  k{d} = k{d} + 1;"]
            ind += "  "
        lines += [f"{ind}var v{i}: i64 = n + {i};" for i in range(n + 1)]
        lines += [f"{ind}v{i} = v{i} +% n + v{i + 1};" for i in range(n)]
        lines.append(f"{ind}println(\"\\(v0 + v{n - 1})\");")
        for d in range(depth):
            ind = ind[:-2]
            lines.append(f"{ind}}}")
        lines += ["  return 0;", "}"]
        return "\n".join(lines) + "\n"
    return gen


def lsp_session(n, work, kvc, cap, close=False):
    """Wall and CPU seconds (the server's and its checks') and the server's
    peak KiB of a session that opens N documents and then changes each
    (and then closes each, with `close`)."""
    folder = os.path.join(work, f"lsp{n}")
    os.makedirs(folder, exist_ok=True)
    past = time.time() - 3600
    msgs = [{"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"capabilities": {}}},
            {"jsonrpc": "2.0", "method": "initialized", "params": {}}]
    texts = [f"fn main() -> i32 {{\n    return {i % 100};\n}}\n" for i in range(n)]
    for i, text in enumerate(texts):
        path = os.path.join(folder, f"d{i}.kv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.utime(path, (past, past))
    uris = ["file://" + urllib.parse.quote(os.path.join(folder, f"d{i}.kv")) for i in range(n)]
    for uri, text in zip(uris, texts):
        msgs.append({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
            "uri": uri, "languageId": "kivo", "version": 1, "text": text}}})
    for uri, text in zip(uris, texts):
        msgs.append({"jsonrpc": "2.0", "method": "textDocument/didChange", "params": {
            "textDocument": {"uri": uri, "version": 2}, "contentChanges": [{"text": text + "\n"}]}})
    for uri in uris if close else []:
        msgs.append({"jsonrpc": "2.0", "method": "textDocument/didClose", "params": {
            "textDocument": {"uri": uri}}})
    msgs += [{"jsonrpc": "2.0", "id": 1, "method": "shutdown"}, {"jsonrpc": "2.0", "method": "exit"}]
    data = b""
    for m in msgs:
        body = json.dumps(m).encode()
        data += b"Content-Length: %d\r\n\r\n" % len(body) + body
    start = time.monotonic()
    proc = subprocess.Popen([kvc, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, cwd=folder)

    def feed():
        try:
            proc.stdin.write(data)
            proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    deadline = start + cap
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            writer.join()
            return None
        time.sleep(0.01)
    proc.returncode = 0
    writer.join()
    if status != 0:
        raise SystemExit(f"chains.py: {kvc} lsp ended with status {status}")
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime, {}, usage.ru_maxrss


# Each kind: its program, its default lengths, and the levels it is built
# at ("default" and "-O0", "check": --check-only alone).
KINDS = {
    "coalesce": (coalesce, "500,1000,2000,4000", ("default", "-O0")),
    "and": (logic("&&"), "12500,25000,50000,100000", ("default", "-O0")),
    "or": (logic("||"), "12500,25000,50000,100000", ("default", "-O0")),
    "fields": (fields, "10000,20000,40000,80000", ("default", "-O0")),
    "variants": (variants, "20000,40000,80000,160000", ("check",)),
    "instances": (instances, "2500,5000,10000,20000", ("default", "-O0")),
    "closures": (closures, "2500,5000,10000,20000", ("default", "-O0")),
    "lets": (lets, "137500,275000,550000,1100000", ("-O0",)),
    "locals": (locals_in(0), "200,400,800,1600", ("default",)),
    "nested": (locals_in(10), "200,400,800,1600", ("default",)),
    "lsp": (lsp_session, "125,250,500,1000", ("session",)),
    "lspclose": (lambda n, work, kvc, cap: lsp_session(n, work, kvc, cap, close=True), "125,250,500,1000",
                 ("session",)),
}
LEVEL_FLAGS = {"default": [], "-O0": ["-O0"], "check": ["--check-only"]}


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
    ap = argparse.ArgumentParser(description="Times kvc on programs of one shape as they grow.")
    ap.add_argument("kvc", nargs="*")
    ap.add_argument("--kinds", default="coalesce,and,or")
    ap.add_argument("--sizes", default="", help="kind=n,n,...;kind=... (the kinds' own lengths by default)")
    ap.add_argument("--coalesce", default=None, help="lengths of coalesce (as --sizes coalesce=...)")
    ap.add_argument("--logic", default=None, help="lengths of and and or")
    ap.add_argument("--cap", type=float, default=300.0)
    args = ap.parse_args()
    # Absolute, since a session runs in its own folder.
    kvcs = [os.path.abspath(k) for k in args.kvc or [os.path.join(HERE, "..", "build", "bin", "kvc")]]
    sizes = {k: v[1] for k, v in KINDS.items()}
    if args.coalesce:
        sizes["coalesce"] = args.coalesce
    if args.logic:
        sizes["and"] = sizes["or"] = args.logic
    for item in filter(None, args.sizes.split(";")):
        kind, _, lengths = item.partition("=")
        sizes[kind] = lengths
    print(f"{'kind':<9} {'length':>7} {'kvc':<4} {'level':<7} {'wall_s':>8} {'cpu_s':>8} {'check_s':>8} "
          f"{'verify_s':>8} {'lower_s':>8} {'emit_s':>8} {'peak_MiB':>9} {'x_prev':>7}")
    phase_names = ("check", "verify (quiet)", "lower", "emit")
    with tempfile.TemporaryDirectory(prefix="kvc-chains-") as work:
        for kind in args.kinds.split(","):
            gen, _, levels = KINDS[kind]
            lengths = [int(x) for x in sizes[kind].split(",")]
            given_up = set()
            prev = {}
            for n in lengths:
                src = os.path.join(work, f"{kind}{n}.kv")
                if "session" not in levels:
                    with open(src, "w", encoding="utf-8") as f:
                        f.write(gen(n))
                runs = [(i, kvc, lv) for lv in levels if lv != "-O0" for i, kvc in enumerate(kvcs)]
                runs += [(0, kvcs[0], "-O0")] if "-O0" in levels else []
                for i, kvc, level in runs:
                    key = (i, level)
                    label = f"#{i + 1}"
                    if key in given_up:
                        continue
                    if level == "session":
                        got = gen(n, work, kvc, args.cap)
                    else:
                        got = build(kvc, src, os.path.join(work, "prog"), LEVEL_FLAGS[level], args.cap)
                    if got is None:
                        given_up.add(key)
                        print(f"{kind:<9} {n:>7} {label:<4} {level:<7} {'>' + str(int(args.cap)):>8}")
                        continue
                    wall, cpu, phases, kib = got
                    ratio = f"{wall / prev[key]:.1f}" if key in prev and prev[key] > 0 else "-"
                    prev[key] = wall
                    cols = (f"{phases[p]:.2f}" if p in phases else "-" for p in phase_names)
                    print(f"{kind:<9} {n:>7} {label:<4} {level:<7} {wall:8.2f} {cpu:8.2f} "
                          + " ".join(f"{c:>8}" for c in cols) + f" {kib / 1024:9.0f} {ratio:>7}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
