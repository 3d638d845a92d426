"""Shared pieces of the encoder checks (scripts/x64enc_check.py and
scripts/a64enc_check.py): reading the lines of an assembler text without
their comments and labels, building and running the driver that encodes
the lines of its standard input, and reading an object's code, symbols
and relocations back through objcopy and readelf."""
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LABEL = re.compile(r"^[A-Za-z_.$][A-Za-z0-9_.$]*:\s*")


def uncommented(lines):
    """Each line stripped, with the /* ... */ comments taken off (a line
    wholly inside one is left out)."""
    incom = False
    for ln in lines:
        s = ln.strip()
        if incom:
            if "*/" not in s:
                continue
            incom = False
            s = s.split("*/", 1)[1].strip()
        if s.startswith("/*"):
            if "*/" not in s:
                incom = True
                continue
            s = s.split("*/", 1)[1].strip()
        yield s


def without_labels(s):
    """The line with the labels that open it taken off."""
    while True:
        m = LABEL.match(s)
        if not m:
            return s
        s = s[m.end():]


def build_driver(tmp, driver, encoder):
    """Compiles the driver's source with the encoder (a file under src/)
    into tmp; returns the executable."""
    src = os.path.join(tmp, "drv.cpp")
    exe = os.path.join(tmp, "drv")
    with open(src, "w") as f:
        f.write(driver)
    subprocess.check_call(["g++", "-std=c++20", "-O2", "-I", os.path.join(ROOT, "src"), src,
                           os.path.join(ROOT, encoder), "-o", exe])
    return exe


def run_driver(args, lines):
    """The driver's answer to each line (args runs it, the lines go to its
    standard input): its output line, or None where it wrote "-" for a
    line the encoder refuses."""
    out = subprocess.run(args, input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split("\n")
    return [None if ln == "-" else ln for ln in out[:len(lines)]]


def text_bytes(objcopy, o):
    """The bytes of object o's .text."""
    return subprocess.run([objcopy, "-O", "binary", "--only-section=.text", o, "/dev/stdout"],
                          capture_output=True, check=True).stdout


def symbols(readelf, o, name):
    """The values of o's symbols whose names match the pattern name."""
    syms = {}
    for ln in subprocess.run([readelf, "-sW", o], capture_output=True, text=True, check=True).stdout.splitlines():
        w = ln.split()
        if len(w) >= 8 and re.fullmatch(name, w[7]):
            syms[w[7]] = int(w[1], 16)
    return syms


def relocations(readelf, o, prefix):
    """o's relocations whose types start with prefix, by offset: (type,
    symbol, addend)."""
    relocs = {}
    for ln in subprocess.run([readelf, "-rW", o], capture_output=True, text=True, check=True).stdout.splitlines():
        w = ln.split()
        if len(w) >= 5 and re.fullmatch(r"[0-9a-f]{16}", w[0]) and w[2].startswith(prefix):
            m = re.match(r"(\S+) \+ ([0-9a-f]+)|(\S+) - ([0-9a-f]+)", " ".join(w[4:]))
            if m.group(1):
                sym, add = m.group(1), int(m.group(2), 16)
            else:
                sym, add = m.group(3), -int(m.group(4), 16)
            relocs[int(w[0], 16)] = (w[2], sym, add)
    return relocs
