#!/usr/bin/env python3
"""Checks the arm64 encoder (src/link/a64enc.cpp) against GNU as over the
instructions of kvc's linux-arm64 texts.

  scripts/a64enc_check.py --kvc B/bin/kvc --home B/share/kivo [-j N] [--only S] [--show N]
  scripts/a64enc_check.py FILE.s... [--show N]

The corpus: every program of scripts/compare_outputs.py compiled at -O0 and
at the default level, each once as kvc writes it (its own expansion of the
macro lines) and once with KIVO_MACROS=1 (every macro line left to the
assembler), or the given .s files. The distinct lines of the
programs' own part (after rt_code_end) and the runtime before it are put
under the prelude's macro files and assembled once with -aml: the listing
gives every macro line's expansion. Each distinct instruction line, direct
or expanded (its "#(...)" expressions evaluated as the assembler does, the
form kvc's own expansion writes), is then encoded with the encoder and
assembled again on its own, every symbol undefined, and the two must agree:
the word, with the relocated field zero as `as` leaves it, and the
reference against the relocation `as` wrote (type, symbol, addend).

The made-up invocations of every macro of the macro language (see
synthetic()) add the bodies no program reaches. Each line is also encoded
without the spaces after its commas, as the listing writes it: the word
must not change.

Prints the counts (distinct lines, encoded equal, refused, differing), for
the programs' lines, the made-up invocations' and the runtime's, then the
refused lines (most frequent first) and the differences. Exits 1 when any
line differs.
"""
import argparse
import ast
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from encoder_check import build_driver, relocations, run_driver, symbols, text_bytes, uncommented, without_labels

AS = "aarch64-linux-gnu-as"
OBJCOPY = "aarch64-linux-gnu-objcopy"
READELF = "readelf"

# The lines that open the program's own part of the text.
RT_TAIL = "\t.text\n\t.p2align 4\n\t.globl rt_code_end\nrt_code_end:\n"

DRIVER = r"""
#include <cstdio>
#include <iostream>
#include <string>
#include "link/a64enc.h"
int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    kvc::A64Insn in;
    if (!kvc::a64_encode(line, in)) { std::puts("-"); continue; }
    std::printf("%08x %d %lld %.*s\n", in.word, int(in.fix), (long long)in.addend,
                int(in.sym.size()), in.sym.data());
  }
}
"""

# A64Fix in order, by the relocation `as` writes for it.
FIXES = [None, "R_AARCH64_CALL26", "R_AARCH64_JUMP26", "R_AARCH64_CONDBR19", "R_AARCH64_TSTBR14",
         "R_AARCH64_ADR_PREL_LO21", "R_AARCH64_LD_PREL_LO19", "R_AARCH64_ADR_PREL_PG_HI21",
         "R_AARCH64_ADD_ABS_LO12_NC", "R_AARCH64_LDST8_ABS_LO12_NC", "R_AARCH64_LDST16_ABS_LO12_NC",
         "R_AARCH64_LDST32_ABS_LO12_NC", "R_AARCH64_LDST64_ABS_LO12_NC", "R_AARCH64_LDST128_ABS_LO12_NC"]

def compile_all(kvc, home, jobs, only):
    """The linux-arm64 texts of every test program at both levels."""
    import compare_outputs
    work = tempfile.mkdtemp(prefix="kvc-a64enc-")
    programs = compare_outputs.gather(os.path.join(work, "src"))
    if only:
        programs = [p for p in programs if only in p]

    def one(k, prog, level, macros):
        out = os.path.join(work, "o%d%s%s.s" % (k, level, macros))
        args = [kvc, prog, "--home", home, "--target", "linux-arm64", "-o", out] + ([level] if level else [])
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "HOME": work}
        if macros:
            env["KIVO_MACROS"] = "1"
        try:
            subprocess.run(args, cwd=os.path.dirname(prog), env=env, capture_output=True, timeout=300)
        except subprocess.TimeoutExpired:
            return None
        if not os.path.exists(out):
            return None
        with open(out, errors="replace") as f:
            text = f.read()
        os.remove(out)
        return text

    texts = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        futs = [ex.submit(one, k, p, lv, m) for k, p in enumerate(programs) for lv in ("-O0", "")
                for m in ("", "1")]
        for f in futs:
            t = f.result()
            if t is not None:
                texts.append(t)
    subprocess.run(["rm", "-rf", work])
    return len(programs), texts


