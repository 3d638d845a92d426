#!/usr/bin/env bash
# Front-end benchmark: generates a program of LINES lines (300000 unless
# set; bench/gen_program.py writes one that the checker accepts) and, for
# each kvc given (build/bin/kvc when none is), runs
#
#   --tokens       lexing the program file, its listing to /dev/null;
#   --parse-only   the stop after resolution: every file lexed, parsed and
#                  its names resolved;
#     resolve      the resolution phase alone, inside that run;
#   --check-only   the whole front end through the checker;
#     check        the checking phase alone, inside that run.
#
# The two compilations run with --mem, and a phase's time is the time
# between the --mem line that ends it and the one before (bench/run_timed.py).
# For each run it prints the wall and CPU seconds, lines per second (of wall
# time and of CPU time) and memory in bytes per source line: the peak
# resident memory for a run, what the phase allocated for a phase. Several
# kvc binaries are measured side by side, run after run, so they share the
# machine's load; with RUNS above 1 a last table gives each row's best and
# median over the runs. A benchmark, not a test.
#
#   bench/frontend.sh [KVC...]          LINES=500000 RUNS=3 bench/frontend.sh a/kvc b/kvc
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lines_wanted=${LINES:-300000}
runs=${RUNS:-1}
kvcs=("$@")
[ ${#kvcs[@]} -eq 0 ] && kvcs=("$here/../build/bin/kvc")

work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
prog="$work/bench.kv"
python3 "$here/gen_program.py" "$lines_wanted" > "$prog"
lines=$(wc -l < "$prog")
bytes=$(wc -c < "$prog")
echo "program: $lines lines, $bytes bytes"
# Every kvc must parse the program; one that cannot check it (an older
# kvc, from before the checker) is measured without the --check-only rows.
checks=()
for kvc in "${kvcs[@]}"; do
  "$kvc" "$prog" --parse-only > "$work/out" 2>&1 ||
    { echo "frontend.sh: $kvc does not accept the program:" >&2; head -5 "$work/out" >&2; exit 1; }
  if "$kvc" "$prog" --check-only > "$work/out" 2>&1; then
    checks+=(1)
  else
    checks+=(0)
    echo "#${#checks[@]} does not check the program ($(head -1 "$work/out")): no --check-only rows"
  fi
done
printf '%-4s %-14s %8s %8s %12s %12s %10s %8s\n' kvc mode wall_s cpu_s lines/s lines/cpu_s bytes/line vs_#1

# row LABEL MODE WALL CPU BYTES [WALL_OF_#1]: one line of the table; the
# last column is how many times faster than the first kvc's same row.
row() {
  awk -v k="$1" -v m="$2" -v w="$3" -v c="$4" -v b="$5" -v n="$lines" -v f="${6:-}" 'BEGIN {
    if (w <= 0) w = 0.0001;
    if (c == "-") { cs = "-"; lc = "-" } else { if (c <= 0) c = 0.001; cs = sprintf("%.2f", c); lc = sprintf("%.0f", n / c) }
    vs = (f == "") ? "-" : sprintf("%.1fx", f / w)
    printf "%-4s %-14s %8.3f %8s %12.0f %12s %10.0f %8s\n", k, m, w, cs, n / w, lc, b / n, vs }'
}

for run in $(seq "$runs"); do
  for mode in --tokens --parse-only --check-only; do
    i=0
    first_wall=""
    first_phase=""
    for kvc in "${kvcs[@]}"; do
      i=$((i + 1))
      [ "$mode" = --check-only ] && [ "${checks[$((i - 1))]}" = 0 ] && continue
      extra=()
      [ "$mode" != --tokens ] && extra=(--mem)
      python3 "$here/run_timed.py" "$kvc" "$prog" "$mode" "${extra[@]}" > "$work/time"
      read -r wall user sys kib < <(head -n 1 "$work/time")
      [ $i -gt 1 ] || first_wall=$wall
      printf '%s\t%s\t%s\n' "$mode" "$i" "$wall" >> "$work/walls"
      row "#$i" "$mode" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" $((kib * 1024)) \
        "$([ $i -gt 1 ] && echo "$first_wall")"
      phase=""
      [ "$mode" = --parse-only ] && phase=resolve
      [ "$mode" = --check-only ] && phase=check
      if [ -n "$phase" ]; then
        line=$(awk -F '\t' -v p="$phase" '$1 == p' "$work/time")
        if [ -n "$line" ]; then
          secs=$(cut -f 2 <<< "$line")
          pkib=$(cut -f 3 <<< "$line")
          [ $i -gt 1 ] || first_phase=$secs
          printf '%s\t%s\t%s\n' "  $phase" "$i" "$secs" >> "$work/walls"
          row "#$i" "  $phase" "$secs" - $((pkib * 1024)) "$([ $i -gt 1 ] && echo "$first_phase")"
        fi
      fi
    done
  done
done
# Over several runs, each row's best and median seconds, and how many times
# faster than the first kvc's same row by each (a single run depends on
# what else the machine is doing at that moment).
if [ "$runs" -gt 1 ]; then
  echo "over $runs runs:"
  python3 - "$work/walls" <<'PY'
import statistics, sys
rows = {}
order = []
for line in open(sys.argv[1]):
    mode, k, secs = line.rstrip("\n").split("\t")
    if mode not in rows:
        rows[mode] = {}
        order.append(mode)
    rows[mode].setdefault(int(k), []).append(float(secs))
print(f"{'kvc':<4} {'mode':<14} {'best_s':>8} {'median_s':>9} {'vs_#1':>7} {'vs_#1':>7}")
for mode in order:
    first = rows[mode].get(1)
    for k in sorted(rows[mode]):
        v = rows[mode][k]
        best, med = min(v), statistics.median(v)
        vb = vm = "-"
        if k > 1 and first:
            vb = f"{min(first) / max(best, 1e-4):.1f}x"
            vm = f"{statistics.median(first) / max(med, 1e-4):.1f}x"
        print(f"#{k:<3} {mode:<14} {best:8.3f} {med:9.3f} {vb:>7} {vm:>7}")
PY
fi
i=0
for kvc in "${kvcs[@]}"; do i=$((i + 1)); echo "#$i = $kvc"; done
echo "bytes/line: peak resident memory of the run; for a phase, what the phase allocated (--mem)"
