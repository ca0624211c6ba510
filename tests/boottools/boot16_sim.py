#!/usr/bin/env python3
"""A small 16-bit x86 machine for the boot sector tests: it loads sector 0 of a 1.44 MB floppy
image at 0:7C00 and runs it with a BIOS of INT 10h (teletype output), INT 13h (reset, read CHS),
INT 16h (key) and INT 19h (reboot: the run ends). Only the instructions our boot code uses are
known; any other ends the run with an error. Prints one JSON object: the text shown, why the run
stopped, where it jumped last and the memory at 1000:0000 in hex.

usage: boot16_sim.py floppy.img [keys] [bytes-of-memory-to-dump]"""
import json
import sys

img = open(sys.argv[1], 'rb').read()
keys = list(sys.argv[2].encode()) if len(sys.argv) > 2 else []
dump = int(sys.argv[3]) if len(sys.argv) > 3 else 0

mem = bytearray(1 << 20)
mem[0x7C00:0x7E00] = img[:512]
R = {'ax': 0, 'cx': 0, 'dx': 0, 'bx': 0, 'sp': 0x7C00, 'bp': 0, 'si': 0, 'di': 0}
S = {'es': 0, 'cs': 0, 'ss': 0, 'ds': 0}
R16 = ['ax', 'cx', 'dx', 'bx', 'sp', 'bp', 'si', 'di']
SREG = ['es', 'cs', 'ss', 'ds']
flags = {'cf': 0, 'zf': 0, 'sf': 0}
ip = 0x7C00
out = []
stop = None
far_jumps = []


def get8(i):
    r = R[R16[i & 3]]
    return (r >> 8) & 0xFF if i & 4 else r & 0xFF


def set8(i, v):
    n = R16[i & 3]
    if i & 4:
        R[n] = (R[n] & 0x00FF) | ((v & 0xFF) << 8)
    else:
        R[n] = (R[n] & 0xFF00) | (v & 0xFF)


def lin(seg, off):
    return ((S[seg] << 4) + (off & 0xFFFF)) & 0xFFFFF


def rd8(seg, off):
    return mem[lin(seg, off)]


def rd16(seg, off):
    return mem[lin(seg, off)] | mem[lin(seg, off + 1)] << 8


def wr8(seg, off, v):
    mem[lin(seg, off)] = v & 0xFF


def wr16(seg, off, v):
    wr8(seg, off, v)
    wr8(seg, off + 1, v >> 8)


def fetch8():
    global ip
    v = mem[(S['cs'] << 4) + ip]
    ip = (ip + 1) & 0xFFFF
    return v


def fetch16():
    lo = fetch8()
    return lo | fetch8() << 8


def sx8(v):
    return v - 256 if v & 0x80 else v


def modrm():
    """Returns (mod, reg, rm, address or None, segment)."""
    b = fetch8()
    mod, reg, rm = b >> 6, (b >> 3) & 7, b & 7
    if mod == 3:
        return mod, reg, rm, None, None
    bases = [('bx', 'si'), ('bx', 'di'), ('bp', 'si'), ('bp', 'di'), ('si',), ('di',), ('bp',),
             ('bx',)]
    seg = 'ss' if rm in (2, 3) or (rm == 6 and mod != 0) else 'ds'
    if mod == 0 and rm == 6:
        return mod, reg, rm, fetch16(), 'ds'
    addr = sum(R[n] for n in bases[rm])
    if mod == 1:
        addr += sx8(fetch8())
    elif mod == 2:
        addr += fetch16()
    return mod, reg, rm, addr & 0xFFFF, seg


def rm_get(m, wide):
    mod, reg, rm, addr, seg = m
    if addr is None:
        return R[R16[rm]] if wide else get8(rm)
    return rd16(seg, addr) if wide else rd8(seg, addr)


def rm_set(m, wide, v):
    mod, reg, rm, addr, seg = m
    if addr is None:
        if wide:
            R[R16[rm]] = v & 0xFFFF
        else:
            set8(rm, v)
    elif wide:
        wr16(seg, addr, v)
    else:
        wr8(seg, addr, v)


def set_zs(v, wide):
    mask = 0xFFFF if wide else 0xFF
    flags['zf'] = int(v & mask == 0)
    flags['sf'] = int(bool(v & (0x8000 if wide else 0x80)))


def alu(op, a, b, wide):
    mask = 0xFFFF if wide else 0xFF
    if op == 0:    # add
        r = a + b
        flags['cf'] = int(r > mask)
    elif op == 1:  # or
        r = a | b
        flags['cf'] = 0
    elif op == 4:  # and
        r = a & b
        flags['cf'] = 0
    elif op in (5, 7):  # sub, cmp
        r = a - b
        flags['cf'] = int(a < b)
    elif op == 6:  # xor
        r = a ^ b
        flags['cf'] = 0
    else:
        raise RuntimeError('alu op %d' % op)
    set_zs(r, wide)
    return None if op == 7 else r & mask


