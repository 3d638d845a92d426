#!/usr/bin/env python3
"""Unpins the count lines of the .cases tables.

    scripts/unpin_counts.py [--dry-run] [TABLE ...]

--parse-only and --check-only end with a count line such as
"15 declarations, 137 nodes checked", whose numbers change whenever the
parser makes a node more or less. Only the tables of the count lines
themselves (KEEP below) state the numbers; everywhere else the case is
about the status and the diagnostics, and the script rewrites each count
line of an exact output section to "{n} declarations, {n} nodes checked"
("{n}" matches any number there, see tests/run_cases.py). Regex ("~") and
unchecked ("*") sections, and files, are left alone.

Without TABLE arguments every .cases file under tests/cases is rewritten.
Prints each table it changes with the number of lines, then a summary;
running it again changes nothing.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = os.path.join(ROOT, "tests", "cases")

# The tables whose purpose is the count line: their numbers stay.
KEEP = {"parse/counts.cases", "check/counts.cases"}

COUNT = re.compile(r"[0-9]+ declarations, [0-9]+ nodes (checked|parsed)")


def unpin(lines):
    """The lines with the count lines of exact output sections unpinned, and
    how many changed."""
    out, changed, exact = [], 0, False
    for ln in lines:
        if ln.startswith("=== "):
            exact = False
        elif ln.startswith("--- "):
            words = ln[4:].split()
            exact = len(words) == 1 and words[0] in ("stdout", "stderr")
        elif exact and COUNT.fullmatch(ln):
            ln = "{n} declarations, {n} nodes " + COUNT.fullmatch(ln).group(1)
            changed += 1
        out.append(ln)
    return out, changed


def tables(args):
    if args:
        return [os.path.abspath(a) for a in args]
    found = []
    for d, _, names in os.walk(CASES):
        found += [os.path.join(d, n) for n in names if n.endswith(".cases")]
    return sorted(found)


def main():
    ap = argparse.ArgumentParser(description="Unpins the count lines of the .cases tables.")
    ap.add_argument("--dry-run", action="store_true", help="say what would change, change nothing")
    ap.add_argument("tables", nargs="*")
    args = ap.parse_args()
    total = files = 0
    for path in tables(args.tables):
        rel = os.path.relpath(path, CASES)
        if rel in KEEP:
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines, changed = unpin(text.split("\n"))
        if not changed:
            continue
        if not args.dry_run:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
        print(f"{rel}: {changed} line{'s' if changed != 1 else ''}")
        total += changed
        files += 1
    print(f"{total} count lines unpinned in {files} tables" + (" (dry run)" if args.dry_run else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
