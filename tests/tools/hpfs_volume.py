#!/usr/bin/env python3
"""Writes and dumps small HPFS volumes for the tests, apart from the engine's own code.

Usage:
  hpfs_volume.py write IMAGE --offset SECTOR --sectors N [options]
  hpfs_volume.py dump IMAGE --offset SECTOR

write puts a volume of N sectors into IMAGE (an existing file, e.g. a disk image made by
sfdisk; it is grown sparsely when too short) at sector SECTOR. It writes the boot sector
("HPFS" at 54), the super block (sector 16: total at 16, bad count at 20, bitmap list at 24,
bad list at 32, directory band sectors at 48 and its bitmap at 60), the spare block (17), the
bitmap list, every bitmap and the bad-sector chain. Everything else is left as it was.

Layout: bitmap list at 20 (4 sectors per 512 bitmaps), directory band bitmap after it, the
first bad-list block after that, bitmap 0 after that; further chain blocks follow from there;
bitmap n (n >= 1) lies in the last 4 sectors of band n - 1. All of it is marked used.

Options of write:
  --label TEXT --serial HEX --heads N --spt N --hidden N   boot-sector fields
  --used FIRST:COUNT       sectors marked used (repeatable)
  --bad FIRST[:COUNT]      bad sectors recorded in the chain and marked used (repeatable)
  --bad-count-first N      N bad sectors from the first sector after the metadata
  --byte SECTOR:VALUE      the bitmap byte that covers SECTOR (rounded down to 8) becomes VALUE
  --alternate FIRST:COUNT  in that range every even sector is used and every odd one free
  --full                   every sector is used (the bad list still as asked)
Damage:
  --loop-chain             the last chain block links back to the first
  --cut-chain K            the link out of chain block K (0-based) becomes 0
  --link-past-end          the last chain block links to a sector past the volume
  --count N                the super block's bad count becomes N (past the chain)
  --total N                the super block's total becomes N (the boot sector keeps --sectors)
  --bad-past-end           one more chain entry, the sector at the volume's end
  --bitmap-past-end        the last bitmap's list entry points past the volume

dump prints, one item a line: "total N", "bitmaps N", "free N" (free sectors of the bitmaps),
"used FIRST COUNT" for each run of used sectors, "count N", "chain SECTOR..." (the blocks
walked), "chain-end REASON" (zero, past-end, loop or count), "bad SECTOR" for each entry
walked, "label TEXT", "serial HEX", "heads N", "spt N", "hidden N". The walk stops like the
engine's: at a zero link, one past the volume or one already visited.
"""

import argparse
import os
import struct
import sys

SECTOR = 512
BAND = 0x4000
BITMAP_BYTES = BAND // 8
BLOCK_ENTRIES = 511


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class Image:
    def __init__(self, path, offset):
        self.f = open(path, "r+b")
        self.base = offset * SECTOR

    def read(self, sector, count=1):
        self.f.seek(self.base + sector * SECTOR)
        data = self.f.read(count * SECTOR)
        return data + bytes(count * SECTOR - len(data))

    def write(self, sector, data):
        self.f.seek(self.base + sector * SECTOR)
        self.f.write(data)


def parse_range(text):
    first, _, count = text.partition(":")
    return int(first, 0), int(count, 0) if count else 1


