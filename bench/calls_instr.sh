#!/usr/bin/env bash
# Instruction counts of a kernel of bench/kernels/ (calls unless named):
# builds its Kivo program with kvc at the default level and its C twin with
# gcc -O2, runs both once under valgrind's callgrind and prints the number
# of instructions each executed and their ratio (below 1 is fewer than
# gcc). Instruction counts do not move with the machine's load, so they
# show a change of the generated code that CPU times on a shared machine
# hide. Both executables must print the same line. A benchmark, not a test.
# A KERNEL ending in .kv is that file, beside its C twin of the same name.
#
#   bench/calls_instr.sh [KVC] [KERNEL]       bench/calls_instr.sh build/bin/kvc calls
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kvc=${1:-$here/../build/bin/kvc}
name=${2:-calls}
cc=${CC:-gcc}
src=$here/kernels/$name
case $name in *.kv) src=${name%.kv}; name=$(basename "$src") ;; esac
command -v valgrind >/dev/null || { echo "calls_instr.sh: valgrind is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-instr-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$kvc" "$src.kv" -o "$work/k"
"$cc" -O2 -ffp-contract=off "$src.c" -o "$work/c" -lm

# The instructions one run of $1 executes; its output goes to $2.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$1" >"$2" 2>"$work/vg.err" ||
    { cat "$work/vg.err" >&2; exit 1; }
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/vg.err"
}
ik=$(count "$work/k" "$work/k.out")
ic=$(count "$work/c" "$work/c.out")
cmp -s "$work/k.out" "$work/c.out" || { echo "calls_instr.sh: $name: the two programs print different lines" >&2; exit 1; }
awk -v n="$name" -v k="$ik" -v c="$ic" 'BEGIN {
  printf "%-10s %16s %16s %8s\n", "kernel", "kvc", "gcc -O2", "ratio"
  printf "%-10s %16.0f %16.0f %7.2fx\n", n, k, c, k / c
}'
