#!/usr/bin/env bash
# Stress run of the Shared lock's sleeping path on linux-arm64: builds a
# program of 64 threaded tasks that each move units between two of four
# locked cells (every move is one statement holding both cells, taken
# through rt_sh_lock2) and runs it RUNS times under qemu-aarch64, JOBS runs
# at a time. A run that outlives LIMIT seconds counts as hung (every thread
# asleep), one that ends with another output or status as failed. Prints
# the counts at the end, and the first hung or failed runs' numbers. A
# stress run, not a test: it takes as long as RUNS asks.
#
#   bench/lock_pairs.sh [KVC]       RUNS=3000 JOBS=4 bench/lock_pairs.sh build/bin/kvc
#
# TIMES (the moves of each task, 1000 unless set) and KIVO_TASK_COUNT (the
# workers, the machine's processors unless set) shape the contention; OPT
# is the optimisation flag (empty for the default level, -O0 for none).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kvc=${1:-$here/../build/bin/kvc}
runs=${RUNS:-300}
jobs=${JOBS:-4}
limit=${LIMIT:-60}
times=${TIMES:-1000}
opt=${OPT:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvc-lock-pairs.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat > "$work/pairs.kv" <<EOF
struct Cell {
    n: i64;
}

// Each round adds 2 to a and takes 1 from b, each in one statement that
// locks both cells.
fn shuttle(a: Shared(Mutex(Cell)), b: Shared(Mutex(Cell)), times: i64) -> void {
    for (let i: i64 in 0..times) {
        a.n = a.n + 2 + b.n - b.n;
        b.n = b.n - 1 + a.n - a.n;
    }
}

fn main() -> i32 {
    let c0 = Shared(Mutex(Cell { n: 0 }));
    let c1 = Shared(Mutex(Cell { n: 0 }));
    let c2 = Shared(Mutex(Cell { n: 0 }));
    let c3 = Shared(Mutex(Cell { n: 0 }));
    task {
        for (let k: i64 in 0..16) {
            spawn shuttle(c0, c1, $times);
            spawn shuttle(c1, c2, $times);
            spawn shuttle(c2, c3, $times);
            spawn shuttle(c3, c0, $times);
        }
    }
    println("\(c0.n) \(c1.n)");
    println("\(c2.n) \(c3.n)");
    return 0;
}
EOF
"$kvc" "$work/pairs.kv" $opt --target linux-arm64 -o "$work/pairs"
each=$((16 * times))
printf '%s %s\n%s %s\n' $each $each $each $each > "$work/want"

# One run: prints "ok", "hung" or "failed" with its number.
one() {
  local i=$1 st=0
  timeout -s KILL "$limit" qemu-aarch64 "$work/pairs" > "$work/out.$i" 2>&1 || st=$?
  if [ "$st" = 137 ]; then echo "hung $i"
  elif [ "$st" != 0 ] || ! cmp -s "$work/out.$i" "$work/want"; then echo "failed $i"
  else echo "ok $i"; fi
  rm -f "$work/out.$i"
}
export -f one
export work limit

start=$(date +%s)
seq 1 "$runs" | xargs -P "$jobs" -I{} bash -c 'one {}' > "$work/results" 2> "$work/noise"
end=$(date +%s)
ok=$(grep -c '^ok' "$work/results" || true)
hung=$(grep -c '^hung' "$work/results" || true)
failed=$(grep -c '^failed' "$work/results" || true)
echo "runs $runs  ok $ok  hung $hung  failed $failed  ($((end - start)) s, $jobs at a time, $times moves per task)"
grep -v '^ok' "$work/results" | sort -k2 -n | head -10 || true
[ "$hung" = 0 ] && [ "$failed" = 0 ]
