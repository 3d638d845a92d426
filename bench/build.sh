#!/usr/bin/env bash
# Whole-build benchmark: generates a program of FUNCS functions (2000 unless
# set; bench/gen_build.py writes it and its C twin) and builds it, RUNS times
# (3 unless set), three ways side by side:
#
#   kvc          the default level, into an executable;
#   kvc -O0      the unoptimised build, into an executable;
#   gcc -O0      the C twin, into an executable.
#
# Each build is one process timed with bench/run_timed.py: its CPU seconds
# (user and system, its assembler and linker included) and the peak resident
# memory of it or any tool it waited for. The table gives each build's
# median over the runs, and its CPU time as a ratio of gcc -O0's (below 1 is
# faster than gcc). The three executables must print the same checksum.
# A benchmark, not a test.
#
#   bench/build.sh [KVC]          FUNCS=500 RUNS=5 bench/build.sh build/bin/kvc
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
funcs=${FUNCS:-2000}
runs=${RUNS:-3}
kvc=${1:-$here/../build/bin/kvc}
cc=${CC:-gcc}

work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-build-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_build.py" "$funcs" "$work/p.kv" "$work/p.c"
echo "program: $funcs functions, $(wc -l < "$work/p.kv") lines of Kivo, $(wc -l < "$work/p.c") of C"

names=(kvc "kvc -O0" "$cc -O0")
build() {
  case $1 in
    0) "$here/run_timed.py" "$kvc" "$work/p.kv" -o "$work/kv-def" ;;
    1) "$here/run_timed.py" "$kvc" "$work/p.kv" -O0 -o "$work/kv-o0" ;;
    2) "$here/run_timed.py" "$cc" -O0 -w "$work/p.c" -o "$work/c-o0" ;;
  esac
}

for run in $(seq "$runs"); do
  for b in 0 1 2; do
    read -r wall user sys kib < <(build $b | head -n 1)
    printf '%s\t%s\t%s\t%s\n' "$b" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$kib" \
      >> "$work/times"
  done
done

for exe in kv-def kv-o0 c-o0; do
  [ -x "$work/$exe" ] || { echo "build.sh: $exe was not built" >&2; exit 1; }
  "$work/$exe" > "$work/$exe.out"
done
cmp -s "$work/kv-def.out" "$work/c-o0.out" && cmp -s "$work/kv-o0.out" "$work/c-o0.out" ||
  { echo "build.sh: the programs disagree:" >&2; cat "$work"/*.out >&2; exit 1; }
echo "all three print: $(cat "$work/c-o0.out")"
printf 'executable sizes (bytes): kvc %s, kvc -O0 %s, %s -O0 %s\n' \
  "$(stat -c %s "$work/kv-def")" "$(stat -c %s "$work/kv-o0")" "$cc" "$(stat -c %s "$work/c-o0")"

# The median of each build's column over the runs.
median() {
  awk -F'\t' -v b="$1" -v col="$2" '$1 == b { print $col }' "$work/times" | sort -g |
    awk '{ v[++n] = $1 } END { print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
ref=$(median 2 3)
printf '%-10s %8s %8s %10s %12s\n' build wall_s cpu_s peak_MB "cpu/${cc}-O0"
for b in 0 1 2; do
  cpu=$(median $b 3)
  awk -v n="${names[$b]}" -v w="$(median $b 2)" -v c="$cpu" -v k="$(median $b 4)" -v r="$ref" 'BEGIN {
    printf "%-10s %8.2f %8.2f %10.0f %11.2fx\n", n, w, c, k / 1024, (r > 0) ? c / r : 0 }'
done
echo "(medians of $runs runs)"
