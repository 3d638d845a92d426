#!/usr/bin/env python3
"""Writes an installation's rt/digests: a line "<sha256> <size> <mtime in ns>
<name>" for every file under its rt/, kpl/ and std/ folders (names relative
to the installation, in name order). A build reads a file's digest for its
provenance record from here while the file's size and time are still the
listed ones, instead of digesting the runtime's megabytes again.

    scripts/rt_digests.py INSTALLATION
"""
import hashlib
import os
import sys


def main():
    home = sys.argv[1]
    out = os.path.join(home, "rt", "digests")
    rows = []
    for top in ("rt", "kpl", "std"):
        for d, dirs, files in os.walk(os.path.join(home, top)):
            dirs.sort()
            for f in sorted(files):
                path = os.path.join(d, f)
                if path == out or not os.path.isfile(path):
                    continue
                with open(path, "rb") as fh:
                    digest = hashlib.sha256(fh.read()).hexdigest()
                st = os.stat(path)
                rows.append("%s %d %d %s\n" % (digest, st.st_size, st.st_mtime_ns,
                                               os.path.relpath(path, home).replace(os.sep, "/")))
    rows.sort(key=lambda r: r.split(" ", 3)[3])
    text = "".join(rows)
    old = None
    if os.path.exists(out):
        with open(out) as fh:
            old = fh.read()
    if old != text:
        tmp = out + ".tmp"
        with open(tmp, "w") as fh:
            fh.write(text)
        os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
