/* rt/profile_macos.s: the secure-profile monitor's own routines in the
   macro language, in the monitor's section of a confined program: reads
   of the program's memory (socket addresses, argument lists, datagrams)
   that the monitor's Kivo code cannot make itself, and its way to the
   runtime's NUL-ended copy of a string. None reaches the operating system. */
    .section __TEXT,__kivo_mon,regular,pure_instructions
    .p2align 4
/* (address, index): the byte at address + index. */
__kivo_mon_peek_byte:
    _LDBX rdi, rdi, rsi
    _RET
/* (address, index): the word at address + 8 * index. */
__kivo_mon_peek_ptr:
    _LDX rdi, rdi, rsi
    _RET
/* (string): the runtime's NUL-ended copy of it. */
__kivo_mon_str_c:
    _JMP rt_str_c
    .text
