#!/bin/sh
# Benchmark of kvc doc and kvc profile check on inputs that read files
# again (not a test): a 10 MB module that re-exports six of its own names
# against the same module without re-exports, and ten 1 MB profiles that
# each include the next twice. Prints seconds and peak memory of each.
#   bench/doc.sh [path/to/kvc]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
kvc=${1:-$here/build/bin/kvc}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-doc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
body, n, size = [], 0, 0
while size < 10_000_000:
    for l in (f"/// Function {n}.", f"export fn f{n}(a: i64) -> i64 {{ return a + {n}; }}"):
        body.append(l)
        size += len(l) + 1
    n += 1
heads = [f'import {{ f{i} }} from "self.kv";' for i in range(6)] + [f"export f{i};" for i in range(6)]
open(f"{work}/self.kv", "w").write("\n".join(heads + body) + "\n")
open(f"{work}/plain.kv", "w").write("\n".join(body) + "\n")
for i in range(10):
    inc = "" if i == 9 else f' (include "l{i + 1}.kvs") (include "l{i + 1}.kvs")'
    open(f"{work}/l{i}.kvs", "w").write(f'(profile "l" (version 1){inc})\n;' + "x" * 1_000_000 + "\n")
PY

# name, then the command: its seconds and peak memory
measure() {
  name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" > /dev/null 2>&1 || true
  set -- $(tail -n 1 "$work/t")
  printf "%-40s %6.2f s  %8.1f MB peak\n" "$name" "$1" "$(echo "$2 / 1024" | bc -l)"
}

cd "$work"
measure "doc, 10 MB module re-exporting itself" "$kvc" doc self.kv
measure "doc, the same module without" "$kvc" doc plain.kv
measure "profile check, 10 x 1 MB, each twice" "$kvc" profile check l0.kvs
