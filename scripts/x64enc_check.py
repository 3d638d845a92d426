#!/usr/bin/env python3
"""Checks the x86-64 encoder (src/link/x64enc.cpp) against GNU as.

Collects every distinct instruction line of the given .s files (outside
.macro blocks; labels, directives, comments and "_" macro lines left out),
encodes each with the encoder, assembles them all with `as` (each line after
a label of its own, its symbols left undefined), and compares: the bytes,
with the relocated fields zeroed as `as` leaves them, and each reference
against the relocation `as` wrote (offset, type, addend). The short branch
forms are checked separately against labels defined nearby.

  scripts/x64enc_check.py FILE.s... [--show N]

Prints the counts of accepted, refused and mismatched lines, the refused
lines (most frequent first) and the mismatches. Exits 1 on a mismatch.
"""
import bisect
import collections
import os
import re
import subprocess
import sys
import tempfile

from encoder_check import build_driver, relocations, run_driver, symbols, text_bytes, uncommented, without_labels

DRIVER = r"""
#include <cstdio>
#include <iostream>
#include <string>
#include "link/x64enc.h"
int main(int argc, char**) {
  bool sb = argc > 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    kvc::X64Insn in;
    if (!kvc::x64_encode(line, sb, in)) { std::puts("-"); continue; }
    std::string s;
    char buf[64];
    for (int i = 0; i < in.len; ++i) { std::snprintf(buf, sizeof buf, "%02x", in.bytes[i]); s += buf; }
    std::snprintf(buf, sizeof buf, " %d", in.relaxable ? 1 : 0); s += buf;
    for (int i = 0; i < in.nrefs; ++i) {
      const kvc::X64Ref& r = in.refs[i];
      std::snprintf(buf, sizeof buf, " %d:%d:%d:%d:%lld:", r.at, r.size, r.pc_rel, r.call,
                    (long long)r.addend);
      s += buf;
      s += std::string(r.sym);
    }
    std::puts(s.c_str());
  }
}
"""

def collect(files):
    lines = collections.Counter()
    for f in files:
        inmac = 0
        for s in uncommented(open(f, errors="replace")):
            s = without_labels(s)
            if not s:
                continue
            if s.startswith(".macro"):
                inmac += 1
                continue
            if s.startswith(".endm"):
                inmac -= 1
                continue
            if inmac or s[0] in "#._" or s.startswith("//"):
                continue
            lines[s] += 1
    return lines


def encode(exe, lines, short):
    res = []
    for ln in run_driver([exe] + (["s"] if short else []), lines):
        if ln is None:
            res.append(None)
            continue
        parts = ln.split(" ")
        refs = []
        for r in parts[2:]:
            at, size, pc, call, add, sym = r.split(":", 5)
            refs.append((int(at), int(size), pc == "1", call == "1", int(add), sym))
        res.append((bytes.fromhex(parts[0]), parts[1] == "1", refs))
    return res


def assemble(tmp, body):
    """Assembles body (lines with labels X0..Xn-1 and an end label XE); returns the
    .text bytes, each label's offset and the relocations by offset."""
    s = os.path.join(tmp, "a.s")
    o = os.path.join(tmp, "a.o")
    with open(s, "w") as f:
        f.write(body)
    r = subprocess.run(["as", s, "-o", o], capture_output=True, text=True)
    if r.returncode != 0:
        return None, r.stderr
    text = text_bytes("objcopy", o)
    syms = symbols("readelf", o, r"[XT](\d+|E)")
    relocs = relocations("readelf", o, "R_X86_64")
    return (text, syms, relocs), None


RTYPE = {(4, True, True): "R_X86_64_PLT32", (4, True, False): "R_X86_64_PC32",
         (1, True, False): "R_X86_64_PC8", (4, False, False): "R_X86_64_32S",
         (8, False, False): "R_X86_64_64"}


def compare(lines, enc, asm):
    text, syms, relocs = asm
    offs = sorted(relocs)
    bad = []
    for i, (ln, e) in enumerate(zip(lines, enc)):
        if e is None:
            continue
        a = syms["X%d" % i]
        b = syms["X%d" % (i + 1)] if i + 1 < len(lines) else syms["XE"]
        want = bytearray(text[a:b])
        got_b, _, refs = e
        got = bytearray(got_b)
        k = bisect.bisect_left(offs, a)
        want_refs = []
        while k < len(offs) and offs[k] < b:
            want_refs.append((offs[k] - a, relocs[offs[k]]))
            k += 1
        got_refs = sorted((r[0], (RTYPE.get((r[1], r[2], r[3]), "?"), r[5], r[4])) for r in refs)
        if got != want or got_refs != want_refs:
            bad.append((ln, got.hex(), want.hex(), got_refs, want_refs))
    return bad


