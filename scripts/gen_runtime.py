#!/usr/bin/env python3
"""Builds one installed runtime assembly file from clang's output for x64
and arm64.

  gen_runtime.py OUT DEF NAME X64.s ARM64.s [--first] [--last] [--defined-x64 F...]

The output holds the x64 text and the arm64 text under the assembler
conditional KPL_ARCH_X64 that the macro files set. Local labels get a
prefix of their own (several generated files are joined into one assembly
text). On x64, every runtime routine listed in DEF (the runtime-call
list) is renamed "__c_" + name in the C text and reached through a shim
under its own name that moves C's results (rax, rdx) into the compiled
code's result registers (rdi, rsi) and aligns the stack. On arm64 the two
conventions coincide and no shim is made. --first opens the code with the
label rt_code_start; --last closes it with rt_code_end. --defined-x64
names the other x64 files whose routines are renamed too (calls between
files), except the operating-system layer's ("sys_"), which other files
call through their shims.
"""
import re
import sys

DROP = re.compile(r'^\s*\.(file|ident|addrsig|addrsig_sym|section\s+"?\.note\.GNU-stack|cfi_\w+)\b')
LABEL_NOTE = re.compile(r'^([\w.$]+:)\s+(//|#).*$')
LOCAL = re.compile(r'(?<![\w.$])\.L(?=[\w.$])')
GLOBL = re.compile(r'^\s*\.globl\s+([\w.$]+)')


def read_def(path):
    routines, data = [], []
    for ln in open(path):
        m = re.match(r'^(RT|RTD|RTX)\((\w+)\)', ln)
        if m:
            (data if m.group(1) == 'RTD' else routines).append(m.group(2))
    return routines, data


def clean(text, tag):
    out = []
    for ln in text.split('\n'):
        if DROP.match(ln):
            continue
        # A label stands alone on its line ("name:"), as the driver's
        # checks of operating-system layers read it.
        ln = LABEL_NOTE.sub(r'\1', ln)
        out.append(LOCAL.sub('.L' + tag + '_', ln))
    return out


LABEL = re.compile(r'^([A-Za-z_][\w.$]*):')
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')


def outside_strings(pat, repl, line):
    """Substitutes only outside string literals: a message such as
    "rt_alloc (locked)" keeps its text when the routine is renamed."""
    if '"' not in line:
        return pat.sub(repl, line)
    out, at = [], 0
    for m in STRING.finditer(line):
        out.append(pat.sub(repl, line[at:m.start()]))
        out.append(m.group(0))
        at = m.end()
    out.append(pat.sub(repl, line[at:]))
    return ''.join(out)


WEAK = re.compile(r'^\s*\.weak\s+([\w.$]+)')


def file_local(lines, tag):
    """Gives the file's own symbols (labels that are neither global nor
    weak) a prefix of the file, so that files joined into one assembly
    text never define a name twice."""
    labels, public = set(), set()
    for l in lines:
        m = LABEL.match(l)
        if m:
            labels.add(m.group(1))
        m = GLOBL.match(l) or WEAK.match(l)
        if m:
            public.add(m.group(1))
    own = labels - public
    if not own:
        return lines
    pat = re.compile(r'(?<![\w.$])(' + '|'.join(sorted(own, key=len, reverse=True)) + r')(?![\w.$])')
    return [outside_strings(pat, tag + r'.\1', l) for l in lines]


def defined(text):
    return {m.group(1) for m in (GLOBL.match(l) for l in text.split('\n')) if m}


def rename(lines, names):
    if not names:
        return lines
    pat = re.compile(r'(?<![\w.$])(' + '|'.join(sorted(names, key=len, reverse=True)) + r')(?![\w$])')
    return [outside_strings(pat, r'__c_\1', l) for l in lines]


SHIM = """\t.globl {n}
\t.p2align 4
\t.type {n},@function
{n}:
\tpushq %rbp
\tmovq %rsp, %rbp
\tandq $-16, %rsp
\tcallq __c_{n}
\tmovq %rax, %rdi
\tmovq %rdx, %rsi
\tmovq %rbp, %rsp
\tpopq %rbp
\tretq
\t.size {n}, .-{n}"""


def main():
    a = sys.argv[1:]
    out, defp, name, x64p, armp = a[:5]
    rest = a[5:]
    first = '--first' in rest
    last = '--last' in rest
    others = []
    if '--defined-x64' in rest:
        others = rest[rest.index('--defined-x64') + 1:]
        others = [o for o in others if not o.startswith('--')]
    routines, _ = read_def(defp)
    x64 = open(x64p).read()
    arm = open(armp).read()
    mine = defined(x64)
    every = set(mine)
    for o in others:
        every |= defined(open(o).read())
    # A call into another file reaches an operating-system-layer routine
    # ("sys_") through its shim, under the name that a confined program's
    # monitor table lists; the shim keeps C's result registers, so a C
    # caller is served as well.
    shimmed = [r for r in routines if r in mine or (r in every and not r.startswith('sys_'))]
    tag = 'kv' + re.sub(r'\W', '_', name)
    lines = ['# ' + name + ': generated from the runtime\'s C sources; do not edit.',
             '# One text for both instruction sets: KPL_ARCH_X64 (kpl/<arch>.inc) selects.']
    lines.append('\t.text')
    if first:
        lines += ['\t.globl rt_code_start', 'rt_code_start:']
    lines.append('.if KPL_ARCH_X64')
    lines += file_local(rename(clean(x64, tag), shimmed), tag)
    lines.append('\t.text')
    for r in routines:
        if r in mine:
            lines.append(SHIM.format(n=r))
    lines.append('.else')
    lines += file_local(clean(arm, tag), tag)
    lines.append('.endif')
    lines.append('\t.text')
    if last:
        lines += ['\t.p2align 4', '\t.globl rt_code_end', 'rt_code_end:']
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


main()
