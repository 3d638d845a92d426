#!/usr/bin/env python3
"""Runs one command (standard output to /dev/null) and prints what it cost.

The first line holds the wall seconds, user and system CPU seconds and the
peak resident memory in KiB. When the command is a kvc compilation given
--mem, every "mem  <phase>: <n> KiB ..." line it writes on standard error
follows as one line "<phase>\t<seconds>\t<KiB>": the seconds are those
between that line's arrival and the previous one's (or the start), so each
is the time of that phase alone, since kvc writes the line as the phase
ends. Other standard error lines are dropped.

    run_timed.py kvc prog.kv --parse-only --mem
"""
import os
import re
import subprocess
import sys
import time

MEM_LINE = re.compile(r"^mem  (.*): (\d+) KiB in ")


def main() -> int:
    start = time.monotonic()
    proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    last = start
    phases = []
    for raw in iter(proc.stderr.readline, b""):
        now = time.monotonic()
        m = MEM_LINE.match(raw.decode("utf-8", "replace"))
        if m:
            phases.append((m.group(1), now - last, int(m.group(2))))
            last = now
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    print(f"{wall:.3f} {usage.ru_utime:.3f} {usage.ru_stime:.3f} {usage.ru_maxrss}")
    for name, secs, kib in phases:
        print(f"{name}\t{secs:.4f}\t{kib}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
