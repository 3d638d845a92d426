#!/bin/sh
# winarm.sh KVC FILE [options...]: builds FILE for windows-arm64 at -O0 and
# at the default level; assembles each text with clang for
# aarch64-pc-windows-msvc and links it with lld-link against import
# libraries that llvm-dlltool makes for the Windows routines the object
# leaves undefined (synchronization's waits on words, advapi32's random
# bytes, kernel32's others). Prints each executable's machine, entry and
# whether any instruction writes x18, the platform's register. (No arm64
# Windows here runs it.)
kvc=$1; src=$2; shift 2
for b in slot sel; do
  level=; [ $b = slot ] && level=-O0
  "$kvc" "$src" $level --target windows-arm64 -o $b.s "$@" || exit 90
  clang --target=aarch64-pc-windows-msvc -c $b.s -o $b.o || exit 91
  for dll in kernel32 synchronization advapi32; do
    { echo "LIBRARY $dll.dll"; echo "EXPORTS"; } >$dll.def
  done
  llvm-nm -u $b.o | awk '{ print $NF }' | while read -r f; do
    case $f in
      WaitOnAddress|WakeByAddressSingle|WakeByAddressAll) echo "  $f" >>synchronization.def ;;
      SystemFunction036) echo "  $f" >>advapi32.def ;;
      *) echo "  $f" >>kernel32.def ;;
    esac
  done
  for dll in kernel32 synchronization advapi32; do
    llvm-dlltool -m arm64 -d $dll.def -l $dll.lib || exit 92
  done
  lld-link /nologo /machine:arm64 /subsystem:console /entry:mainCRTStartup /stack:8388608 \
    /out:$b.exe $b.o kernel32.lib synchronization.lib advapi32.lib || exit 93
  llvm-readobj --file-headers $b.exe | grep -E "^  Machine:" | sed 's/ *(.*//'
  llvm-objdump -d $b.exe | grep -cE '	(mov|add|sub|ldr|ldp|orr|and|eor|adr|adrp|madd|lsl|lsr|csel|movk|movz)	(x18|w18),' \
    | sed 's/^/instructions writing x18: /'
done
