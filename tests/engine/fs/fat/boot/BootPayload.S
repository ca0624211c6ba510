# A stand-in for a loader's system file, started by a boot sector at SEG:0000. It proves that it
# was loaded whole and started as promised: the BIOS drive in DL and the segment it runs in are
# those its header asks for, and a checksum of all its bytes matches the one in its last four.
# The test fills in the header and the checksum; the result leaves through the debug-exit port.
    .code16
    .intel_syntax noprefix
    .text
    .globl start

    .set    EXIT_PORT, 0xF4
    .set    PASSED, 0x10
    .set    WRONG_DRIVE, 1
    .set    WRONG_SEGMENT, 2
    .set    WRONG_SUM, 3

start:
    jmp     main
    .org    4
    .ascii  "PAYLOAD"           # where the test finds the header
    .org    12
length:    .long 0              # bytes in the file, the checksum included
want_dl:   .byte 0
           .byte 0
want_seg:  .word 0

main:
    cli
    mov     ax, cs
    mov     ds, ax
    mov     bl, WRONG_DRIVE
    cmp     dl, byte ptr [want_dl]
    jne     report
    mov     bl, WRONG_SEGMENT
    cmp     ax, word ptr [want_seg]
    jne     report

    # Fletcher-style sums over every byte but the last four, a 512-byte block at a time so
    # that files past 64 KB are read through the next segments.
    mov     ecx, dword ptr [length]
    sub     ecx, 4
    xor     ebx, ebx                        # running sum of the bytes
    xor     ebp, ebp                        # running sum of the sums
    xor     si, si
sum_byte:
    movzx   eax, byte ptr [si]
    add     ebx, eax
    add     ebp, ebx
    inc     si
    cmp     si, 512
    jb      1f
    xor     si, si
    mov     ax, ds
    add     ax, 0x20
    mov     ds, ax
1:  dec     ecx
    jnz     sum_byte
    # DS:SI now points at the stored checksum.
    shl     ebp, 16
    xor     ebp, ebx
    mov     bl, PASSED
    cmp     ebp, dword ptr [si]
    je      report
    mov     bl, WRONG_SUM

report:
    mov     al, bl
    out     EXIT_PORT, al
1:  hlt
    jmp     1b
