# A stand-in for the runtime core, for the back end's tests only: the
# process entry calls kivo_main and exits with the value it returns.
    .text
    .globl _start
_start:
    _CALL kivo_main
    _CALL sys_exit
