#!/bin/sh
# win.sh KVC FILE [options...]: builds FILE for windows-x64 (its assembly,
# assembled and linked with the MinGW-w64 binutils against kernel32,
# synchronization and advapi32, with an 8 MiB stack as a Linux main thread
# has) and for linux-x64, at -O0 and at the default level; runs the Windows
# builds under Wine (the prefix in $WINEPREFIX) and the Linux builds
# directly; prints the -O0 Windows run's standard output, standard error
# and status. Fails with a diff when a Windows run differs from the Linux
# run at its level in any of the three, or the two levels differ (the
# ", inlined into" note of an optimised trap frame aside). With
# FRAMES=names the trap frames are compared without their lines: where a
# stack overflow meets the guard (the call or the callee's first push)
# depends on where each system starts the stack. With CSRC=file.c the
# program's C half is built for Windows with clang and linked in, and the
# Linux builds are left out (the table's output is the reference there).
kvc=$1; src=$2; shift 2
cobj=
if [ -n "$CSRC" ]; then
  clang --target=x86_64-w64-windows-gnu -O1 -c "$CSRC" -o c-win.o || exit 98
  cobj=c-win.o
fi
sh "$(dirname "$0")/wineprefix.sh"
libs=/usr/x86_64-w64-mingw32/lib
for b in slot sel; do
  level=; [ $b = slot ] && level=-O0
  "$kvc" "$src" $level --target windows-x64 -o $b-win.s "$@" || exit 90
  x86_64-w64-mingw32-as $b-win.s -o $b-win.o || exit 91
  x86_64-w64-mingw32-ld --stack 8388608 $b-win.o $cobj -o $b-win.exe -L$libs -lkernel32 -lsynchronization \
    -ladvapi32 || exit 92
  if [ -z "$CSRC" ]; then
    "$kvc" "$src" $level --target linux-x64 -o $b-linux.bin "$@" || exit 93
  fi
  # A run that starts while the prefix's server is ending (it lingers a
  # moment after its last program) cannot reach it and runs nothing: it is
  # made again.
  for try in 1 2 3 4 5; do
    timeout 120 wine ./$b-win.exe </dev/null >$b-win.out 2>$b-win.err
    st=$?
    grep -q "cannot connect to it" $b-win.err || break
    sleep 1
  done
  echo "status $st" >>$b-win.out
  if [ -z "$CSRC" ]; then
    ./$b-linux.bin >$b-linux.out 2>$b-linux.err
    echo "status $?" >>$b-linux.out
    if [ "$FRAMES" = names ]; then
      for e in $b-linux.err $b-win.err; do sed -i 's/^\(  at [^ ]*\) (.*)$/\1/' $e; done
    fi
    diff $b-linux.out $b-win.out >&2 || exit 94
    diff $b-linux.err $b-win.err >&2 || exit 95
  fi
  sed 's/, inlined into .*$//' $b-win.err >$b.first
done
diff slot-win.out sel-win.out >&2 || exit 96
diff slot.first sel.first >&2 || exit 97
cat slot-win.out
cat slot-win.err >&2