def write(args):
    total = args.sectors
    bitmaps = (total + BAND - 1) // BAND
    list_sectors = 4 * ((bitmaps + 511) // 512)
    list_at = 20
    dir_bitmap_at = list_at + list_sectors
    bad_at = dir_bitmap_at + 4
    bitmap0_at = bad_at + 4
    next_free = bitmap0_at + 4

    used = bytearray((total + 7) // 8 + BITMAP_BYTES)  # 1 = used, one bit per sector

    def mark(first, count, on=True):
        end = min(first + count, total)
        s = first
        while s < end and (s % 8 or end - s < 8):
            if on:
                used[s // 8] |= 1 << (s % 8)
            else:
                used[s // 8] &= ~(1 << (s % 8)) & 0xFF
            s += 1
        whole = (end - s) // 8
        if whole:
            used[s // 8:s // 8 + whole] = (b"\xFF" if on else b"\x00") * whole
            s += whole * 8
        if s < end:
            mark(s, end - s, on)

    if args.full:
        mark(0, total)
    mark(0, next_free)
    bitmap_at = [bitmap0_at] + [n * BAND - 4 for n in range(1, bitmaps)]
    for at in bitmap_at[1:]:
        mark(at, 4)

    bad = []
    for text in args.bad:
        first, count = parse_range(text)
        bad.extend(range(first, first + count))
    if args.bad_count_first:
        start = next_free + 4 * (args.bad_count_first // BLOCK_ENTRIES + 2)
        bad.extend(range(start, start + args.bad_count_first))
    bad = sorted(set(bad))

    blocks = [bad_at]
    for _ in range(max(0, (len(bad) - 1) // BLOCK_ENTRIES)):
        blocks.append(next_free)
        mark(next_free, 4)
        next_free += 4
    for s in bad:
        mark(s, 1)
    for text in args.used:
        mark(*parse_range(text))
    for text in args.alternate:
        first, count = parse_range(text)
        for s in range(first, first + count):
            mark(s, 1, s % 2 == 0)

    img = Image(args.image, args.offset)
    needed = args.offset * SECTOR + total * SECTOR
    if os.path.getsize(args.image) < needed:
        os.truncate(args.image, needed)

    boot = bytearray(SECTOR)
    boot[0:3] = b"\xEB\x3C\x90"
    boot[3:11] = b"JTTEST  "
    struct.pack_into("<HBHBHHBH", boot, 11, SECTOR, 1, 1, 0, 0, 0, 0xF8, 0)
    struct.pack_into("<HHII", boot, 24, args.spt, args.heads, args.hidden, total)
    boot[36] = 0x80
    boot[38] = 0x29
    struct.pack_into("<I", boot, 39, int(args.serial, 16))
    boot[43:54] = args.label.encode("latin-1")[:11].ljust(11, b" ")
    boot[54:62] = b"HPFS    "
    boot[510:512] = b"\x55\xAA"
    img.write(0, boot)

    count = len(bad) + (1 if args.bad_past_end else 0)
    if args.count is not None:
        count = args.count
    sup = bytearray(SECTOR)
    struct.pack_into("<II", sup, 0, 0xF995E849, 0xFA53E9C5)
    sup[8] = 2
    sup[9] = 2
    struct.pack_into("<IIII", sup, 16, args.total if args.total is not None else total,
                     count, list_at, 0)
    struct.pack_into("<I", sup, 32, bad_at)
    struct.pack_into("<I", sup, 48, 0)
    struct.pack_into("<I", sup, 60, dir_bitmap_at)
    img.write(16, sup)
    spare = bytearray(SECTOR)
    struct.pack_into("<II", spare, 0, 0xF9911849, 0xFA5229C5)
    img.write(17, spare)
    img.write(dir_bitmap_at, bytes(4 * SECTOR))

    entries = list(bad) + ([total] if args.bad_past_end else [])
    for i, at in enumerate(blocks):
        words = [0] * 512
        if i + 1 < len(blocks):
            words[0] = blocks[i + 1]
        chunk = entries[i * BLOCK_ENTRIES:(i + 1) * BLOCK_ENTRIES]
        if i + 1 == len(blocks):
            chunk = entries[i * BLOCK_ENTRIES:]
            if args.loop_chain:
                words[0] = blocks[0]
            if args.link_past_end:
                words[0] = total + 8
        if args.cut_chain is not None and i == args.cut_chain:
            words[0] = 0
        words[1:1 + len(chunk)] = chunk[:BLOCK_ENTRIES]
        img.write(at, struct.pack("<512I", *words))

    listing = [0] * (list_sectors * 128)
    listing[:bitmaps] = bitmap_at
    if args.bitmap_past_end:
        listing[bitmaps - 1] = total + 16
    img.write(list_at, struct.pack("<%dI" % len(listing), *listing))

    overrides = {}
    for text in args.byte:
        sector, _, value = text.partition(":")
        overrides[int(sector, 0) // 8] = int(value, 0)
    invert = bytes(255 - i for i in range(256))
    for n in range(bitmaps):
        bits = bytearray(used[n * BITMAP_BYTES:(n + 1) * BITMAP_BYTES].translate(invert))
        covered = min(BAND, total - n * BAND)
        # Sectors past the volume's end are never free.
        if covered % 8:
            bits[covered // 8] &= (1 << (covered % 8)) - 1
            covered += 8 - covered % 8
        bits[covered // 8:] = bytes(BITMAP_BYTES - covered // 8)
        for byte, value in overrides.items():
            if byte // BITMAP_BYTES == n:
                bits[byte % BITMAP_BYTES] = value
        img.write(bitmap_at[n], bits)
    return 0


def dump(args):
    img = Image(args.image, args.offset)
    boot = img.read(0)
    sup = img.read(16)
    total = u32(sup, 16)
    bitmaps = (total + BAND - 1) // BAND
    out = ["total %d" % total, "bitmaps %d" % bitmaps]
    list_at = u32(sup, 24)
    free = 0
    runs = []
    run_start = None
    for n in range(bitmaps):
        if n % 512 == 0:
            listing = img.read(list_at + 4 * (n // 512), 4)
        at = u32(listing, 4 * (n % 512))
        bits = img.read(at, 4) if at + 4 <= total else bytes(BITMAP_BYTES)
        covered = min(BAND, total - n * BAND)
        for j in range((covered + 7) // 8):
            b = bits[j]
            s = n * BAND + j * 8
            if b == 0xFF and j * 8 + 8 <= covered:
                free += 8
                if run_start is not None:
                    runs.append((run_start, s - run_start))
                    run_start = None
                continue
            if b == 0 and j * 8 + 8 <= covered:
                if run_start is None:
                    run_start = s
                continue
            for i in range(min(8, covered - j * 8)):
                is_free = b & (1 << i)
                free += 1 if is_free else 0
                if not is_free and run_start is None:
                    run_start = s + i
                if is_free and run_start is not None:
                    runs.append((run_start, s + i - run_start))
                    run_start = None
    if run_start is not None:
        runs.append((run_start, total - run_start))
    out.append("free %d" % free)
    out.extend("used %d %d" % r for r in runs)

    count = u32(sup, 20)
    out.append("count %d" % count)
    block = u32(sup, 32)
    chain, bad, seen = [], [], set()
    remaining = count
    reason = "count"
    first = True
    while first or remaining > 0:
        if block == 0 and not first:
            reason = "zero"
            break
        if block + 4 > total:
            reason = "past-end"
            break
        if block in seen:
            reason = "loop"
            break
        seen.add(block)
        chain.append(block)
        words = struct.unpack("<512I", img.read(block, 4))
        take = min(remaining, BLOCK_ENTRIES)
        bad.extend(words[1:1 + take])
        remaining -= take
        first = False
        block = words[0]
    out.append("chain " + " ".join(str(b) for b in chain))
    out.append("chain-end " + reason)
    out.extend("bad %d" % b for b in bad)
    out.append("label " + boot[43:54].decode("latin-1"))
    out.append("serial %08X" % u32(boot, 39))
    spt, heads, hidden = struct.unpack_from("<HHI", boot, 24)
    out.append("heads %d" % heads)
    out.append("spt %d" % spt)
    out.append("hidden %d" % hidden)
    print("\n".join(out))
    return 0


def main(argv):
    p = argparse.ArgumentParser(description="HPFS test volumes")
    sub = p.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write")
    w.add_argument("image")
    w.add_argument("--offset", type=lambda t: int(t, 0), default=0)
    w.add_argument("--sectors", type=lambda t: int(t, 0), required=True)
    w.add_argument("--label", default="HPFSVOL")
    w.add_argument("--serial", default="1234ABCD")
    w.add_argument("--heads", type=int, default=255)
    w.add_argument("--spt", type=int, default=63)
    w.add_argument("--hidden", type=int, default=63)
    w.add_argument("--used", action="append", default=[])
    w.add_argument("--bad", action="append", default=[])
    w.add_argument("--bad-count-first", type=int, default=0)
    w.add_argument("--byte", action="append", default=[])
    w.add_argument("--alternate", action="append", default=[])
    w.add_argument("--full", action="store_true")
    w.add_argument("--loop-chain", action="store_true")
    w.add_argument("--cut-chain", type=int)
    w.add_argument("--link-past-end", action="store_true")
    w.add_argument("--count", type=int)
    w.add_argument("--total", type=int)
    w.add_argument("--bad-past-end", action="store_true")
    w.add_argument("--bitmap-past-end", action="store_true")
    d = sub.add_parser("dump")
    d.add_argument("image")
    d.add_argument("--offset", type=lambda t: int(t, 0), default=0)
    args = p.parse_args(argv)
    return write(args) if args.command == "write" else dump(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
