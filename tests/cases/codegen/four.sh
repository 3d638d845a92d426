#!/bin/sh
# four.sh KVC FILE [options...]: builds FILE four ways (-O0 and the default
# level, for linux-x64 and linux-arm64), runs each (the arm64 builds under
# qemu-aarch64) and prints the -O0 linux-x64 run's standard output, its whole
# standard error and its status. Fails with a diff when another build differs:
# the other target in any of the three, the default level in standard output,
# status or standard error (a trap report's frames and lines included; the
# ", inlined into" note of an optimised build's frame aside).
kvc=$1; src=$2; shift 2
for t in x64 arm64; do
  runner=; [ $t = arm64 ] && runner=qemu-aarch64
  "$kvc" "$src" -O0 -o slot-$t.bin --target linux-$t "$@" || exit 90
  "$kvc" "$src" -o sel-$t.bin --target linux-$t "$@" || exit 91
  for b in slot sel; do
    $runner ./$b-$t.bin >$b-$t.out 2>$b-$t.err
    echo "status $?" >>$b-$t.out
    sed 's/, inlined into .*$//' $b-$t.err >$b-$t.first
  done
  diff slot-$t.out sel-$t.out >&2 || exit 92
  diff slot-$t.first sel-$t.first >&2 || exit 93
done
diff slot-x64.out slot-arm64.out >&2 || exit 94
diff slot-x64.err slot-arm64.err >&2 || exit 95
cat slot-x64.out
cat slot-x64.err >&2
