#!/bin/sh
# Benchmark of kvc fmt (not a test): formats with --check the project's own
# Kivo sources and a generated 100,000-line program in three forms, and
# prints lines per second, peak memory per line and the time of kvc fmt
# against that of `kvc FILE --tokens` on the same file.
#   bench/fmt.sh [path/to/kvc]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
kvc=${1:-$here/build/bin/kvc}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-fmt-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

python3 - "$work" <<'PY'
import sys, random
work = sys.argv[1]
random.seed(7)
# A program of about 100,000 lines: functions with declarations, loops,
# conditions, calls and comments.
lines = []
n = 0
while len(lines) < 100000:
    n += 1
    lines += [f"// helper number {n}",
              f"fn helper_{n}(a: i64, b: i64) -> i64 {{",
              f"    let x = a * {n} + b;  // scaled",
              f"    var total = 0;",
              f"    for (i in 0..x) {{",
              f"        if (i % 3 == 0) {{ total += i; }} else {{ total -= 1; }}",
              f"    }}",
              f"    let name: Map<string, i64> = make_map(\"key_{n}\", total, [1, 2, 3]);",
              f"    return total + lookup(name, \"key_{n}\");",
              f"}}", ""]
open(f"{work}/raw.kv", "w").write("\n".join(lines) + "\n")
# Scrambled: indentation removed, spacing collapsed, lines joined until
# too wide.
out, cur = [], ""
for l in lines:
    l = l.strip().replace(" = ", "=").replace(" + ", "+").replace(", ", ",")
    if l.startswith("//") or not l:
        if cur: out.append(cur); cur = ""
        out.append(l); continue
    cur = (cur + " " + l).strip() if len(cur) < 120 else (out.append(cur) or l)
if cur: out.append(cur)
open(f"{work}/scrambled.kv", "w").write("\n".join(out) + "\n")
# Very long lines: a hundred array literals of 10,000 elements each.
with open(f"{work}/long.kv", "w") as f:
    for k in range(100):
        f.write(f"let a{k} = [" + ", ".join(str(i) for i in range(10000)) + "];\n")
PY
"$kvc" fmt - < "$work/raw.kv" > "$work/formatted.kv"

# seconds and peak kilobytes of one command
measure() {
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" > /dev/null 2>&1 || true
  tail -n 1 "$work/t"
}

report() {
  name=$1; shift
  lines=$(cat "$@" | wc -l)
  set -- $(measure "$kvc" fmt --check "$@") "$@"
  t=$1; kb=$2; shift 2
  tok=0
  for f in "$@"; do
    set -- $(measure "$kvc" "$f" --tokens) "$@"
    tok=$(echo "$tok + $1" | bc -l); shift 2
  done
  awk -v n="$name" -v l="$lines" -v t="$t" -v kb="$kb" -v tok="$tok" 'BEGIN {
    lps = t > 0 ? l / t : 0; r = tok > 0 ? t / tok : 0
    printf "%-12s %8d lines  %10.0f lines/s  %8.1f bytes/line peak  %6.1fx --tokens\n", n, l, lps, kb * 1024 / (l > 0 ? l : 1), r }'
}

corpus=$(find "$here/std" "$here/rt" "$here/tests/cases/programs" -name '*.kv' | sort)
report corpus $corpus
report formatted "$work/formatted.kv"
report scrambled "$work/scrambled.kv"
report long "$work/long.kv"
