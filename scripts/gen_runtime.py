#!/usr/bin/env python3
"""Builds one installed runtime assembly file from clang's output for each
operating system and instruction set it serves.

  gen_runtime.py OUT DEF NAME [--linux X64.s ARM64.s] [--macos X64.s ARM64.s]
                 [--windows X64.s ARM64.s] [--none ARM64.s] [--first] [--last] [--layer]
                 [--defined-linux F...] [--defined-macos F...] [--defined-windows F...]

The output holds one text per system and instruction set under assembler
conditionals: KPL_OS_MACOS (defined by the macOS macro files only) selects
the macOS texts, KPL_ARCH_X64 (kpl/<arch>.inc) the instruction set. A file
made for one system alone has no system conditional; bare metal (--none)
has one instruction set, arm64, and its text is ELF text as Linux's is.
Windows texts (KPL_OS_WINDOWS, kpl/os_windows_<arch>.inc) are clang's ELF
output made COFF text: the ELF-only directives dropped, the read-only
sections named .rdata, file-local common blocks made .lcomm, calls made
without "@PLT".

Every text is cleaned the same way: comments and the directives that only
one object format or one tool understands are dropped, and local labels get
a prefix of the file (several generated files are joined into one assembly
text). On x64, every runtime routine listed in DEF (the runtime-call list)
is renamed "__c_" + name in the C text and reached through a shim under its
own name that moves C's results (rax, rdx) into the compiled code's result
registers (rdi, rsi) and aligns the stack. On arm64 the two conventions
coincide and no shim is made. --first opens the code with the label
rt_code_start; --last closes it with rt_code_end. --defined-linux and
--defined-macos name the other files of the same system whose routines are
renamed too (calls between files), except the operating-system layer's
("sys_"), which other files call through their shims.

macOS texts are Mach-O: C symbols carry a leading "_" there, which the
runtime's own symbols lose (compiled code names them as on every system);
the C library's keep it, and so do the names a C host calls (main, kv_*,
kvh_*). --layer marks the operating-system layer: its code is written after
lines that are exactly "    .text" (a confined build moves it into the
monitor's section), and on macOS x64 every one of its routines gets a shim,
so that the monitor's compiled code can call any of them; the other files'
C code calls a layer routine through a small routine that takes the result
from rdi, which both the shim and a monitor routine set.
"""
import argparse
import re

DROP = re.compile(r'^\s*\.(file|ident|addrsig|addrsig_sym|section\s+"?\.note\.GNU-stack|cfi_\w+'
                  r'|build_version|macosx_version_min|subsections_via_symbols|loh|data_region'
                  r'|end_data_region)\b')
LOCAL_ELF = re.compile(r'(?<![\w.$])\.L(?=[\w.$])')
GLOBL = re.compile(r'^\s*\.globl\s+([\w.$]+)')
WEAK = re.compile(r'^\s*\.weak(?:_reference|_definition)?\s+([\w.$]+)')
LABEL = re.compile(r'^([A-Za-z_][\w.$]*):')
ANY_LABEL = re.compile(r'^([A-Za-z_.][\w.$]*):')
ZEROFILL = re.compile(r'^\s*\.zerofill\s+[\w]+,[\w]+,([\w.$]+)')
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')
MACHO_TEXT = re.compile(r'^\s*\.section\s+__TEXT,__text\b.*$')
MACHO_RODATA = re.compile(r'^\s*\.section\s+__TEXT,__(const|cstring|literal\d+)\b.*$')
COFF_DROP = re.compile(r'^\s*\.(type|size|hidden|local|protected|internal)\b')
COFF_RODATA = re.compile(r'^\s*\.section\s+\.(rodata|data\.rel\.ro)\b.*$')
COFF_COMM = re.compile(r'^\s*\.comm\s+')

