# The master boot record of the resource file: finds the one active partition, loads its boot
# sector and starts it; its error texts are in the program's language (code page 437 for BIOS
# output). Assembled at build time into a 512-byte sector with an empty partition table.

    .code16
    .text
    .set BASE, 0x0600
start:
    cli
    xorw %ax, %ax
    movw %ax, %ss
    movw $0x7C00, %sp
    movw %ax, %ds
    movw %ax, %es
    sti
    cld
    movw $0x7C00, %si
    movw $BASE, %di
    movw $0x100, %cx
    rep movsw
    ljmp $0, $(relocated - start + BASE)
relocated:
    movw $(table - start + BASE), %si
    movw $4, %cx
find:
    cmpb $0x80, (%si)
    je found
    cmpb $0, (%si)
    jne invalid
    addw $16, %si
    loop find
    movw $(msgNoActive - start + BASE), %si
    jmp print
found:
    movw %si, %bp
check:
    addw $16, %si
    decw %cx
    jz load
    cmpb $0, (%si)
    je check
invalid:
    movw $(msgInvalid - start + BASE), %si
    jmp print
load:
    movw $5, %di
read:
    movw $0x7C00, %bx
    movw $0x0201, %ax
    movb 1(%bp), %dh
    movw 2(%bp), %cx
    int $0x13
    jnc loaded
    xorw %ax, %ax
    int $0x13
    decw %di
    jnz read
    movw $(msgRead - start + BASE), %si
    jmp print
loaded:
    cmpw $0xAA55, 0x7DFE
    jne missing
    movw %bp, %si
    ljmp $0, $0x7C00
missing:
    movw $(msgMissing - start + BASE), %si
print:
    lodsb
    testb %al, %al
    jz halt
    movb $0x0E, %ah
    movw $7, %bx
    int $0x10
    jmp print
halt:
    hlt
    jmp halt

msgInvalid:
    .asciz "Tabla de particiones no v\240lida"
msgNoActive:
    .asciz "No hay ninguna partici\242n activa"
msgRead:
    .asciz "Error al cargar el sistema operativo"
msgMissing:
    .asciz "Falta el sistema operativo"

    .org 446
table:
    .fill 64, 1, 0
    .byte 0x55, 0xAA
