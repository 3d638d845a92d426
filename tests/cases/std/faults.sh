#!/bin/sh
# faults.sh KVC FILE COMMAND: builds FILE four ways (-O0 and the default
# level, for linux-x64 and linux-arm64) and runs COMMAND (a shell text)
# once for each build, in a fresh directory of its own, with $P the way to
# start that build ("qemu-aarch64 /path/p-arm64-sel" for an arm64 one), so
# that the command can put the program under a fault (a full disk, a size
# limit, a closed or non-blocking pipe). Prints what the -O0 linux-x64 run
# printed on standard output and standard error, and its status; fails
# with a diff when another build's run differs in any of the three.
kvc=$1; src=$2; cmd=$3
here=$(pwd)
for t in x64 arm64; do
  runner=; [ $t = arm64 ] && runner=qemu-aarch64
  for b in slot sel; do
    level=; [ $b = slot ] && level=-O0
    "$kvc" "$src" $level -o p-$t-$b --target linux-$t || exit 90
    mkdir run-$t-$b
    (cd run-$t-$b && P="$runner $here/p-$t-$b" sh -c "$cmd" >"$here/$t-$b.out" 2>"$here/$t-$b.err"
     echo "status $?" >>"$here/$t-$b.out")
  done
done
for r in x64-sel arm64-slot arm64-sel; do
  diff x64-slot.out $r.out >&2 || exit 91
  diff x64-slot.err $r.err >&2 || exit 92
done
cat x64-slot.out
cat x64-slot.err >&2