# Symbols the runtime's C code names that are not C: the compiled program's
# entry and the labels this script writes around the runtime's code.
NOT_C = {'kivo_main', 'rt_code_start', 'rt_code_end'}
# Names a C caller (the system's start-up, an embedding host) links to.
C_VISIBLE = re.compile(r'^(main|kvh?_\w+)$')
# Layer routines written in assembly: a shim would put a frame of its own
# between the caller and a routine that switches stacks.
NO_SHIM = {'sys_ctx_switch'}


def split_strings(line):
    """The line's pieces: (text, is_string) in order."""
    out, at = [], 0
    for m in STRING.finditer(line):
        out.append((line[at:m.start()], False))
        out.append((m.group(0), True))
        at = m.end()
    out.append((line[at:], False))
    return out


def outside_strings(pat, repl, line):
    """Substitutes only outside string literals: a message such as
    "rt_alloc (locked)" keeps its text when the routine is renamed."""
    if '"' not in line:
        return pat.sub(repl, line)
    return ''.join(t if s else pat.sub(repl, t) for t, s in split_strings(line))


def strip_comment(line, marker):
    """The line without its comment (the marker outside strings, to the end)."""
    out = []
    for t, s in split_strings(line):
        if not s and marker in t:
            out.append(t[:t.index(marker)])
            break
        out.append(t)
    return ''.join(out).rstrip()


def comment_marker(os_name, arch):
    if arch == 'x64':
        return '#'
    return ';' if os_name == 'macos' else '//'


def clean(text, tag, os_name, arch, layer):
    marker = comment_marker(os_name, arch)
    text_line = '    .text' if layer else '\t.text'
    out = []
    for ln in text.split('\n'):
        if DROP.match(ln):
            continue
        ln = strip_comment(ln, marker)
        if not ln.strip():
            continue
        if os_name == 'windows':
            if COFF_DROP.match(ln):
                continue
            if COFF_RODATA.match(ln):
                ln = '\t.section .rdata,"dr"'
            # Every common block clang writes is file-local (-fno-common
            # keeps the others in .bss).
            ln = COFF_COMM.sub('\t.lcomm\t', ln)
            ln = ln.replace('@PLT', '')
        if os_name == 'macos' and MACHO_TEXT.match(ln):
            ln = text_line
        elif os_name == 'macos' and MACHO_RODATA.match(ln):
            # Read-only data leaves __TEXT, an executable segment, whose
            # every section a confined build's validator reads as code.
            ln = '\t.section __DATA,__const'
        elif layer and ln.strip() == '.text':
            ln = text_line
        # A label stands alone on its line ("name:"), as the driver's
        # checks of operating-system layers read it.
        m = LABEL.match(ln)
        if m and ln.strip() != m.group(0):
            out.append(m.group(0))
            ln = '\t' + ln[len(m.group(0)):].strip()
        out.append(ln)
    if os_name == 'macos':
        return macho_locals(out, tag)
    return [LOCAL_ELF.sub('.L' + tag + '_', ln) for ln in out]


def macho_locals(lines, tag):
    """Mach-O's assembler-local ("L") and linker-private ("l") labels of the
    file get the file's tag after their first letter, which keeps their
    kind."""
    names = {m.group(1) for m in (LABEL.match(l) for l in lines) if m and m.group(1)[0] in 'Ll'}
    if not names:
        return lines
    pat = re.compile(r'(?<![\w.$])(' + '|'.join(map(re.escape, sorted(names, key=len, reverse=True))) +
                     r')(?![\w.$])')
    return [outside_strings(pat, lambda m: m.group(1)[0] + tag + '_' + m.group(1)[1:], l) for l in lines]


def file_local(lines, tag):
    """Gives the file's own symbols (labels that are neither global nor
    weak, and Mach-O zero-filled data) a prefix of the file, so that files
    joined into one assembly text never define a name twice."""
    labels, public = set(), set()
    for l in lines:
        m = LABEL.match(l) or ZEROFILL.match(l)
        if m and m.group(1)[0] not in 'Ll':
            labels.add(m.group(1))
        m = GLOBL.match(l) or WEAK.match(l)
        if m:
            public.add(m.group(1))
    own = labels - public
    if not own:
        return lines
    pat = re.compile(r'(?<![\w.$])(' + '|'.join(map(re.escape, sorted(own, key=len, reverse=True))) +
                     r')(?![\w.$])')
    return [outside_strings(pat, tag + r'.\1', l) for l in lines]


