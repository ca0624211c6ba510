# Boot sectors 0 to 2 of a FAT32 partition of 512-byte sectors. Sector 0 reads the continuation
# code (partition sector 2, or 12 for the NT loader) to 0:8000 and runs it; sector 1 is the
# FSInfo sector; the continuation searches the root directory chain for the loader's system
# file, loads its cluster chain at LOAD_SEG:0000 (up to the segment LOAD_LIMIT) and starts it
# with DL = the BIOS drive. Without the file it shows its message and waits for a key.
# Assembled with NT=0 (IO.SYS) and NT=1 (NTLDR).
    .code16
    .intel_syntax noprefix
    .text
    .globl start

    .set    v_data, 0x500       # first data sector
    .set    buffer, 0x8400
.if NT
    .set    LOAD_SEG, 0x2000
    .set    LOAD_LIMIT, 0x9000
    .set    CONT_SECTOR, 12
.else
    .set    LOAD_SEG, 0x0070
    .set    LOAD_LIMIT, 0x0700
    .set    CONT_SECTOR, 2
.endif

start:
    .byte   0xEB, 0x58, 0x90
    .ascii  "MSWIN4.1"
bps:      .word 512
spc:      .byte 8
reserved: .word 32
fats:     .byte 2
          .word 0
          .word 0
          .byte 0xF8
          .word 0
spt:      .word 63
heads:    .word 255
hidden:   .long 0
          .long 0
spf32:    .long 0
          .word 0
          .word 0
rootclus: .long 2
          .word 1
          .word 6
          .fill 12, 1, 0
drive:    .byte 0x80
          .byte 0
          .byte 0x29
          .long 0
          .ascii "NO NAME    "
          .ascii "FAT32   "
    .org 0x5A

main:
    cli
    xor     eax, eax
    mov     ds, ax
    mov     es, ax
    mov     ss, ax
    mov     sp, 0x7C00
    sti
    cld
    mov     byte ptr [drive], dl
    mov     al, offset CONT_SECTOR
    mov     bx, offset continuation
    call    read_sector
    jmp     continuation

    .include "BootDisk.inc"

    .org 0x1FE
    .byte   0x55, 0xAA

# Sector 1: FSInfo.
    .ascii  "RRaA"
    .fill   480, 1, 0
    .ascii  "rrAa"
    .long   0xFFFFFFFF
    .long   0xFFFFFFFF
    .fill   12, 1, 0
    .byte   0, 0, 0x55, 0xAA

# Sector 2: the continuation, at most 328 bytes of code so that the NT loader's copy of it fits
# the first part of its sector.
continuation:
    movzx   eax, word ptr [reserved]
    movzx   ecx, byte ptr [fats]
    imul    ecx, dword ptr [spf32]
    add     ecx, eax
    mov     dword ptr [v_data], ecx
    mov     eax, dword ptr [rootclus]

root_cluster:
    push    eax
    call    cluster_sector
root_sector:
    mov     bx, offset buffer
    call    read_sector
    mov     di, bx
    mov     dx, 16
root_entry:
    cmp     byte ptr [di], 0
    je      not_found
    pusha
    mov     si, offset sysname
    mov     cx, 11
    repe cmpsb
    popa
    jne     1f
    test    byte ptr [di + 11], 0x18
    jz      found
1:  add     di, 32
    dec     dx
    jnz     root_entry
    inc     eax
    loop    root_sector
    pop     eax
    call    next_cluster
    cmp     eax, 0x0FFFFFF8
    jb      root_cluster
not_found:
    mov     si, offset msg_missing
    jmp     boot_fail

found:
    pop     eax
    mov     ax, word ptr [di + 20]
    shl     eax, 16
    mov     ax, word ptr [di + 26]
    push    offset LOAD_SEG
    pop     es
load_cluster:
    xor     bx, bx
    cmp     eax, 2
    jb      not_found
    push    eax
    call    cluster_sector
load_sector:
    call    read_sector
    mov     si, es
    add     si, 0x20
    mov     es, si
    cmp     si, offset LOAD_LIMIT
    jae     loaded
    inc     eax
    loop    load_sector
    pop     eax
    call    next_cluster
    cmp     eax, 0x0FFFFFF7
    jb      load_cluster
loaded:
    mov     dl, byte ptr [drive]
    .byte   0xEA
    .word   0, LOAD_SEG

# EAX = cluster -> EAX = its first sector, CX = sectors per cluster; changes EDX.
cluster_sector:
    dec     eax
    dec     eax
    movzx   ecx, byte ptr [spc]
    mul     ecx
    add     eax, dword ptr [v_data]
    ret

# EAX = cluster -> EAX = its entry in the first FAT; keeps ES.
next_cluster:
    push    es
    xor     dx, dx
    mov     es, dx
    shl     eax, 2
    movzx   ecx, word ptr [bps]
    xor     edx, edx
    div     ecx
    movzx   ecx, word ptr [reserved]
    add     eax, ecx
    mov     bx, offset buffer
    call    read_sector
    mov     si, dx
    mov     eax, dword ptr [si + buffer]
    and     eax, 0x0FFFFFFF
    pop     es
    ret
continuation_end:

    .org 0x5FE
    .byte   0x55, 0xAA
