# std/fs/windows.s: the assembly part of std/fs on Windows. Its routines (files,
# processes, terminals) are those of the operating-system layer in
# rt/sys_windows.s, so this part adds none.