def labels_of(lines):
    return {m.group(1) for m in (LABEL.match(l) for l in lines) if m}


def indent_labels(lines, keep):
    """Indents every label definition but those kept. The driver's Mach-O
    pass declares each label at a line start an alternate entry of its
    section, without regard to the conditionals around it: a label that the
    texts of the other system or of the other instruction set do not define
    would be a symbol the object never defines."""
    out = []
    for l in lines:
        m = ANY_LABEL.match(l)
        out.append('\t' + l if m and m.group(1) not in keep else l)
    return out


def c_name(sym, os_name):
    """The C name of an assembly symbol: Mach-O's leading "_" removed."""
    if os_name == 'macos' and sym.startswith('_'):
        return sym[1:]
    return sym


def defined(text, os_name):
    """The C names of the text's global symbols."""
    return {c_name(m.group(1), os_name) for m in (GLOBL.match(l) for l in text.split('\n')) if m}


def runtime_names(lines, names):
    """Mach-O: "_" + name becomes name for every runtime symbol."""
    names = {n for n in names if not C_VISIBLE.match(n)}
    if not names:
        return lines
    pat = re.compile(r'(?<![\w.$])_(' + '|'.join(map(re.escape, sorted(names, key=len, reverse=True))) +
                     r')(?![\w.$])')
    return [outside_strings(pat, r'\1', l) for l in lines]


def rename(lines, names, prefix):
    if not names:
        return lines
    pat = re.compile(r'(?<![\w.$])(' + '|'.join(map(re.escape, sorted(names, key=len, reverse=True))) +
                     r')(?![\w$])')
    return [outside_strings(pat, prefix + r'\1', l) for l in lines]


SHIM_HEAD = {'linux': "\t.globl {n}\n\t.p2align 4\n\t.type {n},@function\n{n}:",
             'macos': "\t.globl {n}\n\t.p2align 4, 0x90\n{n}:",
             'windows': "\t.globl {n}\n\t.p2align 4\n{n}:"}
SHIM_BODY = """\tpushq %rbp
\tmovq %rsp, %rbp
\tandq $-16, %rsp
\tcallq __c_{n}
\tmovq %rax, %rdi
\tmovq %rdx, %rsi
\tmovq %rbp, %rsp
\tpopq %rbp
\tretq"""
SHIM_TAIL = {'linux': "\t.size {n}, .-{n}", 'macos': None, 'windows': None}

# macOS x64: how the C code of the other files calls a layer routine. The
# result comes from rdi: a shim sets it (and rax), a monitor routine of a
# confined build sets rdi alone.
C_SIDE = """\t.p2align 4, 0x90
{tag}.{n}:
\tpushq %rbp
\tmovq %rsp, %rbp
\tcallq {n}
\tmovq %rdi, %rax
\tpopq %rbp
\tretq"""


def shim(n, os_name):
    text = SHIM_HEAD[os_name].format(n=n) + '\n' + SHIM_BODY.format(n=n)
    if SHIM_TAIL[os_name]:
        text += '\n' + SHIM_TAIL[os_name].format(n=n)
    return text.split('\n')


