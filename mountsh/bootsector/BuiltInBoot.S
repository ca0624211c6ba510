# The console's built-in floppy boot sector: FAT12, 1.44 MB. With IO.SYS and MSDOS.SYS in the
# root it loads IO.SYS at 0070:0000 (as much as fits below 7000h with clusters of up to 8
# sectors) and starts it there with the BIOS drive in DL; otherwise it shows why, waits for a
# key and lets the BIOS boot again.
    .code16
    .intel_syntax noprefix
    .text
    .globl start

    .set    BUFFER, 0x07E0          # segment of the root and FAT buffer (0:7E00)
    .set    LOAD, 0x0070            # segment IO.SYS runs in
    .set    ROOM, 0x0600            # no cluster starts at or above this segment

start:
    .byte   0xEB, 0x3C, 0x90
    .ascii  "MSWIN4.1"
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
          .long 2880
drive:    .byte 0
          .byte 0
          .byte 0x29
          .long 0x1E5A0C27
          .ascii "NO NAME    "
fstype:   .ascii "FAT12   "
    .org 0x3E

main:
    cli
    xor     ax, ax
    mov     ds, ax
    mov     ss, ax
    mov     sp, 0x7C00
    sti
    cld
    mov     byte ptr [drive], dl
    # Only FAT12 entries are read below.
    cmp     byte ptr [fstype + 4], '2'
    jne     no_system

    # The root follows the FATs; the data area follows the root.
    mov     al, byte ptr [fats]
    cbw
    mul     word ptr [spf]
    add     ax, word ptr [reserved]
    push    ax
    mov     ax, 32
    mul     word ptr [rootents]
    div     word ptr [bps]
    mov     cx, ax
    pop     ax
    mov     bp, ax
    add     bp, cx
    call    read_buffer

    mov     si, offset msdosname
    call    find_file
    jne     no_system
    mov     si, offset ioname
    call    find_file
    jne     no_system
    push    word ptr [di + 26]

    # The first FAT takes the root's place in the buffer.
    mov     ax, word ptr [reserved]
    mov     cx, word ptr [spf]
    call    read_buffer
    pop     ax
    mov     di, LOAD
    mov     es, di

next_cluster:
    # A chain that ends, or a file that has filled the room, starts the system.
    cmp     ax, 0x0FF8
    jae     run
    mov     di, es
    cmp     di, ROOM
    jae     run
    cmp     ax, 2
    jb      io_error
    push    ax
    dec     ax
    dec     ax
    xor     cx, cx
    mov     cl, byte ptr [spc]
    mul     cx
    add     ax, bp
    call    read_sectors
    pop     ax
    # FAT12 entry of cluster ax: the word at ax * 3 / 2, its high 12 bits for an odd cluster.
    mov     si, ax
    shr     si, 1
    add     si, ax
    mov     dx, word ptr [si + 0x7E00]
    test    al, 1
    jz      1f
    mov     cl, 4
    shr     dx, cl
1:  and     dh, 0x0F
    mov     ax, dx
    jmp     next_cluster

run:
    mov     dl, byte ptr [drive]
    .byte   0xEA
    .word   0x0000, LOAD

# si = 11-byte name: ZF set and di at its entry when the root buffer holds a file of that name.
find_file:
    xor     ax, ax
    mov     es, ax
    mov     di, 0x7E00
    mov     dx, word ptr [rootents]
2:  push    si
    push    di
    mov     cx, 11
    repe cmpsb
    pop     di
    pop     si
    jne     3f
    test    byte ptr [di + 11], 0x18
    jz      4f
3:  add     di, 32
    dec     dx
    jnz     2b
    inc     dx
4:  ret

# ax = first sector, cx = count, into the buffer.
read_buffer:
    mov     di, BUFFER
    mov     es, di
# ax = first sector, cx = count, es = segment (offset 0); es moves on by each sector.
read_sectors:
    push    ax
    push    cx
    xor     dx, dx
    div     word ptr [spt]
    mov     cx, dx
    inc     cx
    xor     dx, dx
    div     word ptr [heads]
    mov     ch, al
    ror     ah, 1
    ror     ah, 1
    or      cl, ah
    mov     dh, dl
    mov     dl, byte ptr [drive]
    mov     si, 5
5:  mov     ax, 0x0201
    xor     bx, bx
    int     0x13
    jnc     6f
    xor     ax, ax
    int     0x13
    dec     si
    jnz     5b
    jmp     io_error
6:  mov     ax, es
    add     ax, 0x20
    mov     es, ax
    pop     cx
    pop     ax
    inc     ax
    loop    read_sectors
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

# Writes the zero-ended text at si.
print:
    lodsb
    or      al, al
    jz      7f
    mov     ah, 0x0E
    mov     bx, 7
    int     0x10
    jmp     print
7:  ret

ioname:    .ascii "IO      SYS"
msdosname: .ascii "MSDOS   SYS"
invalid:   .asciz "\r\nInvalid system disk"
ioerror:   .asciz "\r\nDisk I/O error"
replace:   .asciz "\r\nReplace the disk, and then press any key\r\n"

    .org 0x1FE
    .byte   0x55, 0xAA
