#!/usr/bin/env python3
"""Writes the seed disks of boottools_fuzz: a table with a FAT16 home volume and an extended
chain, that volume alone, and an extended table that names itself."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), '..', 'corpus', 'boottools_fuzz')


def entry(flag, typ, start, size):
    return struct.pack('<B3sB3sII', flag, b'\0\0\0', typ, b'\0\0\0', start, size)


def table(entries):
    s = bytearray(512)
    for i, e in enumerate(entries):
        s[446 + i * 16:462 + i * 16] = e
    s[510], s[511] = 0x55, 0xAA
    return s


def fat16(label=b'SEED       '):
    v = bytearray(512 * 12)
    b = bytearray(512)
    b[0:3] = b'\xEB\x3C\x90'
    b[3:11] = b'SEED    '
    struct.pack_into('<HBHBHHBHHHII', b, 11, 512, 1, 1, 2, 16, 12, 0xF8, 1, 63, 255, 1, 0)
    b[38] = 0x29
    b[43:54] = label
    b[54:62] = b'FAT16   '
    b[510], b[511] = 0x55, 0xAA
    v[0:512] = b
    for f in (1, 2):
        fat = bytearray(512)
        struct.pack_into('<HHHH', fat, 0, 0xFFF8, 0xFFFF, 0xFFFF, 0xFFFF)
        v[f * 512:(f + 1) * 512] = fat
    root = bytearray(512)
    root[0:11] = label
    root[11] = 0x08
    root[32:43] = b'SELVANE JT '
    root[43] = 0x10
    struct.pack_into('<H', root, 32 + 26, 2)
    v[3 * 512:4 * 512] = root
    d = bytearray(512)
    d[0:11] = b'SELVANE IMG'
    d[11] = 0x20
    struct.pack_into('<HI', d, 26, 3, 4)
    v[4 * 512:5 * 512] = d
    v[5 * 512:5 * 512 + 4] = b'home'
    return v


os.makedirs(out, exist_ok=True)
disk = bytearray(512 * 40)
disk[0:512] = table([entry(0x80, 0x06, 1, 12), entry(0, 0x05, 20, 16), entry(0, 0x1B, 0, 0),
                     entry(0, 0, 0, 0)])
disk[512:512 + 12 * 512] = fat16()
disk[20 * 512:21 * 512] = table([entry(0, 0x06, 2, 4), entry(0, 0x05, 5, 5)])
disk[25 * 512:26 * 512] = table([entry(0, 0x07, 1, 3)])
open(os.path.join(out, 'mbr_epbr_fat16.bin'), 'wb').write(disk)
open(os.path.join(out, 'fat16_volume.bin'), 'wb').write(fat16())
loop = bytearray(512 * 12)
loop[0:512] = table([entry(0, 0x0F, 10, 2), entry(0, 0, 0, 0), entry(0, 0, 0, 0),
                     entry(0, 0, 0, 0)])
loop[10 * 512:11 * 512] = table([entry(0, 0x06, 1, 1), entry(0, 0x05, 0, 2)])
open(os.path.join(out, 'looping_epbr.bin'), 'wb').write(loop)
