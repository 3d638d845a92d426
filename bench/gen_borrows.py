#!/usr/bin/env python3
"""Writes a Kivo program that stresses the checker's loans to standard
output, one of three shapes of size N, each accepted by `kvc p.kv
--check-only`:

  nest N      N while loops nested in each other, the innermost taking a
              reference into an array for a variable declared before them
              all (a loan that outlives every loop of the nest);
  same N      N references to one array, each held by a local of its own;
  distinct N  N arrays, each borrowed by a local of its own.

  gen_borrows.py SHAPE N"""
import sys


def nest(n):
    out = ["fn main() -> i32 {", "  let xs = [1, 2, 3];", "  var r = &xs[1];"]
    for d in range(n):
        pad = "  " * (d + 1)
        out += [f"{pad}var k{d} = 0;", f"{pad}while (k{d} < 2) {{", f"{pad}  k{d} += 1;"]
    out.append("  " * (n + 1) + "r = &xs[0];")
    for d in reversed(range(n)):
        out.append("  " * (d + 1) + "}")
    out += ['  println("\\(*r)");', "  return 0;", "}"]
    return out


def same(n):
    out = ["fn main() -> i32 {", "  let xs = [1, 2, 3];"]
    out += [f"  let r_{i} = &xs;" for i in range(n)]
    out += ["  return 0;", "}"]
    return out


def distinct(n):
    out = ["fn main() -> i32 {"]
    for i in range(n):
        out += [f"  let x_{i} = [{i}];", f"  let r_{i} = &x_{i};"]
    out += ["  return 0;", "}"]
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("nest", "same", "distinct"):
        sys.exit("usage: gen_borrows.py nest|same|distinct N")
    shape = {"nest": nest, "same": same, "distinct": distinct}[sys.argv[1]]
    print("\n".join(shape(int(sys.argv[2]))))


main()
