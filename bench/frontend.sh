#!/usr/bin/env bash
# Front-end benchmark: generates a program of LINES lines (300000 unless
# set) and, for each kvc given (build/bin/kvc when none is), runs the
# token listing (to /dev/null), --parse-only, and a compilation that stops
# after resolution (--check-only, which ends with E0099 once names are
# resolved). For each run it prints the wall and CPU seconds, lines per
# second (of wall time and of CPU time) and peak memory in bytes per
# source line. Several kvc binaries are measured side by side, run after
# run, so they share the machine's load. A benchmark, not a test.
#
#   bench/frontend.sh [KVC...]          LINES=500000 RUNS=3 bench/frontend.sh a/kvc b/kvc
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lines_wanted=${LINES:-300000}
runs=${RUNS:-1}
kvcs=("$@")
[ ${#kvcs[@]} -eq 0 ] && kvcs=("$here/../build/bin/kvc")
[ -x /usr/bin/time ] || { echo "frontend.sh: /usr/bin/time is needed (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
prog="$work/bench.kv"
python3 "$here/gen_program.py" "$lines_wanted" > "$prog"
lines=$(wc -l < "$prog")
bytes=$(wc -c < "$prog")
echo "program: $lines lines, $bytes bytes"
printf '%-10s %-14s %8s %8s %12s %12s %10s\n' kvc mode wall_s cpu_s lines/s lines/cpu_s bytes/line

for run in $(seq "$runs"); do
  for mode in --tokens --parse-only --check-only; do
    i=0
    for kvc in "${kvcs[@]}"; do
      i=$((i + 1))
      /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$kvc" "$prog" "$mode" > /dev/null 2>"$work/err" || true
      read -r wall user sys kib < <(tail -n 1 "$work/time")
      awk -v k="#$i" -v m="$mode" -v w="$wall" -v u="$user" -v s="$sys" -v kib="$kib" -v n="$lines" 'BEGIN {
        c = u + s; if (w <= 0) w = 0.001; if (c <= 0) c = 0.001;
        printf "%-10s %-14s %8.2f %8.2f %12.0f %12.0f %10.0f\n", k, m, w, c, n / w, n / c, kib * 1024 / n }'
    done
  done
done
i=0
for kvc in "${kvcs[@]}"; do i=$((i + 1)); echo "#$i = $kvc"; done
