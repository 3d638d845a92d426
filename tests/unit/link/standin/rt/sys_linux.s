# A stand-in for the Linux layer, for the back end's tests only.
    .text
sys_exit:
    _SYSCALL SYS_EXIT_GROUP
