#!/bin/sh
# both.sh KVC FILE [options...]: builds FILE twice, with -O0 (the stack-slot
# emitter) and at the default level (instruction selection), runs both
# (under qemu-aarch64 when the options name --target linux-arm64), and
# prints the default build's standard output, the first line of its
# standard error and its status. Fails with a diff when the two runs differ
# in any of the three.
kvc=$1; src=$2; shift 2
runner=
case " $* " in *" linux-arm64 "*) runner=qemu-aarch64 ;; esac
"$kvc" "$src" -O0 -o slot.bin "$@" || exit 90
"$kvc" "$src" -o sel.bin "$@" || exit 91
for b in slot sel; do
  $runner ./$b.bin >$b.out 2>$b.err
  echo "status $?" >>$b.out
  head -1 $b.err >>$b.out
done
diff slot.out sel.out >&2 || exit 92
cat sel.out