def push(v):
    R['sp'] = (R['sp'] - 2) & 0xFFFF
    wr16('ss', R['sp'], v)


def pop():
    v = rd16('ss', R['sp'])
    R['sp'] = (R['sp'] + 2) & 0xFFFF
    return v


def bios(n):
    global stop
    ah = (R['ax'] >> 8) & 0xFF
    if n == 0x10 and ah == 0x0E:
        out.append(R['ax'] & 0xFF)
    elif n == 0x13 and ah == 0x00:
        flags['cf'] = 0
        R['ax'] &= 0x00FF
    elif n == 0x13 and ah == 0x02:
        count = R['ax'] & 0xFF
        cl, ch = R['cx'] & 0xFF, (R['cx'] >> 8) & 0xFF
        cyl = ch | (cl & 0xC0) << 2
        sector = cl & 0x3F
        head = (R['dx'] >> 8) & 0xFF
        drive = R['dx'] & 0xFF
        lba = (cyl * 2 + head) * 18 + sector - 1
        if drive != 0 or sector == 0 or sector > 18 or head > 1 or (lba + count) * 512 > len(img):
            flags['cf'] = 1
            R['ax'] = 0x0400
            return
        data = img[lba * 512:(lba + count) * 512]
        base = lin('es', R['bx'])
        if (base & 0xFFFF) + len(data) > 0x10000:
            flags['cf'] = 1
            R['ax'] = 0x0900  # DMA across a 64K boundary
            return
        mem[base:base + len(data)] = data
        flags['cf'] = 0
        R['ax'] = count
    elif n == 0x16 and ah == 0x00:
        if not keys:
            stop = 'waiting for a key'
            return
        R['ax'] = keys.pop(0)
    elif n == 0x19:
        stop = 'int 19h'
    else:
        raise RuntimeError('int %02Xh ah=%02X' % (n, ah))


def jcc(cond, rel):
    global ip
    if cond:
        ip = (ip + rel) & 0xFFFF


def cond_of(op):
    return {0x72: flags['cf'], 0x73: not flags['cf'], 0x74: flags['zf'],
            0x75: not flags['zf']}[op]


