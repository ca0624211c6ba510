#!/usr/bin/env python3
"""Writes images of the older format for the reader's tests.

Usage: legacy_image.py IMAGE.json
The JSON file describes one image; every partition's decoded data and bitmap are also written
beside it as <image>.p<n>.data and <image>.p<n>.bitmap, so that a test can compare what it reads.

Image keys: path, version (0 early, 1, 2), identity, name, description, oldest, table (bool),
extended (bool: header in the ".JTU" file), segments (stored segment count, computed when
absent), replacements (list of {"of": partition number, "name": text, "value76": n}),
codec_tool (path of the coder for LZS and built-in coder methods).
Partition keys: blocks, spb, bps, used (list of block numbers, default every other block),
method (0 stored, 1-8 zlib, 100-105 LZS, 200-209 built-in coder, 300-305 LZS in blocks),
source {"disk": path, "start": sector} (the used blocks' data taken from a disk image's partition
at that sector instead of made up),
bitmap_deflated, password (text), logical, type, fs, name, description, date [y, m, d],
values {offset: value}, flags (extra flags), split (list of stored-data sizes per segment file
for spanned data), seed.
Faults: clear_bitmap_bit (partition keeps its used count), cut (bytes cut off the main file's
end), bad_tag (partition number whose record tag is broken).
"""

import json
import random
import struct
import subprocess
import sys
import zlib

MAGIC_MAIN = 0x12268978
MAGIC_EXT = 0x12268979
TAG = 0x14378314
KEY_MASK = 0x5A17C3E9
REC = 512


def password_key(text):
    """The older format's key of a password text."""
    n = len(text)
    hexdigits = "0123456789abcdefABCDEF"
    if n > 2 and text[:2] in ("0x", "0X"):
        numeric = all(c in hexdigits for c in text[2:])
    else:
        numeric = all(c in "0123456789" for c in text)
    if numeric:
        if text[:2] in ("0x", "0X") and n > 2:
            value = int(text[2:], 16)
        elif text.startswith("0"):
            digits = ""
            for c in text:
                if c not in "01234567":
                    break
                digits += c
            value = int(digits or "0", 8)
        else:
            value = int(text or "0", 10)
        return min(value, 0xFFFFFFFF)
    raw = bytearray(text.encode("latin-1"))
    raw = bytearray(c - 32 if 97 <= c <= 122 else c for c in raw)
    raw += bytes(n - n % 4 + 8 - n)
    total = 0
    for i in range(0, len(raw), 4):
        total = (total + struct.unpack_from("<I", raw, i)[0]) & 0xFFFFFFFF
    return total


def make_data(size, seed):
    """Half text, half noise: every coder gets something to do and something to refuse."""
    rnd = random.Random(seed)
    out = bytearray()
    words = [b"sector ", b"cluster ", b"imagen ", b"particion ", b"\x00" * 16]
    while len(out) < size:
        if rnd.random() < 0.5:
            out += rnd.choice(words) * rnd.randint(1, 40)
        else:
            out += rnd.randbytes(rnd.randint(1, 300))
    return bytes(out[:size])


def blocks_of_disk(source, used, block_size):
    """The used blocks of a partition of a disk image, one after the other."""
    out = bytearray()
    with open(source["disk"], "rb") as f:
        for b in used:
            f.seek(source["start"] * 512 + b * block_size)
            block = f.read(block_size)
            out += block + bytes(block_size - len(block))
    return bytes(out)


