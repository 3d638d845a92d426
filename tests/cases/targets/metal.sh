#!/bin/sh
# metal.sh KVC FILE [options...]: builds FILE for none-arm64 and for
# linux-arm64, at -O0 and at the default level; runs the bare-metal builds
# on QEMU's virt board (semihosting gives the status) and the Linux builds
# under qemu-aarch64; prints the -O0 bare-metal run's output and status.
# The board has one UART for standard output and standard error, so each
# Linux run's two streams are joined the same way. Fails with a diff when a
# bare-metal run differs from the Linux run at its level, or the two levels
# differ (the ", inlined into" note of an optimised trap frame aside).
kvc=$1; src=$2; shift 2
for b in slot sel; do
  level=; [ $b = slot ] && level=-O0
  "$kvc" "$src" $level --target none-arm64 -o $b-none.bin "$@" || exit 90
  "$kvc" "$src" $level --target linux-arm64 -o $b-linux.bin "$@" || exit 91
  timeout 120 qemu-system-aarch64 -M virt -cpu cortex-a57 -nographic -semihosting -nic none \
    -kernel ./$b-none.bin </dev/null >$b-none.out 2>&1
  echo "status $?" >>$b-none.out
  qemu-aarch64 ./$b-linux.bin >$b-linux.out 2>&1
  echo "status $?" >>$b-linux.out
  diff $b-linux.out $b-none.out >&2 || exit 92
  sed 's/, inlined into .*$//' $b-none.out >$b.first
done
diff slot.first sel.first >&2 || exit 93
cat slot-none.out