def one_text(path, os_name, arch, tag, opts, routines, others):
    text = open(path).read()
    lines = clean(text, tag, os_name, arch, opts.layer)
    mine = defined(text, os_name)
    every = set(mine)
    for o in others:
        every |= defined(open(o).read(), os_name)
    if os_name == 'macos':
        lines = runtime_names(lines, every | NOT_C)
    out = []
    text_line = '    .text' if opts.layer else '\t.text'
    if arch == 'x64':
        # A call into another file reaches an operating-system-layer routine
        # ("sys_") through its shim, under the name that a confined
        # program's monitor table lists; the shim keeps C's result
        # registers, so a C caller is served as well.
        shimmed = [r for r in routines if r in mine or (r in every and not r.startswith('sys_'))]
        if os_name == 'macos' and opts.layer:
            shimmed += sorted(n for n in mine if n.startswith('sys_') and n not in routines
                              and n not in NO_SHIM)
        lines = rename(lines, shimmed, '__c_')
        layer_calls = []
        if os_name == 'macos' and not opts.layer:
            layer_calls = sorted(n for n in every - mine if n.startswith('sys_'))
            lines = rename(lines, layer_calls, tag + '.')
        out += file_local(lines, tag)
        out.append(text_line)
        for r in shimmed:
            if r in mine:
                out += shim(r, os_name)
        for n in layer_calls:
            out += C_SIDE.format(n=n, tag=tag).split('\n')
    else:
        out += file_local(lines, tag)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('defs')
    ap.add_argument('name')
    ap.add_argument('--linux', nargs=2)
    ap.add_argument('--macos', nargs=2)
    ap.add_argument('--windows', nargs=2)
    ap.add_argument('--none')
    ap.add_argument('--first', action='store_true')
    ap.add_argument('--last', action='store_true')
    ap.add_argument('--layer', action='store_true')
    ap.add_argument('--defined-linux', nargs='*', default=[])
    ap.add_argument('--defined-macos', nargs='*', default=[])
    ap.add_argument('--defined-windows', nargs='*', default=[])
    opts = ap.parse_args()

    routines = []
    for ln in open(opts.defs):
        m = re.match(r'^(RT|RTX)\((\w+)\)', ln)
        if m:
            routines.append(m.group(2))
    tag = 'kv' + re.sub(r'\W', '_', opts.name)

    def system(os_name, pair, others):
        x64 = one_text(pair[0], os_name, 'x64', tag, opts, routines, others)
        arm = one_text(pair[1], os_name, 'arm64', tag, opts, routines, others)
        keep = labels_of(x64) & labels_of(arm) if os_name == 'macos' else set()
        return ['.if KPL_ARCH_X64'] + indent_labels(x64, keep) + ['.else'] + \
            indent_labels(arm, keep) + ['.endif']

    lines = ['# ' + opts.name + ': generated from the runtime\'s C sources; do not edit.',
             '# One text per system and instruction set: KPL_OS_MACOS (kpl/os_macos_<arch>.inc)',
             '# and KPL_ARCH_X64 (kpl/<arch>.inc) select.']
    lines.append('\t.text')
    if opts.first:
        lines += ['\t.globl rt_code_start', 'rt_code_start:']
    if opts.linux and opts.macos and opts.windows:
        lines.append('.ifdef KPL_OS_MACOS')
        lines += system('macos', opts.macos, opts.defined_macos)
        lines.append('.else')
        lines.append('.ifdef KPL_OS_WINDOWS')
        lines += system('windows', opts.windows, opts.defined_windows)
        lines.append('.else')
        lines += system('linux', opts.linux, opts.defined_linux)
        lines.append('.endif')
        lines.append('.endif')
    elif opts.linux and opts.macos:
        lines.append('.ifdef KPL_OS_MACOS')
        lines += system('macos', opts.macos, opts.defined_macos)
        lines.append('.else')
        lines += system('linux', opts.linux, opts.defined_linux)
        lines.append('.endif')
    elif opts.windows:
        lines += system('windows', opts.windows, opts.defined_windows)
    elif opts.macos:
        lines += system('macos', opts.macos, opts.defined_macos)
    elif opts.none:
        lines += one_text(opts.none, 'linux', 'arm64', tag, opts, routines, [])
    else:
        lines += system('linux', opts.linux, opts.defined_linux)
    lines.append('\t.text')
    if opts.last:
        lines += ['\t.p2align 4', '\t.globl rt_code_end', 'rt_code_end:']
    with open(opts.out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


main()
