# std/fs/common.s: the assembly part of std/fs on macOS. Its routines (files,
# processes, terminals) are those of the operating-system layer in
# rt/sys_macos.s, so this part adds none.