def statements(text):
    """The text's lines with labels and comments taken off, blank lines and
    directives left out (macro definitions are kept whole elsewhere)."""
    out = []
    for s in uncommented(text.split("\n")):
        if "//" in s:
            s = s.split("//", 1)[0].strip()
        s = without_labels(s)
        if not s or s[0] == ".":
            continue
        out.append(s)
    return out


def prelude_of(text):
    """The macro files at the top of a text: up to the runtime's first
    section switch after the last .endm."""
    k = text.rfind(".endm")
    if k < 0:
        return ""
    k = text.find("\n", k) + 1
    return text[:k]


# ---- evaluating the assembler's expressions ----

def c_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def wrap(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >> 63 else v


def evaluate(node):
    if isinstance(node, ast.Expression):
        return evaluate(node.body)
    if isinstance(node, ast.Constant) and isinstance(node.value, int):
        return wrap(node.value)
    if isinstance(node, ast.UnaryOp):
        v = evaluate(node.operand)
        if isinstance(node.op, ast.USub):
            return wrap(-v)
        if isinstance(node.op, ast.Invert):
            return wrap(~v)
        if isinstance(node.op, ast.UAdd):
            return v
    if isinstance(node, ast.BinOp):
        a, b = evaluate(node.left), evaluate(node.right)
        op = node.op
        if isinstance(op, ast.Add):
            return wrap(a + b)
        if isinstance(op, ast.Sub):
            return wrap(a - b)
        if isinstance(op, ast.Mult):
            return wrap(a * b)
        if isinstance(op, ast.Div) and b:
            return wrap(c_div(a, b))
        if isinstance(op, ast.Mod) and b:
            return wrap(a - c_div(a, b) * b)
        if isinstance(op, ast.BitAnd):
            return wrap(a & b)
        if isinstance(op, ast.BitOr):
            return wrap(a | b)
        if isinstance(op, ast.BitXor):
            return wrap(a ^ b)
        if isinstance(op, ast.LShift) and 0 <= b < 64:
            return wrap(a << b)
        if isinstance(op, ast.RShift) and 0 <= b < 64:
            return wrap(a >> b)
    raise ValueError("not an expression of integers")


EXPR = re.compile(r"#(\([^,\]]*)")


def normalize(line):
    """The line with each "#(...)" replaced by its value, spaces after the
    commas: the instruction as kvc's own expansion writes it. None when an
    expression cannot be evaluated here."""
    def repl(m):
        e = m.group(1)
        depth, end = 0, None
        for i, c in enumerate(e):
            depth += c == "("
            depth -= c == ")"
            if depth == 0:
                end = i + 1
                break
        if end is None or e[end:].strip():
            raise ValueError(e)
        return "#%d" % evaluate(ast.parse(e, mode="eval"))
    try:
        s = EXPR.sub(repl, line)
    except (ValueError, SyntaxError):
        return None
    mn, _, ops = s.partition(" ")
    ops = re.sub(r"\s*,\s*", ", ", ops.strip())
    return (mn + " " + ops).strip() if ops else mn


# ---- the corpus ----

LIST_LINE = re.compile(r"^\s*(\d+) ([0-9a-f]{4,}) ([0-9A-F]{8})\s*(>*)\s*(.*)$")


def expand(tmp, prelude, runtime, groups):
    """Assembles the prelude, the runtime and each group of lines (Counters)
    with -aml; returns, for the runtime and for each group, a Counter of the
    instruction lines written or expanded there (a line's expansion counted
    as often as the line occurs), and the listing's words of each line."""
    body = prelude + runtime + "\t.text\n"
    first = body.count("\n") + 1
    owner = {}
    for g, lines in enumerate(groups):
        for ln, n in lines.items():
            body += "\t%s\n" % ln
            owner[len(owner) + first] = (g + 1, n)
    s = os.path.join(tmp, "all.s")
    with open(s, "w") as f:
        f.write(body)
    r = subprocess.run([AS, "-aml=" + os.path.join(tmp, "all.lst"), "--listing-rhs-width=400", s, "-o",
                        os.path.join(tmp, "all.o")], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("as failed on the corpus:\n" + r.stderr[:3000])
    out = [collections.Counter() for _ in range(len(groups) + 1)]
    words = {}
    src = body.split("\n")
    with open(os.path.join(tmp, "all.lst"), errors="replace") as f:
        for ln in f:
            m = LIST_LINE.match(ln.rstrip("\n"))
            if not m:
                continue
            no, expanded, text = int(m.group(1)), m.group(4), m.group(5)
            if not expanded:
                # The listing's copy of a source line may be cut short: the
                # source's own.
                text = without_labels(src[no - 1].strip())
            text = text.split("//", 1)[0].strip()
            if not text or text[0] in "._" or re.match(r"^[A-Za-z_.$][\w.$]*:", text):
                continue
            norm = normalize(text)
            if norm is None:
                continue
            g, n = owner.get(no, (0, 1))
            out[g][norm] += n
            w = int.from_bytes(bytes.fromhex(m.group(3)), "little")
            words.setdefault(norm, set()).add(w)
    return out, words


# ---- invocations of every macro ----

INT_PARAMS = {"k", "o", "n", "w", "sz"}
LABEL_PARAMS = {"L", "label", "callee"}
SKIP_PARAMS = {"op", "ins", "uins", "mode", "name"}
REGS = ["rdi", "rsi", "rdx", "rcx", "r8", "r9", "rbx", "r12"]
VALUES = ["0", "1", "5", "-5", "255", "4095", "4096", "-4096", "65536", "-70000", "1000003",
          "-123456789012"]


def synthetic(tmp, prelude):
    """Invocations of each macro of the macro language (the "_" ones) with
    registers for its register operands, a label for its label and a range
    of values for its numbers, so that every body the assembler can expand
    is in the corpus even when no program uses it. The parameter kinds
    come from their names and their uses in the bodies; an invocation the
    assembler rejects is left out."""
    macros = []
    for m in re.finditer(r"^\s*\.macro\s+(\w+)([^\n]*)\n(.*?)^\s*\.endm", prelude, re.M | re.S):
        params = [p.split("=")[0] for p in m.group(2).replace(",", " ").split()]
        macros.append((m.group(1), params, m.group(3)))
    # A number parameter written as an instruction's bare operand (not after
    # "#", not in an expression), or handed on where another macro takes a
    # register, is a register after all.
    regs = {}
    for name, params, body in macros:
        regs[name] = {p for p in params
                      if re.search(r"^\s*[a-z][a-z.]*\s[^\n#(]*\\%s\b(?!\s*[)+*-])" % p, body, re.M)
                      and not re.search(r"[#(][^,\n]*\\%s\b" % p, body)}
    params_of = {name: params for name, params, _ in macros}
    for _ in range(3):
        for name, params, body in macros:
            for call in re.finditer(r"^\s*(_\w+)\s+([^\n]*)", body, re.M):
                callee = params_of.get(call.group(1), [])
                for j, arg in enumerate(a.strip() for a in call.group(2).split(",")):
                    if j < len(callee) and callee[j] in regs.get(call.group(1), ()) and arg.startswith("\\"):
                        regs[name].add(arg[1:])
    lines = []
    for name, params, body in macros:
        # A parameter written after "d" or "s" in the body is an FP
        # register's number.
        fp = {p for p in params if re.search(r"\b[ds]\\%s\b" % p, body)}
        if name.startswith("__") or any(p in SKIP_PARAMS for p in params):
            continue
        values = VALUES if any(p in INT_PARAMS for p in params) else VALUES[:1]
        for v in values:
            args, r = [], 0
            for p in params:
                if p in fp:
                    args.append(str(len(args) + 1))
                elif p in INT_PARAMS and p not in regs[name]:
                    args.append(v)
                elif p in LABEL_PARAMS:
                    args.append(".Lsyn")
                else:
                    args.append(REGS[r % len(REGS)])
                    r += 1
            lines.append((name + " " + ", ".join(args)).strip())
    head = prelude + "\t.text\n"
    first = head.count("\n") + 1
    bad = set()
    for _ in range(20):
        keep = [ln for i, ln in enumerate(lines) if i not in bad]
        s = os.path.join(tmp, "syn.s")
        with open(s, "w") as f:
            f.write(head + "".join("\t%s\n" % ln for ln in keep))
        r = subprocess.run([AS, s, "-o", os.path.join(tmp, "syn.o")], capture_output=True, text=True)
        if r.returncode == 0 and "Error" not in r.stderr:
            return collections.Counter(keep), len(lines) - len(keep)
        idx = {i for i, ln in enumerate(lines) if i not in bad}
        order = sorted(idx)
        hit = {order[int(n) - first] for n in re.findall(r"syn\.s:(\d+):", r.stderr)
               if 0 <= int(n) - first < len(order)}
        if not hit:
            break
        bad |= hit
    return collections.Counter(), len(lines)


# ---- the oracle: each line on its own ----

def encode(exe, lines):
    res = []
    for ln in run_driver([exe], lines):
        if ln is None:
            res.append(None)
            continue
        w, fix, add, sym = (ln.split(" ", 3) + [""])[:4]
        res.append((int(w, 16), FIXES[int(fix)], int(add), sym))
    return res


def assemble(tmp, reqs, lines):
    """Each line after a label of its own: the words, the relocation at
    each word, and the lines `as` rejects (their indices)."""
    rejected = set()
    while True:
        body = [reqs, "\t.text"]
        keep = [i for i in range(len(lines)) if i not in rejected]
        for i in keep:
            body.append("X%d:\t%s" % (i, lines[i]))
        nreq = reqs.count("\n") + 1
        s, o = os.path.join(tmp, "b.s"), os.path.join(tmp, "b.o")
        with open(s, "w") as f:
            f.write("\n".join(body) + "\n")
        r = subprocess.run([AS, s, "-o", o], capture_output=True, text=True)
        if r.returncode == 0:
            break
        bad = {keep[int(n) - nreq - 2] for n in re.findall(r"b\.s:(\d+): Error", r.stderr)
               if 0 <= int(n) - nreq - 2 < len(keep)}
        if not bad:
            sys.exit("as failed:\n" + r.stderr[:3000])
        rejected |= bad
    text = text_bytes(OBJCOPY, o)
    at = {int(name[1:]): v for name, v in symbols(READELF, o, r"X\d+").items()}
    relocs = relocations(READELF, o, "R_AARCH64")
    words = {}
    for i, off in at.items():
        nxt = [at[j] for j in at if at[j] > off]
        size = (min(nxt) if nxt else len(text)) - off
        if size != 4:
            words[i] = None  # not one instruction (a macro, a directive)
            continue
        words[i] = (int.from_bytes(text[off:off + 4], "little"), relocs.get(off))
    return words, rejected


def reqs_of(prelude):
    return "\n".join(ln for ln in prelude.split("\n") if re.match(r"^\w+ \.req \w+$", ln.strip()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("files", nargs="*")
    ap.add_argument("--kvc")
    ap.add_argument("--home")
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("--only")
    ap.add_argument("--show", type=int, default=40)
    o = ap.parse_args()
    if o.files:
        texts = []
        for f in o.files:
            with open(f, errors="replace") as fh:
                texts.append(fh.read())
        nprog = len(texts)
    elif o.kvc and o.home:
        nprog, texts = compile_all(os.path.abspath(o.kvc), os.path.abspath(o.home), o.j, o.only)
    else:
        ap.error("give .s files or --kvc and --home")
    if not texts:
        sys.exit("no texts")
    prelude, runtime = "", ""
    progs = collections.Counter()
    for t in texts:
        k = t.find(RT_TAIL)
        head, own = (t[:k + len(RT_TAIL)], t[k + len(RT_TAIL):]) if k >= 0 else ("", t)
        if not prelude:
            prelude = prelude_of(head)
            runtime = head[len(prelude):]
        for s in statements(own):
            progs[s] += 1
    with tempfile.TemporaryDirectory() as tmp:
        syn, nsyn_bad = synthetic(tmp, prelude)
        (rt, prog, synth), listing = expand(tmp, prelude, runtime, [progs, syn])
        lines = list(dict.fromkeys(list(prog) + list(synth) + list(rt)))
        exe = build_driver(tmp, DRIVER, "src/link/a64enc.cpp")
        enc = encode(exe, lines)
        # The same lines as the assembler's listing writes them, without the
        # spaces after commas, must encode alike.
        squeezed = [re.sub(r",\s+", ",", ln) for ln in lines]
        enc_sq = encode(exe, squeezed)
        words, rejected = assemble(tmp, reqs_of(prelude), lines)
    bad, refused = [], []
    listing_bad = []
    for i, ln in enumerate(lines):
        e = enc[i]
        if i in rejected:
            if e is not None:
                bad.append((ln, e, "(as rejects it)"))
            else:
                refused.append(ln)
            continue
        want = words.get(i)
        if want is None:
            # Not one instruction word on its own (cannot happen for an
            # expanded line): counted as refused when refused.
            if e is not None:
                bad.append((ln, e, "(not a single word)"))
            else:
                refused.append(ln)
            continue
        w, rel = want
        if rel is None and w not in listing.get(ln, {w}):
            listing_bad.append((ln, w, listing[ln]))
        if e is None:
            refused.append(ln)
            continue
        got_rel = (e[1], e[3], e[2]) if e[1] else None
        if e[0] != w or got_rel != rel:
            bad.append((ln, e, (w, rel)))
    spacing = [ln for ln, a, b in zip(lines, enc, enc_sq) if a != b]
    badset = {b[0] for b in bad}
    for name, corpus in (("program", prog), ("macro-invocation", synth), ("runtime", rt)):
        ls = list(corpus)
        nref = sum(1 for ln in ls if ln in refused)
        nbad = sum(1 for ln in ls if ln in badset)
        print("%s lines: distinct %d (%d in all): encoded equal %d, refused %d (%d occurrences), differing %d"
              % (name, len(ls), sum(corpus.values()), len(ls) - nref - nbad, nref,
                 sum(corpus[ln] for ln in ls if ln in refused), nbad))
    print("texts %d from %d programs; macro invocations made %d (%d more the assembler rejects); "
          "lines as rejects %d; listing words unlike the lone line's %d; encoded otherwise without "
          "the spaces after commas %d"
          % (len(texts), nprog, len(syn), nsyn_bad, len(rejected), len(listing_bad), len(spacing)))
    # The macros of the prelude that neither a program line nor a made-up
    # invocation reaches, directly or through another macro: their bodies
    # were not part of the corpus.
    defined = re.findall(r"^\s*\.macro\s+(\w+)", prelude, re.M)
    bodies = {}
    for name, body in re.findall(r"^\s*\.macro\s+(\w+)[^\n]*\n(.*?)^\s*\.endm", prelude, re.M | re.S):
        bodies[name] = set(re.findall(r"^\s*(\w+)", body, re.M))
    used = {ln.split()[0] for ln in progs if ln.startswith("_")}
    used |= {ln.split()[0] for ln in statements(runtime) if ln.startswith("_")}
    used |= {ln.split()[0] for ln in syn}
    todo = list(used)
    while todo:
        for n in bodies.get(todo.pop(), ()):
            if n in bodies and n not in used:
                used.add(n)
                todo.append(n)
    unused = [n for n in defined if n not in used]
    print("macros %d, expanded %d, never expanded %d%s" % (len(defined), len(defined) - len(unused), len(unused),
                                                       (": " + " ".join(unused[:60])) if unused else ""))
    count = collections.Counter()
    count.update(prog)
    count.update(synth)
    count.update(rt)
    for ln in sorted(refused, key=lambda x: -count[x])[:o.show]:
        print("refused %6d %s %s" % (count[ln], "P" if ln in prog else "M" if ln in synth else "R", ln))
    for ln, e, want in bad[:o.show]:
        print("DIFFERS %s\n   got  %08x %s\n   as   %s" % (ln, e[0], e[1:], want if isinstance(want, str)
                                                         else "%08x %s" % (want[0], want[1])))
    for ln, w, ws in listing_bad[:o.show]:
        print("LISTING %s: alone %08x, in the listing %s" % (ln, w, " ".join("%08x" % x for x in ws)))
    for ln in spacing[:o.show]:
        print("SPACING %s" % ln)
    sys.exit(1 if bad or spacing else 0)


if __name__ == "__main__":
    main()
