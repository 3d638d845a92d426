#!/bin/sh
# with_c.sh KVC FILE CFILE: builds the program FILE four ways as assembly
# (-O0 and the default level, for linux-x64 and linux-arm64), compiles the
# C file CFILE for each machine and links the two into one executable, as a
# package with native sources is linked (the program's own start, no C
# start files); runs each (the arm64 builds under qemu-aarch64) and prints
# the -O0 linux-x64 run's standard output, standard error and status. Fails
# with a diff when another build's run differs.
kvc=$1; src=$2; c=$3
cc -c "$c" -o c-x64.o || exit 80
clang --target=aarch64-linux-gnu -ffreestanding -c "$c" -o c-arm64.o || exit 81
for t in x64 arm64; do
  for b in slot sel; do
    level=; [ $b = slot ] && level=-O0
    "$kvc" "$src" $level -o $b-$t.s --target linux-$t || exit 90
    if [ $t = x64 ]; then
      cc -nostartfiles $b-$t.s c-x64.o -o $b-$t.bin 2>link.err || { cat link.err >&2; exit 91; }
      ./$b-$t.bin >$b-$t.out 2>$b-$t.err
    else
      aarch64-linux-gnu-as $b-$t.s -o $b-$t.o || exit 92
      aarch64-linux-gnu-ld $b-$t.o c-arm64.o -o $b-$t.bin || exit 93
      qemu-aarch64 ./$b-$t.bin >$b-$t.out 2>$b-$t.err
    fi
    echo "status $?" >>$b-$t.out
  done
done
for o in sel-x64 slot-arm64 sel-arm64; do
  diff slot-x64.out $o.out >&2 || exit 94
  diff slot-x64.err $o.err >&2 || exit 95
done
cat slot-x64.out
cat slot-x64.err >&2