steps = 0
try:
    while stop is None:
        steps += 1
        if steps > 5_000_000:
            stop = 'too many steps'
            break
        at = (S['cs'] << 4) + ip
        op = fetch8()
        rep = False
        if op == 0xF3:
            rep = True
            op = fetch8()
        if op in (0xFA, 0xFB, 0xFC, 0x90):
            pass
        elif op == 0xF4:
            stop = 'hlt'
        elif op in (0x01, 0x03, 0x08, 0x09, 0x0B, 0x29, 0x2B, 0x31, 0x33, 0x39, 0x3B, 0x21, 0x23):
            wide = op & 1
            m = modrm()
            reg = m[1]
            aop = op >> 3
            r_val = R[R16[reg]] if wide else get8(reg)
            if op & 2:   # reg <- reg op rm
                res = alu(aop, r_val, rm_get(m, wide), wide)
                if res is not None:
                    if wide:
                        R[R16[reg]] = res
                    else:
                        set8(reg, res)
            else:
                res = alu(aop, rm_get(m, wide), r_val, wide)
                if res is not None:
                    rm_set(m, wide, res)
        elif op == 0x3D:
            alu(7, R['ax'], fetch16(), 1)
        elif op in (0x80, 0x81, 0x83):
            wide = op != 0x80
            m = modrm()
            imm = fetch8() if op != 0x81 else fetch16()
            if op == 0x83:
                imm = sx8(imm) & 0xFFFF
            res = alu(m[1], rm_get(m, wide), imm, wide)
            if res is not None:
                rm_set(m, wide, res)
        elif op in (0x88, 0x89, 0x8A, 0x8B):
            wide = op & 1
            m = modrm()
            if op & 2:
                v = rm_get(m, wide)
                if wide:
                    R[R16[m[1]]] = v
                else:
                    set8(m[1], v)
            else:
                rm_set(m, wide, R[R16[m[1]]] if wide else get8(m[1]))
        elif op == 0x8C:
            m = modrm()
            rm_set(m, 1, S[SREG[m[1]]])
        elif op == 0x8E:
            m = modrm()
            S[SREG[m[1]]] = rm_get(m, 1)
        elif op == 0xA0:
            set8(0, rd8('ds', fetch16()))
        elif op == 0xA1:
            R['ax'] = rd16('ds', fetch16())
        elif op == 0xA8:
            v = (R['ax'] & 0xFF) & fetch8()
            flags['cf'] = 0
            set_zs(v, 0)
        elif 0xB0 <= op <= 0xB7:
            set8(op - 0xB0, fetch8())
        elif 0xB8 <= op <= 0xBF:
            R[R16[op - 0xB8]] = fetch16()
        elif 0x40 <= op <= 0x4F:
            n = R16[op & 7]
            v = (R[n] + (1 if op < 0x48 else -1)) & 0xFFFF
            R[n] = v
            set_zs(v, 1)
        elif 0x50 <= op <= 0x57:
            push(R[R16[op - 0x50]])
        elif 0x58 <= op <= 0x5F:
            R[R16[op - 0x58]] = pop()
        elif op == 0x98:
            al = R['ax'] & 0xFF
            R['ax'] = al | (0xFF00 if al & 0x80 else 0)
        elif op in (0xF6, 0xF7):
            wide = op & 1
            m = modrm()
            sub = m[1]
            if sub == 0:
                v = rm_get(m, wide) & (fetch16() if wide else fetch8())
                flags['cf'] = 0
                set_zs(v, wide)
            elif sub == 4 and wide:
                r = R['ax'] * rm_get(m, 1)
                R['ax'], R['dx'] = r & 0xFFFF, r >> 16
                flags['cf'] = int(R['dx'] != 0)
            elif sub == 6 and wide:
                d = rm_get(m, 1)
                n = R['dx'] << 16 | R['ax']
                if d == 0 or n // d > 0xFFFF:
                    raise RuntimeError('divide error')
                R['ax'], R['dx'] = n // d, n % d
            else:
                raise RuntimeError('F6/F7 /%d' % sub)
        elif op in (0xD0, 0xD1, 0xD3):
            wide = op & 1
            m = modrm()
            count = 1 if op != 0xD3 else R['cx'] & 0x1F
            v = rm_get(m, wide)
            bits = 16 if wide else 8
            mask = (1 << bits) - 1
            for _ in range(count):
                if m[1] == 5:    # shr
                    flags['cf'] = v & 1
                    v >>= 1
                elif m[1] == 1:  # ror
                    flags['cf'] = v & 1
                    v = (v >> 1) | (flags['cf'] << (bits - 1))
                else:
                    raise RuntimeError('shift /%d' % m[1])
            if m[1] == 5:
                set_zs(v, wide)
            rm_set(m, wide, v & mask)
        elif op in (0x72, 0x73, 0x74, 0x75):
            rel = sx8(fetch8())
            jcc(cond_of(op), rel)
        elif op == 0x0F:
            op2 = fetch8()
            rel = fetch16()
            rel = rel - 0x10000 if rel & 0x8000 else rel
            jcc(cond_of(op2 - 0x10), rel)
        elif op == 0xEB:
            rel = sx8(fetch8())
            jcc(True, rel)
        elif op == 0xE9:
            rel = fetch16()
            jcc(True, rel - 0x10000 if rel & 0x8000 else rel)
        elif op == 0xE2:
            rel = sx8(fetch8())
            R['cx'] = (R['cx'] - 1) & 0xFFFF
            jcc(R['cx'] != 0, rel)
        elif op == 0xE8:
            rel = fetch16()
            push(ip)
            ip = (ip + rel) & 0xFFFF
        elif op == 0xC3:
            ip = pop()
        elif op == 0xEA:
            off = fetch16()
            seg = fetch16()
            far_jumps.append('%04X:%04X' % (seg, off))
            S['cs'], ip = seg, off
        elif op == 0xCD:
            bios(fetch8())
        elif op == 0xAC:
            set8(0, rd8('ds', R['si']))
            R['si'] = (R['si'] + 1) & 0xFFFF
        elif op == 0xA6:
            while True:
                if rep and R['cx'] == 0:
                    break
                a, b = rd8('ds', R['si']), rd8('es', R['di'])
                alu(7, a, b, 0)
                R['si'] = (R['si'] + 1) & 0xFFFF
                R['di'] = (R['di'] + 1) & 0xFFFF
                if not rep:
                    break
                R['cx'] = (R['cx'] - 1) & 0xFFFF
                if not flags['zf']:
                    break
        else:
            raise RuntimeError('opcode %02X at %05X' % (op, at))
except RuntimeError as e:
    stop = 'error: %s' % e

print(json.dumps({
    'text': bytes(out).decode('latin-1'),
    'stop': stop,
    'far_jumps': far_jumps,
    'dl': R['dx'] & 0xFF,
    'loaded': mem[0x10000:0x10000 + dump].hex(),
}))
