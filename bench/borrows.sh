#!/usr/bin/env bash
# Checker benchmark of loops and loans: for each shape that
# bench/gen_borrows.py writes (loops nested N deep around a loan that
# outlives them all; N references to one array; N arrays borrowed once
# each), and for increasing N, the wall seconds of `kvc p.kv --check-only`
# and the ratio to the size before. Time that grows with N, not with 2^N or
# N^2, is what to look for. A size that takes longer than LIMIT seconds (60
# unless set) ends its shape's rows. A benchmark, not a test.
#
#   bench/borrows.sh [KVC]              LIMIT=20 bench/borrows.sh build/bin/kvc
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kvc=${1:-$here/../build/bin/kvc}
limit=${LIMIT:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-borrows.XXXXXX")
trap 'rm -rf "$work"' EXIT

sizes() {
  case $1 in
    nest) echo 8 12 16 20 25 80 320 640 ;;
    *) echo 2500 5000 10000 20000 40000 ;;
  esac
}

printf '%-9s %7s %9s %7s\n' shape n wall_s ratio
for shape in nest same distinct; do
  prev=""
  for n in $(sizes "$shape"); do
    python3 "$here/gen_borrows.py" "$shape" "$n" > "$work/p.kv"
    start=$(date +%s.%N)
    status=0
    timeout "$limit" "$kvc" "$work/p.kv" --check-only > "$work/out" 2>&1 || status=$?
    if [ "$status" -eq 124 ]; then
      printf '%-9s %7s %9s %7s\n' "$shape" "$n" ">$limit" -
      break
    elif [ "$status" -ne 0 ]; then
      echo "borrows.sh: $kvc refuses the $shape program of size $n:" >&2
      head -5 "$work/out" >&2
      exit 1
    fi
    end=$(date +%s.%N)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    ratio=$([ -n "$prev" ] && awk -v a="$prev" -v b="$secs" 'BEGIN { printf "%.1fx", b / (a > 0.001 ? a : 0.001) }' || echo -)
    printf '%-9s %7s %9s %7s\n' "$shape" "$n" "$secs" "$ratio"
    prev=$secs
  done
done
