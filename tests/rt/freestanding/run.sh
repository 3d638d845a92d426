#!/usr/bin/env bash
# Builds the freestanding harness against the installed runtime for one
# instruction set and runs its checks (under qemu-aarch64 for arm64).
#
#   run.sh ARCH SOURCE_DIR SHARE_DIR RTGEN_DIR
set -euo pipefail
arch=$1 src=$2 share=$3 rtgen=$4
if [ "$arch" = x64 ]; then triple=x86_64-linux-gnu; else triple=aarch64-linux-gnu; fi
run=()
if [ "$arch" = arm64 ] && [ "$(uname -m)" != aarch64 ]; then
  command -v qemu-aarch64 >/dev/null || { echo "qemu-aarch64 is missing (scripts/deps.sh installs it)"; exit 1; }
  run=(qemu-aarch64)
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvrt-free.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The harness is compiled and joined exactly as the runtime's own files are.
cflags=(-std=c11 -O2 -ffreestanding -fno-builtin -nostdlib -fno-stack-protector
        -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-omit-frame-pointer
        -mno-omit-leaf-frame-pointer -fPIE -fvisibility=hidden -fno-strict-aliasing
        -fno-jump-tables -I "$src/rt/c")
for a in x64 arm64; do
  t=x86_64-linux-gnu; [ $a = arm64 ] && t=aarch64-linux-gnu
  clang --target=$t "${cflags[@]}" -S "$src/tests/rt/freestanding/harness.c" -o "$work/h_$a.s"
done
python3 "$src/scripts/gen_runtime.py" "$work/harness.s" "$src/rt/c/rtcalls.def" harness.s \
  --linux "$work/h_x64.s" "$work/h_arm64.s" --defined-linux "$rtgen"/linux-x64/*.s
cat "$share/kpl/$arch.inc" "$share/kpl/os_linux_$arch.inc" "$share/rt/sys_linux.s" \
    "$share/rt/core.s" "$work/harness.s" > "$work/prog.s"
# Assembled and linked with the tools kvc itself uses on Linux.
prefix=""
[ "$arch" = arm64 ] && [ "$(uname -m)" != aarch64 ] && prefix=$triple-
${prefix}as "$work/prog.s" -o "$work/prog.o"
${prefix}ld "$work/prog.o" -o "$work/prog"

fails=0
expect() {  # expect NAME STATUS WANT_OUT WANT_ERR [ENV...] -- ARGS
  local name=$1 want_st=$2 want_out=$3 want_err=$4
  shift 4
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local st=0
  # A check that hangs is stopped and fails.
  env -i "${envs[@]}" timeout 300 "${run[@]}" "$work/prog" "$@" > "$work/out" 2> "$work/err" || st=$?
  if [ "$st" != "$want_st" ] || [ "$(cat "$work/out")" != "$want_out" ] ||
     { [ "$want_err" != "*" ] && [ "$(cat "$work/err")" != "$want_err" ]; }; then
    echo "FAIL $arch $name: status $st (want $want_st)"
    echo "--- stdout:"; cat "$work/out"; echo "--- stderr:"; cat "$work/err"
    fails=$((fails + 1))
  else
    echo "ok $arch $name"
  fi
}

expect status 7 "" "" -- status
expect jobs 0 "ok jobs
ok mutex" "" KIVO_TASK_COUNT=4 -- jobs
expect sleep 0 "ok sleep" "" -- sleep
expect blocking 0 "ok blocking" "" -- blocking
expect tasks 0 "ok tasks
ok remote" "" KIVO_TASK_COUNT=4 -- tasks
expect io 0 "ok io
ok io-remote" "" KIVO_TASK_COUNT=4 -- io
expect workers 0 "ok workers" "" KIVO_TASK_COUNT=2 -- workers
# The CPU profiler's signals keep arriving while threads unmap their stacks.
expect workers-cpuprof 0 "ok workers" "*" KIVO_TASK_COUNT=2 KIVO_CPUPROF=1 -- workers
expect shlock 0 "ok shlock" "" KIVO_TASK_COUNT=4 -- shlock
expect memprof 0 "" "memprof: 0 MiB in 110 allocations; by the function that allocated (bytes, allocations):
  71% 100 KiB  100x  alpha
  28% 40 KiB  10x  beta" KIVO_MEMPROF=1 -- memprof
expect memprof-off 0 "" "" KIVO_MEMPROF= -- memprof

# The CPU report: its header lines, the spinning function first by self time.
st=0
env -i KIVO_CPUPROF=1 "${run[@]}" "$work/prog" cpuprof > "$work/out" 2> "$work/err" || st=$?
if [ $st = 0 ] && head -1 "$work/err" | grep -Eq '^cpuprof: [0-9]+ samples over [0-9]+ ms of CPU \(every thread; one per [0-9]+ us: the kernel.s tick limits the rate\)$' &&
   sed -n 2p "$work/err" | grep -qx '  by self time (self %, total %, self samples):' &&
   sed -n 3p "$work/err" | grep -q ' spin$' &&
   grep -qx '  by total time (total %, self %, total samples):' "$work/err" &&
   ! grep -q 'hottest addresses' "$work/err"; then
  echo "ok $arch cpuprof"
else
  echo "FAIL $arch cpuprof: status $st"; cat "$work/err"; fails=$((fails + 1))
fi
exit $((fails > 0))
