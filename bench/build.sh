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
# Given several compilers (two builds of kvc, say), each run builds with
# every one in turn, so that all of them meet the same load on a shared
# machine; the table names them by their order (kvc1, kvc2, ...).
#
#   bench/build.sh [KVC...]       FUNCS=500 RUNS=5 bench/build.sh build/bin/kvc
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
funcs=${FUNCS:-2000}
runs=${RUNS:-3}
kvcs=("$@")
[ ${#kvcs[@]} -gt 0 ] || kvcs=("$here/../build/bin/kvc")
cc=${CC:-gcc}

work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-build-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/gen_build.py" "$funcs" "$work/p.kv" "$work/p.c"
echo "program: $funcs functions, $(wc -l < "$work/p.kv") lines of Kivo, $(wc -l < "$work/p.c") of C"

# Builds 2k and 2k+1 are kvcs[k] at the default level and at -O0; the last
# one is gcc's.
names=()
for k in "${!kvcs[@]}"; do
  n=kvc
  [ ${#kvcs[@]} -eq 1 ] || n=kvc$((k + 1))
  names+=("$n" "$n -O0")
done
names+=("$cc -O0")
gcc_build=$((${#names[@]} - 1))
exes=()
for ((b = 0; b <= gcc_build; b++)); do exes+=("b$b"); done
build() {
  local exe="$work/${exes[$1]}"
  if [ "$1" -eq "$gcc_build" ]; then
    "$here/run_timed.py" "$cc" -O0 -w "$work/p.c" -o "$exe"
  elif [ $(($1 % 2)) -eq 0 ]; then
    "$here/run_timed.py" "${kvcs[$(($1 / 2))]}" "$work/p.kv" -o "$exe"
  else
    "$here/run_timed.py" "${kvcs[$(($1 / 2))]}" "$work/p.kv" -O0 -o "$exe"
  fi
}

for run in $(seq "$runs"); do
  for ((b = 0; b <= gcc_build; b++)); do
    read -r wall user sys kib < <(build $b | head -n 1)
    printf '%s\t%s\t%s\t%s\n' "$b" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$kib" \
      >> "$work/times"
  done
done

for exe in "${exes[@]}"; do
  [ -x "$work/$exe" ] || { echo "build.sh: $exe was not built" >&2; exit 1; }
  "$work/$exe" > "$work/$exe.out"
done
for exe in "${exes[@]}"; do
  cmp -s "$work/$exe.out" "$work/b$gcc_build.out" ||
    { echo "build.sh: the programs disagree:" >&2; cat "$work"/*.out >&2; exit 1; }
done
echo "all print: $(cat "$work/b$gcc_build.out")"
sizes=""
for ((b = 0; b <= gcc_build; b++)); do sizes+="${sizes:+, }${names[$b]} $(stat -c %s "$work/${exes[$b]}")"; done
echo "executable sizes (bytes): $sizes"

# The median of each build's column over the runs.
median() {
  awk -F'\t' -v b="$1" -v col="$2" '$1 == b { print $col }' "$work/times" | sort -g |
    awk '{ v[++n] = $1 } END { print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}
ref=$(median "$gcc_build" 3)
printf '%-10s %8s %8s %10s %12s\n' build wall_s cpu_s peak_MB "cpu/${cc}-O0"
for ((b = 0; b <= gcc_build; b++)); do
  cpu=$(median $b 3)
  awk -v n="${names[$b]}" -v w="$(median $b 2)" -v c="$cpu" -v k="$(median $b 4)" -v r="$ref" 'BEGIN {
    printf "%-10s %8.2f %8.2f %10.0f %11.2fx\n", n, w, c, k / 1024, (r > 0) ? c / r : 0 }'
done
echo "(medians of $runs runs)"