def scramble(data, key):
    if key == 0:
        return data
    pad = (4 - len(data) % 4) % 4
    mask = struct.pack("<I", key) * ((len(data) + pad) // 4)
    value = int.from_bytes(data + bytes(pad), "little") ^ int.from_bytes(mask, "little")
    return value.to_bytes(len(data) + pad, "little")[: len(data)]


def encode(data, method, tool):
    if method == 0:
        return data
    if 1 <= method <= 8:
        return zlib.compress(data, min(method, 9))
    if 100 <= method <= 105:
        args = ["lzs", "32768"]
    elif 300 <= method <= 305:
        args = ["lzs-blocks", "98304"]
    elif 200 <= method <= 209:
        args = ["lz", "55296"]
    else:
        return data  # unknown methods: stored as they are
    return subprocess.run([tool] + args, input=data, stdout=subprocess.PIPE, check=True).stdout


def put_text(buf, offset, size, text):
    raw = text.encode("latin-1")[: size - 1]
    buf[offset : offset + len(raw)] = raw


def record(spec, p, number):
    r = bytearray(REC)
    struct.pack_into("<III", r, 0, TAG, REC, spec["identity"])
    struct.pack_into("<IIIIII", r, 16, p.get("type", 6), p.get("fs", 2), p["sectors"],
                     p["spb"], p["blocks"], p["bps"])
    y, m, d = p.get("date", [1999, 12, 31])
    struct.pack_into("<HBB", r, 40, y, m, d)
    struct.pack_into("<III", r, 48, len(p["stored_bitmap"]), len(p["stored"]) & 0xFFFFFFFF,
                     p["flag_word"])
    struct.pack_into("<I", r, 60, p.get("method", 0))
    r[64] = ord(p.get("letter", "C"))
    struct.pack_into("<I", r, 72, p["used_count"])
    key = password_key(p["password"]) if p.get("password") else 0
    struct.pack_into("<I", r, 92, key ^ KEY_MASK if key else 0)
    struct.pack_into("<I", r, 96, len(p["stored"]) >> 32)
    for off, value in p.get("values", {}).items():
        struct.pack_into("<I", r, int(off), value)
    put_text(r, 112, 100, p.get("name", "PART%d" % number))
    put_text(r, 212, 256, p.get("description", "particion %d" % number))
    return r


def prepare(spec, p, number):
    p.setdefault("spb", 1)
    p.setdefault("bps", 512)
    p.setdefault("blocks", 64)
    p["sectors"] = p["spb"] * p["blocks"]
    used = p.get("used", list(range(0, p["blocks"], 2)))
    bitmap = bytearray((p["blocks"] + 7) // 8)
    for b in used:
        bitmap[b // 8] |= 1 << (b % 8)
    p["used_count"] = len(used)
    if p.get("source"):
        data = blocks_of_disk(p["source"], used, p["spb"] * p["bps"])
    else:
        data = make_data(len(used) * p["spb"] * p["bps"], p.get("seed", number))
    key = password_key(p["password"]) if p.get("password") else 0
    p["plain"] = data
    p["bitmap"] = bytes(bitmap)
    stored_bitmap = bytearray(bitmap)
    if p.get("clear_bitmap_bit") and used:
        stored_bitmap[used[-1] // 8] &= ~(1 << (used[-1] % 8)) & 0xFF
    p["stored_bitmap"] = zlib.compress(bytes(stored_bitmap)) if p.get("bitmap_deflated") else bytes(stored_bitmap)
    p["stored"] = encode(scramble(data, key), p.get("method", 0), spec.get("codec_tool"))
    flags = p.get("flags", 0)
    if p.get("method", 0):
        flags |= 1
    if p.get("bitmap_deflated"):
        flags |= 2
    if p.get("logical"):
        flags |= 4
    if p.get("split"):
        flags |= 8
    p["flag_word"] = flags


def segment_name(path, n):
    slash = path.rfind("\\") if "\\" in path else path.rfind("/")
    dot = path.rfind(".")
    base, ext = path, None
    if dot > slash and len(path) - dot - 1 < 4:
        base, ext = path[:dot], path[dot + 1 :]
    if n == 0:
        return base + ".JTU"
    if n == 1:
        return base + "." + ext if ext else base
    return base + ".%03d" % (n % 1000)


def build(spec):
    spec.setdefault("identity", 0x0BADCAFE)
    parts = spec.get("partitions", [])
    for i, p in enumerate(parts):
        prepare(spec, p, i + 1)
    version = spec.get("version", 2)
    repl = spec.get("replacements", [])
    table = spec.get("table", True)
    if version in (0, 1) and not spec.get("header_size"):
        header_size = 512
    else:
        header_size = spec.get("header_size", 2048 + REC * (len(parts) + len(repl)))
    files = {1: bytearray(header_size)}
    layout = []  # (segment, offset) of each record
    seg = 1
    for i, p in enumerate(parts):
        cur = files[seg]
        offset = len(cur)
        layout.append((seg, offset))
        rec = record(spec, p, i + 1)
        if spec.get("bad_tag") == i + 1:
            struct.pack_into("<I", rec, 0, 0x11111111)
        struct.pack_into("<II", rec, 80, seg, offset)
        p["record"] = rec
        cur += rec + p["stored_bitmap"]
        split = p.get("split")
        if not split:
            cur += p["stored"]
            continue
        pos = 0
        for k, size in enumerate(split):
            piece = p["stored"][pos : pos + size] if k + 1 < len(split) else p["stored"][pos:]
            pos += len(piece)
            if k == 0:
                files[seg] += piece
                continue
            seg += 1
            cont = bytearray(REC)
            struct.pack_into("<III", cont, 0, TAG, REC, spec["identity"])
            last = k + 1 == len(split)
            struct.pack_into("<III", cont, 48, 0, len(piece), 8 | (0x10 if last else 0))
            files[seg] = bytearray(cont) + piece
    segments = spec.get("segments", max(files))

    header = bytearray(header_size)
    struct.pack_into("<III", header, 0, MAGIC_MAIN, header_size, len(parts))
    put_text(header, 12, 100, spec.get("name", "IMAGEN"))
    put_text(header, 112, 400, spec.get("description", "copia de prueba"))
    if header_size > 512:
        struct.pack_into("<II", header, 512, spec["identity"], segments)
    if header_size >= 2048:
        struct.pack_into("<II", header, 2020, version, spec.get("oldest", 1))
        header[2028] = 1 if spec.get("extended") else 0
        struct.pack_into("<I", header, 2032, len(repl))
        if table:
            for i, p in enumerate(parts):
                o = 2048 + REC * i
                header[o : o + REC] = p["record"]
        for k, r in enumerate(repl):
            n = r["of"]
            rec = bytearray(parts[n - 1]["record"])
            rec[112:212] = bytes(100)
            put_text(rec, 112, 100, r.get("name", "REPLACED"))
            struct.pack_into("<I", rec, 76, r.get("value76", 0))
            struct.pack_into("<II", rec, 468, *layout[n - 1])
            o = 2048 + REC * (len(parts) + k)
            header[o : o + REC] = rec
    if spec.get("extended"):
        ext = bytearray(header)
        struct.pack_into("<I", ext, 0, MAGIC_EXT)
        put_text(ext, 12, 100, spec.get("extended_name", "EXTENDIDA"))
        files[0] = ext
        # The main file keeps an outdated header, as when it was written first.
        header[12:112] = bytes(100)
        put_text(header, 12, 100, "PRINCIPAL")
    files[1][:header_size] = header
    if spec.get("cut"):
        del files[1][-spec["cut"] :]
    for n, content in files.items():
        with open(segment_name(spec["path"], n), "wb") as f:
            f.write(content)
    for i, p in enumerate(parts):
        with open("%s.p%d.data" % (spec["path"], i + 1), "wb") as f:
            f.write(p["plain"])
        with open("%s.p%d.bitmap" % (spec["path"], i + 1), "wb") as f:
            f.write(p["bitmap"])


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        build(json.load(f))
