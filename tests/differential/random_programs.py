#!/usr/bin/env python3
"""Differential test of the code generator on random programs.

Writes random Kivo programs of the integer, loop, array and struct subset,
computes what each must print with an interpreter of its own (exact
integers, truncating division, bounds checked in Python), builds every
program four ways (-O0 and the default level, for linux-x64 and, when
qemu-aarch64 is here, for linux-arm64) and compares each run's output with
the expected one. A program whose evaluation would overflow, index out of
range or run too long is never written: the generator draws another.

    random_programs.py --kvc KVC --home HOME [--seed N] [--programs N]
                       [--functions N] [--keep DIR]

Exits 1 naming the seed, the build and the first differing line when a
build disagrees; with --keep the failing program stays in DIR.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1
STEP_LIMIT = 200_000


class Reject(Exception):
    """The drawn function would overflow, leave its bounds or run too long."""


def check(v):
    if v < I64_MIN or v > I64_MAX:
        raise Reject()
    return v


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def tmod(a, b):
    return a - b * tdiv(a, b)


# ---------------------------------------------------------------- expressions
# An expression is a tuple: ("lit", v), ("var", name), ("field", s, f),
# ("idx", arr, expr, n), ("bin", op, l, r), ("call", fn, [args]),
# ("pfield", p, f) (a field read through the reference parameter).

class Gen:
    def __init__(self, rng, structs):
        self.rng = rng
        self.structs = structs  # name -> [fields]

    def expr(self, scope, depth, fns):
        r = self.rng
        if depth <= 0 or r.random() < 0.3:
            return self.leaf(scope)
        c = r.random()
        if c < 0.12 and fns:
            f = r.choice(fns)
            return ("call", f[0], [self.expr(scope, depth - 1, []) for _ in range(f[1])])
        op = r.choice(["+", "-", "*", "+", "-", "/", "%", "min"])
        a = self.expr(scope, depth - 1, fns)
        b = self.expr(scope, depth - 1, fns)
        if op in ("/", "%"):
            # The divisor stays within 2..18, never 0.
            b = ("bin", "+", ("bin", "%", b, ("lit", 9)), ("lit", 10))
        if op == "*":
            # Keep products small: one side reduced below 1000.
            b = ("bin", "%", b, ("lit", 1000))
        if op == "min":
            return ("min", a, b)
        return ("bin", op, a, b)

    def leaf(self, scope):
        r = self.rng
        opts = [("lit", r.randint(-50, 50))]
        opts += [("var", v) for v in scope["ints"]]
        for s, sty in scope["structs"]:
            opts.append(("field", s, r.choice(self.structs[sty])))
        for p, sty in scope["refs"]:
            opts.append(("pfield", p, r.choice(self.structs[sty])))
        for a, n in scope["arrays"]:
            opts.append(("idx", a, ("lit", r.randrange(n)), n))
            if scope["ints"]:
                # A computed index, folded into 0..n-1.
                v = ("var", r.choice(scope["ints"]))
                i = ("bin", "%", ("bin", "+", ("bin", "%", v, ("lit", n)), ("lit", n)), ("lit", n))
                opts.append(("idx", a, i, n))
        return r.choice(opts)

    def cond(self, scope, fns):
        r = self.rng
        op = r.choice(["<", "<=", ">", ">=", "==", "!="])
        c = ("cmp", op, self.expr(scope, 2, fns), self.expr(scope, 2, fns))
        if r.random() < 0.2:
            c = (r.choice(["&&", "||"]), c, ("cmp", r.choice(["<", "!="]), self.leaf(scope), ("lit", r.randint(-5, 5))))
        return c


def show(e):
    k = e[0]
    if k == "lit":
        return str(e[1]) if e[1] >= 0 else "(0 - %d)" % -e[1]
    if k == "var":
        return e[1]
    if k == "field":
        return "%s.%s" % (e[1], e[2])
    if k == "pfield":
        return "%s.%s" % (e[1], e[2])
    if k == "idx":
        return "%s[%s]" % (e[1], show(e[2]))
    if k == "bin":
        return "(%s %s %s)" % (show(e[2]), e[1], show(e[3]))
    if k == "min":
        return "pick_min(%s, %s)" % (show(e[1]), show(e[2]))
    if k == "call":
        return "%s(%s)" % (e[1], ", ".join(show(a) for a in e[2]))
    if k == "cmp":
        return "%s %s %s" % (show(e[2]), e[1], show(e[3]))
    if k in ("&&", "||"):
        return "(%s) %s (%s)" % (show(e[1]), k, show(e[2]))
    raise ValueError(k)


# ---------------------------------------------------------------- statements
# ("let", name, expr) ("set", name, expr) ("setf", s, f, expr)
# ("seti", a, idxexpr, n, expr) ("struct", s, sty, [exprs])
# ("array", a, [exprs]) ("zeros", a, n) ("if", cond, [then], [else])
# ("while", i, count, [body]) ("for", i, lo, hi, [body])

def gen_block(g, scope, depth, fns, budget):
    r = g.rng
    out = []
    for _ in range(r.randint(1, budget)):
        c = r.random()
        if c < 0.15 or not scope["muts"]:
            name = "v%d" % scope["next"]
            scope["next"] += 1
            out.append(("let", name, g.expr(scope, 3, fns)))
            scope["ints"].append(name)
            scope["muts"].append(name)
        elif c < 0.45:
            out.append(("set", r.choice(scope["muts"]), g.expr(scope, 3, fns)))
        elif c < 0.53 and scope["structs"]:
            s, sty = r.choice(scope["structs"])
            out.append(("setf", s, r.choice(g.structs[sty]), g.expr(scope, 2, fns)))
        elif c < 0.61 and scope["arrays"]:
            a, n = r.choice(scope["arrays"])
            idx = g.leaf({"ints": scope["ints"], "muts": [], "structs": [], "refs": [], "arrays": []})
            idx = ("bin", "%", ("bin", "+", ("bin", "%", idx, ("lit", n)), ("lit", n)), ("lit", n))
            out.append(("seti", a, idx, n, g.expr(scope, 2, fns)))
        elif c < 0.67 and depth == 0:
            s = "s%d" % scope["next"]
            scope["next"] += 1
            sty = r.choice(sorted(g.structs))
            out.append(("struct", s, sty, [g.expr(scope, 2, fns) for _ in g.structs[sty]]))
            scope["structs"].append((s, sty))
        elif c < 0.73 and depth == 0:
            a = "a%d" % scope["next"]
            scope["next"] += 1
            if r.random() < 0.5:
                n = r.randint(1, 6)
                out.append(("array", a, [g.expr(scope, 2, fns) for _ in range(n)]))
            else:
                n = r.randint(1, 8)
                out.append(("zeros", a, n))
            scope["arrays"].append((a, n))
        elif c < 0.85 and depth < 2:
            inner = dict(scope, ints=list(scope["ints"]), muts=list(scope["muts"]))
            then = gen_block(g, inner, depth + 1, fns, 3)
            inner = dict(scope, ints=list(scope["ints"]), muts=list(scope["muts"]))
            els = gen_block(g, inner, depth + 1, fns, 3) if r.random() < 0.6 else []
            out.append(("if", g.cond(scope, fns), then, els))
        elif depth < 2:
            i = "i%d" % scope["next"]
            scope["next"] += 1
            inner = dict(scope, ints=list(scope["ints"]) + [i], muts=list(scope["muts"]))
            body = gen_block(g, inner, depth + 1, [], 3)
            if r.random() < 0.5:
                out.append(("while", i, r.randint(0, 12), body))
            else:
                lo = r.randint(-3, 3)
                out.append(("for", i, lo, lo + r.randint(0, 10), body))
        else:
            name = "v%d" % scope["next"]
            scope["next"] += 1
            out.append(("let", name, g.expr(scope, 2, fns)))
            scope["ints"].append(name)
            scope["muts"].append(name)
    return out


def show_block(stmts, ind):
    pad = "  " * ind
    lines = []
    for s in stmts:
        k = s[0]
        if k == "let":
            lines.append("%svar %s: i64 = %s;" % (pad, s[1], show(s[2])))
        elif k == "set":
            lines.append("%s%s = %s;" % (pad, s[1], show(s[2])))
        elif k == "setf":
            lines.append("%s%s.%s = %s;" % (pad, s[1], s[2], show(s[3])))
        elif k == "seti":
            lines.append("%s%s[%s] = %s;" % (pad, s[1], show(s[2]), show(s[4])))
        elif k == "struct":
            fields = ", ".join("%s: %s" % (f, show(e)) for f, e in zip(STRUCTS[s[2]], s[3]))
            lines.append("%svar %s = %s { %s };" % (pad, s[1], s[2], fields))
        elif k == "array":
            lines.append("%svar %s = [%s];" % (pad, s[1], ", ".join(show(e) for e in s[2])))
        elif k == "zeros":
            lines.append("%svar %s: i64[%d];" % (pad, s[1], s[2]))
        elif k == "if":
            lines.append("%sif (%s) {" % (pad, show(s[1])))
            lines += show_block(s[2], ind + 1)
            if s[3]:
                lines.append("%s} else {" % pad)
                lines += show_block(s[3], ind + 1)
            lines.append("%s}" % pad)
        elif k == "while":
            lines.append("%svar %s: i64 = 0;" % (pad, s[1]))
            lines.append("%swhile (%s < %d) {" % (pad, s[1], s[2]))
            lines += show_block(s[3], ind + 1)
            lines.append("%s  %s = %s + 1;" % (pad, s[1], s[1]))
            lines.append("%s}" % pad)
        elif k == "for":
            lines.append("%sfor (let %s: i64 in %s..%s) {" % (pad, s[1], show(("lit", s[2])), show(("lit", s[3]))))
            lines += show_block(s[4], ind + 1)
            lines.append("%s}" % pad)
    return lines


STRUCTS = {"P": ["x", "y"], "Q": ["a", "b", "c"]}


# ---------------------------------------------------------------- interpreter

class Env:
    def __init__(self, funcs):
        self.funcs = funcs
        self.steps = 0

    def tick(self):
        self.steps += 1
        if self.steps > STEP_LIMIT:
            raise Reject()

    def ev(self, e, vs):
        self.tick()
        k = e[0]
        if k == "lit":
            return e[1]
        if k == "var":
            return vs[e[1]]
        if k in ("field", "pfield"):
            return vs[e[1]][e[2]]
        if k == "idx":
            i = self.ev(e[2], vs)
            arr = vs[e[1]]
            if not 0 <= i < len(arr):
                raise Reject()
            return arr[i]
        if k == "min":
            return min(self.ev(e[1], vs), self.ev(e[2], vs))
        if k == "bin":
            a, b = self.ev(e[2], vs), self.ev(e[3], vs)
            op = e[1]
            if op == "+":
                return check(a + b)
            if op == "-":
                return check(a - b)
            if op == "*":
                return check(a * b)
            if op == "/":
                return check(tdiv(a, b))
            return tmod(a, b)
        if k == "call":
            args = [self.ev(a, vs) for a in e[2]]
            return self.call(e[1], args)
        if k == "cmp":
            a, b = self.ev(e[2], vs), self.ev(e[3], vs)
            return {"<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b, "==": a == b, "!=": a != b}[e[1]]
        if k == "&&":
            return self.ev(e[1], vs) and self.ev(e[2], vs)
        if k == "||":
            return self.ev(e[1], vs) or self.ev(e[2], vs)
        raise ValueError(k)

    def run(self, stmts, vs):
        for s in stmts:
            self.tick()
            k = s[0]
            if k in ("let", "set"):
                vs[s[1]] = self.ev(s[2], vs)
            elif k == "setf":
                vs[s[1]][s[2]] = self.ev(s[3], vs)
            elif k == "seti":
                i = self.ev(s[2], vs)
                v = self.ev(s[4], vs)
                vs[s[1]][i] = v
            elif k == "struct":
                vals = [self.ev(e, vs) for e in s[3]]
                vs[s[1]] = dict(zip(STRUCTS[s[2]], vals))
            elif k == "array":
                vs[s[1]] = [self.ev(e, vs) for e in s[2]]
            elif k == "zeros":
                vs[s[1]] = [0] * s[2]
            elif k == "if":
                self.run(s[2] if self.ev(s[1], vs) else s[3], vs)
            elif k == "while":
                vs[s[1]] = 0
                while vs[s[1]] < s[2]:
                    self.run(s[3], vs)
                    vs[s[1]] += 1
            elif k == "for":
                for i in range(s[2], s[3]):
                    vs[s[1]] = i
                    self.run(s[4], vs)

    def call(self, name, args):
        params, ref, body, result = self.funcs[name]
        vs = dict(zip(params, args))
        if ref:
            vs[ref[0]] = dict(ref[2])
        self.run(body, vs)
        return self.ev(result, vs)


# ---------------------------------------------------------------- programs

def gen_function(g, name, fns, env_funcs):
    """Draws a function until its test calls evaluate; returns its text and calls."""
    r = g.rng
    for _ in range(50):
        nparams = r.randint(1, 3)
        params = ["p%d" % i for i in range(nparams)]
        scope = {"ints": list(params), "muts": [], "structs": [], "refs": [], "arrays": [], "next": 0}
        ref = None
        if r.random() < 0.3:
            sty = r.choice(sorted(STRUCTS))
            scope["refs"].append(("r", sty))
            ref = ("r", sty)
        body = gen_block(g, scope, 0, fns, 6)
        # The result reads several of the function's values, so that what
        # the body computes shows in the output.
        result = g.expr(scope, 2, [])
        for _ in range(3):
            result = ("bin", "+", result, ("bin", "%", g.leaf(scope), ("lit", 1000003)))
        calls = []
        try:
            for _ in range(3):
                args = [r.randint(-20, 20) for _ in params]
                refv = None
                if ref:
                    refv = {f: r.randint(-9, 9) for f in STRUCTS[ref[1]]}
                env_funcs[name] = (params, (ref[0], ref[1], refv) if ref else None, body, result)
                env = Env(env_funcs)
                want = env.call(name, args)
                calls.append((args, refv, want))
        except (Reject, RecursionError):
            env_funcs.pop(name, None)
            continue
        sig = ", ".join("%s: i64" % p for p in params)
        if ref:
            sig = "r: &%s, " % ref[1] + sig
        lines = ["fn %s(%s) -> i64 {" % (name, sig)]
        lines += show_block(body, 1)
        lines.append("  return %s;" % show(result))
        lines.append("}")
        return lines, calls, ref, nparams
    return None


def gen_program(seed, nfuncs):
    rng = random.Random(seed)
    g = Gen(rng, STRUCTS)
    lines = ["struct P { x: i64; y: i64; }", "struct Q { a: i64; b: i64; c: i64; }",
             "fn pick_min(a: i64, b: i64) -> i64 { if (a < b) { return a; } return b; }"]
    main = ["fn main() -> i32 {"]
    expected = []
    fns, env_funcs = [], {}
    k = 0
    for idx in range(nfuncs):
        name = "f%d" % idx
        made = gen_function(g, name, [f for f in fns if not f[2]], env_funcs)
        if made is None:
            continue
        text, calls, ref, nparams = made
        lines += text
        fns.append((name, nparams, ref is not None))
        for args, refv, want in calls:
            argt = ", ".join(show(("lit", a)) for a in args)
            if ref:
                fields = ", ".join("%s: %s" % (f, show(("lit", v))) for f, v in refv.items())
                main.append("  let k%d = %s { %s };" % (k, ref[1], fields))
                argt = "&k%d, " % k + argt
                k += 1
            main.append('  println("%s \\(%s(%s))");' % (name, name, argt))
            expected.append("%s %d" % (name, want))
    main += ["  return 0;", "}"]
    return "\n".join(lines + main) + "\n", "\n".join(expected) + "\n"


# ---------------------------------------------------------------- builds

def builds(have_qemu):
    out = [("O0-x64", ["-O0", "--target", "linux-x64"], []), ("O1-x64", ["--target", "linux-x64"], [])]
    if have_qemu:
        out += [("O0-arm64", ["-O0", "--target", "linux-arm64"], ["qemu-aarch64"]),
                ("O1-arm64", ["--target", "linux-arm64"], ["qemu-aarch64"])]
    return out


def run_one(kvc, home, work, seed, text, want, build):
    tag, opts, runner = build
    d = os.path.join(work, "%d-%s" % (seed, tag))
    os.makedirs(d, exist_ok=True)
    src = os.path.join(d, "p.kv")
    with open(src, "w") as f:
        f.write(text)
    env = dict(os.environ, KIVO_HOME=home)
    exe = os.path.join(d, "p")
    c = subprocess.run([kvc, src, "-o", exe] + opts, capture_output=True, text=True, env=env, timeout=300)
    if c.returncode != 0:
        return "seed %d, %s: kvc failed (%d):\n%s" % (seed, tag, c.returncode, c.stderr[:2000])
    p = subprocess.run(runner + [exe], capture_output=True, text=True, timeout=120)
    if p.returncode != 0 or p.stdout != want:
        got, exp = p.stdout.splitlines(), want.splitlines()
        first = next((i for i in range(max(len(got), len(exp)))
                      if i >= len(got) or i >= len(exp) or got[i] != exp[i]), None)
        line = "line %s: want %r, got %r" % (
            first + 1 if first is not None else "?",
            exp[first] if first is not None and first < len(exp) else None,
            got[first] if first is not None and first < len(got) else None)
        return "seed %d, %s: status %d, %s\n%s" % (seed, tag, p.returncode, line, p.stderr[:1000])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kvc", required=True)
    ap.add_argument("--home", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--programs", type=int, default=6)
    ap.add_argument("--functions", type=int, default=24)
    ap.add_argument("--keep")
    ap.add_argument("-j", type=int, default=4)
    a = ap.parse_args()
    sys.setrecursionlimit(10000)
    have_qemu = shutil.which("qemu-aarch64") is not None
    work = a.keep or tempfile.mkdtemp(prefix="kvc-diff-")
    jobs, nfun, nlines = [], 0, 0
    for i in range(a.programs):
        seed = a.seed + i
        text, want = gen_program(seed, a.functions)
        nfun += want.count("\n")
        nlines += text.count("\n")
        for b in builds(have_qemu):
            jobs.append((seed, text, want, b))
    with ThreadPoolExecutor(max_workers=a.j) as pool:
        fails = [f for f in pool.map(lambda j: run_one(a.kvc, a.home, work, *j), jobs) if f]
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    if fails:
        print("\n".join(fails))
        return 1
    print("%d random programs (%d lines, %d calls checked), %d builds each: all agree"
          % (a.programs, nlines, nfun, len(builds(have_qemu))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