def check_long(tmp, exe, lines):
    """Returns the encodings and the mismatches; a line `as` rejects is a
    mismatch when the encoder accepted it, and is left out of the file."""
    enc = encode(exe, lines, False)
    rejected = []
    while True:
        body = ["\t.text"]
        for i, ln in enumerate(lines):
            body.append("X%d:" % i)
            body.append("\t" + ln)
        body.append("XE:")
        asm, err = assemble(tmp, "\n".join(body) + "\n")
        if asm is not None:
            break
        # Line 2k+3 of the file is line k.
        bad_k = sorted({(int(n) - 3) // 2 for n in re.findall(r"a\.s:(\d+): Error", err)})
        if not bad_k:
            sys.exit("as failed:\n" + err[:3000])
        drop = set(bad_k)
        rejected += [(lines[k], enc[k]) for k in bad_k]
        lines = [ln for k, ln in enumerate(lines) if k not in drop]
        enc = [e for k, e in enumerate(enc) if k not in drop]
    bad = compare(lines, enc, asm)
    bad += [(ln, e[0].hex(), "(as rejects it)", e[2], []) for ln, e in rejected if e is not None]
    return lines, enc, bad, [ln for ln, _ in rejected]


def check_short(tmp, exe, lines):
    """The rel8 forms: each branch of the lines to a label just after it."""
    mnems = sorted({m.group(1) for m in (re.match(r"^(j[a-z]+)\s+[A-Za-z_.]\S*$", ln)
                                          for ln in lines) if m})
    cases = [m + " T%d" % i for i, m in enumerate(mnems)]
    enc = encode(exe, cases, True)
    body = ["\t.text"]
    for i, c in enumerate(cases):
        body.append("X%d:" % i)
        body.append("\t" + c)
        body.append("T%d:" % i)
    body.append("XE:")
    asm, err = assemble(tmp, "\n".join(body) + "\n")
    if asm is None:
        sys.exit("as failed:\n" + err[:3000])
    text, syms, relocs = asm
    bad = []
    for i, (c, e) in enumerate(zip(cases, enc)):
        if e is None:
            bad.append((c, "refused", "", [], []))
            continue
        a = syms["X%d" % i]
        want = bytearray(text[a:syms["T%d" % i]])
        got, relax, refs = e
        got = bytearray(got)
        ok = relax and len(refs) == 1 and refs[0][1] == 1 and refs[0][4] == -1
        if ok:
            # The assembler resolved the label: the field holds target - end = 0.
            ok = got == want and want[refs[0][0]] == 0
        if not ok:
            bad.append((c, got.hex(), want.hex(), refs, []))
    return len(cases), bad


def main():
    args = sys.argv[1:]
    show = 40
    if "--show" in args:
        k = args.index("--show")
        show = int(args[k + 1])
        del args[k:k + 2]
    counts = collect(args)
    lines = [ln for ln, _ in counts.most_common()]
    with tempfile.TemporaryDirectory() as tmp:
        exe = build_driver(tmp, DRIVER, "src/link/x64enc.cpp")
        lines, enc, bad, rejected = check_long(tmp, exe, lines)
        nshort, bad_short = check_short(tmp, exe, lines)
    refused = [ln for ln, e in zip(lines, enc) if e is None]
    if rejected:
        print("lines as rejects: %d" % len(rejected))
    acc = len(lines) - len(refused)
    print("distinct lines %d (%d in all): accepted %d, refused %d (%d occurrences), mismatched %d"
          % (len(lines), sum(counts[ln] for ln in lines), acc, len(refused),
             sum(counts[ln] for ln in refused), len(bad)))
    print("short branch forms checked %d, mismatched %d" % (nshort, len(bad_short)))
    for ln in refused[:show]:
        print("refused %6d  %s" % (counts[ln], ln))
    for b in (bad + bad_short)[:show]:
        print("MISMATCH %s\n   got  %s %s\n   as   %s %s" % (b[0], b[1], b[3], b[2], b[4]))
    sys.exit(1 if bad or bad_short else 0)


if __name__ == "__main__":
    main()
