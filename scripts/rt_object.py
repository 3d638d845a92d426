#!/usr/bin/env python3
"""Assembles the runtime of one target into an object once, when kvc is
built, so that a build assembles only its program and links this object.

    rt_object.py OUT.o WORK.s HOME ASSEMBLER... -- FILE...

The text is the FILEs of HOME joined in the order a build reads them (the
macro files, the operating-system layer, the optional files, the core),
without the lines that open rt_code_end at the core's end: those stay in
the program's own text, so the program's code starts at that label as when
everything is assembled together. WORK.s keeps the joined text."""
import subprocess
import sys

# The end of the core: the label where the program's code begins.
TAIL = "\t.text\n\t.p2align 4\n\t.globl rt_code_end\nrt_code_end:\n"


def main() -> int:
    out, work, home = sys.argv[1:4]
    sep = sys.argv.index("--")
    assembler = sys.argv[4:sep]
    text = "".join(open(f"{home}/{name}", encoding="utf-8").read() for name in sys.argv[sep + 1:])
    if not text.endswith(TAIL):
        print(f"rt_object.py: {sys.argv[-1]} does not end with rt_code_end", file=sys.stderr)
        return 1
    with open(work, "w", encoding="utf-8") as f:
        f.write(text[: -len(TAIL)])
    return subprocess.call(assembler + [work, "-o", out])


if __name__ == "__main__":
    sys.exit(main())
