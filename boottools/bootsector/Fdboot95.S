# The boot sector that fdboot95 writes: FAT12, 1.44 MB; starts IO.SYS when MSDOS.SYS is there.
    .code16
    .intel_syntax noprefix
    .text
    .globl start
start:
    .byte   0xEB, 0x3C, 0x90
    .ascii  "        "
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
          .long 0
          .ascii "OL50_DISK_1"
          .ascii "FAT12   "
    .org 0x3E

    .include "BootCode.inc"

check_files:
    mov     si, offset msdosname
    call    find_file
    jne     no_system
    mov     si, offset ioname
    call    find_file
    jne     no_system
    ret

no_system:
    mov     si, offset invalid
    jmp     8f
io_error:
    mov     si, offset ioerror
8:  call    print
    mov     si, offset replace
    call    print
    xor     ax, ax
    int     0x16
    int     0x19

ioname:    .ascii "IO      SYS"
msdosname: .ascii "MSDOS   SYS"
invalid:   .asciz "\r\nInvalid system disk"
ioerror:   .asciz "\r\nDisk I/O error"
replace:   .asciz "\r\nReplace the disk, and then press any key\r\n"

    .org 0x1FE
    .byte   0x55, 0xAA
