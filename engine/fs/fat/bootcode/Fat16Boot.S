# Boot sector of a FAT12 or FAT16 partition of 512-byte sectors. It searches the root
# directory for the loader's system file, loads the file's cluster chain at LOAD_SEG:0000 (up
# to the segment LOAD_LIMIT) and starts it with DL = the BIOS drive. Without the file it shows
# its message and waits for a key. Assembled with NT=0 (IO.SYS) and NT=1 (NTLDR).
    .code16
    .intel_syntax noprefix
    .text
    .globl start

    .set    v_data, 0x500       # first data sector
    .set    buffer, 0x8400
.if NT
    .set    LOAD_SEG, 0x2000
    .set    LOAD_LIMIT, 0x9000
.else
    .set    LOAD_SEG, 0x0070
    .set    LOAD_LIMIT, 0x0700
.endif

start:
    .byte   0xEB, 0x3C, 0x90
    .ascii  "MSWIN4.0"
bps:      .word 512
spc:      .byte 1
reserved: .word 1
fats:     .byte 2
rootents: .word 512
          .word 0
          .byte 0xF8
spf:      .word 0
spt:      .word 63
heads:    .word 255
hidden:   .long 0
          .long 0
drive:    .byte 0x80
          .byte 0
          .byte 0x29
          .long 0
          .ascii "NO NAME    "
fstype:   .ascii "FAT16   "
    .org 0x3E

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

    # Root directory after the FATs, data area after the root directory; all of it lies in
    # the first 65536 sectors of a FAT12/16 volume.
    mov     al, byte ptr [fats]
    cbw
    mul     word ptr [spf]
    add     ax, word ptr [reserved]
    mov     cx, word ptr [rootents]
    add     cx, 15
    shr     cx, 4
    mov     dx, ax
    add     dx, cx
    mov     word ptr [v_data], dx

search_sector:
    test    cx, cx
    jz      not_found
    mov     bx, offset buffer
    call    read_sector
    mov     di, bx
    mov     dx, 16
next_entry:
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
    jnz     next_entry
    inc     eax
    dec     cx
    jmp     search_sector

found:
    mov     ax, word ptr [di + 26]
    push    offset LOAD_SEG
    pop     es
load_cluster:
    xor     bx, bx
    cmp     ax, 2
    jb      not_found
    push    ax
    dec     ax
    dec     ax
    movzx   cx, byte ptr [spc]
    mul     cx
    add     ax, word ptr [v_data]
    adc     dx, 0
    push    dx
    push    ax
    pop     eax
load_sector:
    call    read_sector
    mov     si, es
    add     si, 0x20
    mov     es, si
    cmp     si, offset LOAD_LIMIT
    jae     loaded
    inc     eax
    loop    load_sector
    pop     ax
    call    next_cluster
    cmp     ax, 0xFFF7
    jb      load_cluster
loaded:
    mov     dl, byte ptr [drive]
    .byte   0xEA
    .word   0, LOAD_SEG

not_found:
    mov     si, offset msg_missing
    jmp     boot_fail

# AX = cluster -> AX = its FAT entry, FAT12 end and bad values widened to 0FFF7h and above.
# Keeps ES; changes BX, CX, DX, SI and the high half of EAX.
next_cluster:
    push    es
    xor     dx, dx
    mov     es, dx
    mov     cx, ax
    mov     bx, offset buffer
    cmp     byte ptr [fstype + 4], '2'
    jne     1f
    shr     ax, 1
    add     ax, cx
    call    fat_word
    test    cl, 1
    jz      2f
    shr     ax, 4
2:  and     ah, 0x0F
    cmp     ax, 0x0FF7
    jb      3f
    or      ah, 0xF0
    jmp     3f
1:  add     ax, ax
    adc     dx, dx
    call    fat_word
3:  pop     es
    ret

# DX:AX = byte offset in the first FAT -> AX = the word there (read with the sector after it).
fat_word:
    div     word ptr [bps]
    add     ax, word ptr [reserved]
    movzx   eax, ax
    call    read_sector
    inc     eax
    add     bx, 512
    call    read_sector
    mov     si, dx
    mov     ax, word ptr [si + buffer]
    ret

    .include "BootDisk.inc"

    .org 0x1FE
    .byte   0x55, 0xAA
