#!/usr/bin/env python3
"""Writes the FAT boot-code templates, assembled from Fat16Boot.S and Fat32Boot.S, as C++ arrays.

Usage: make_templates.py OUT.cpp FAT16_DOS.bin FAT16_NT.bin FAT32_DOS.bin FAT32_NT.bin
"""
import sys

CONTINUATION_CODE = 328


def load(path, sectors):
    data = open(path, 'rb').read()
    if len(data) != 512 * sectors:
        sys.exit(f'{path}: {len(data)} bytes, not {512 * sectors}')
    for s in range(sectors):
        if data[s * 512 + 510:s * 512 + 512] != b'\x55\xaa':
            sys.exit(f'{path}: sector {s} lacks its signature')
    return data


def array(name, data):
    lines = [f'const std::uint8_t {name}[{len(data)}] = {{']
    for i in range(0, len(data), 16):
        lines.append('    ' + ', '.join(f'0x{b:02X}' for b in data[i:i + 16]) + ',')
    lines.append('};')
    return lines


out, f16dos, f16nt, f32dos, f32nt = sys.argv[1:6]
t16dos, t16nt = load(f16dos, 1), load(f16nt, 1)
t32dos, t32nt = load(f32dos, 3), load(f32nt, 3)
code = t32nt[1024:1024 + 510]
if any(code[CONTINUATION_CODE:]):
    sys.exit('the continuation code is longer than its 328 bytes')
continuation = code[:CONTINUATION_CODE] + bytes(512 - CONTINUATION_CODE)

lines = ['// Generated at build time by make_templates.py from Fat16Boot.S, Fat32Boot.S and',
         '// BootDisk.inc.', '// clang-format off', '', '#include "engine/fs/fat/bootcode/FatBootTemplates.h"', '',
         'namespace fatboot {', '']
for name, data in (('kFat16Dos', t16dos), ('kFat16Nt', t16nt), ('kFat32Dos', t32dos),
                   ('kFat32Nt', t32nt), ('kNtContinuation', continuation)):
    lines += array(name, data) + ['']
lines.append('} // namespace fatboot')
text = '\n'.join(lines) + '\n'
try:
    if open(out).read() == text:
        sys.exit(0)
except OSError:
    pass
open(out, 'w').write(text)
