# The boot sector that fdbootx writes: FAT12, 1.44 MB; starts IBMBIO.COM.
    .code16
    .intel_syntax noprefix
    .text
    .globl start
start:
    .byte   0xEB, 0x56, 0x90
    .ascii  "OPENDOS7"
bps:      .word 512
spc:      .byte 1
reserved: .word 1
fats:     .byte 2
rootents: .word 224
          .word 2880
          .byte 0xF0
spf:      .word 9
spt:      .word 18
heads:    .word 2
          .long 0
          .long 0
drive:    .byte 0
          .byte 0
          .byte 0x29
          .long 0x19D33465
          .ascii "NO NAME    "
          .ascii "FAT12   "
    .org 0x58

    .include "BootCode.inc"

check_files:
    mov     si, offset sysname
    call    find_file
    jne     io_error
    ret

no_system:
io_error:
    mov     si, offset cannot
    call    print
    xor     ax, ax
    int     0x16
    int     0x19

sysname: .ascii "IBMBIO  COM"
cannot:  .asciz "Cannot load DOS press key to retry\r\n"

    .org 0x1FE
    .byte   0x55, 0xAA
